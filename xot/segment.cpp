// Link, IP and TCP headers, each read from an offset that has been checked against the frame.
#include "xot/segment.h"

#include <cstdio>

namespace xot {

namespace {

// Link types as capture files name them, and the values libpcap gives for some of them.
constexpr uint32_t kNull = 0, kEthernet = 1, kRawBsd = 12, kRawOpenBsd = 14, kLoop = 108,
                   kRaw = 101, kLinuxSll = 113, kIpv4 = 228, kIpv6 = 229, kLinuxSll2 = 276;

constexpr unsigned kEtherIpv4 = 0x0800, kEtherIpv6 = 0x86DD;
constexpr unsigned kVlanTags[] = {0x8100, 0x88A8, 0x9100};
constexpr unsigned kProtoTcp = 6;
constexpr unsigned kIpv6HopByHop = 0, kIpv6Routing = 43, kIpv6Fragment = 44, kIpv6DestOpts = 60;

unsigned u16(Octets o, size_t i) {
    return o.at(i) << 8 | o.at(i + 1);
}

uint32_t u32(Octets o, size_t i) {
    return uint32_t{o.at(i)} << 24 | uint32_t{o.at(i + 1)} << 16 | uint32_t{o.at(i + 2)} << 8 |
           o.at(i + 3);
}

bool is_vlan(unsigned type) {
    for (const unsigned t : kVlanTags)
        if (t == type) return true;
    return false;
}

// The network packet behind the link header, with its EtherType; 0 for "look at the version".
struct Network {
    Octets packet;
    unsigned ether_type = 0;
    bool cut_short = false;
};

// Returns the network packet and its EtherType. Loopback and raw links leave the type at 0, so
// dissect() must read the IP version instead.
Network behind_link(uint32_t link, Octets f) {
    Network n;
    size_t at = 0;
    switch (link) {
        case kEthernet:
            at = 12;
            n.ether_type = u16(f, at);
            // Stacked tags are skipped one at a time, each only if the type after it was captured.
            // With one tag the offset goes from 12 to 16 and the packet starts at 18.
            while (is_vlan(n.ether_type) && f.has(at + 5)) {
                at += 4;
                n.ether_type = u16(f, at);
            }
            at += 2;
            break;
        case kLinuxSll:
            at = 16;
            n.ether_type = u16(f, 14);
            break;
        case kLinuxSll2:
            at = 20;
            n.ether_type = u16(f, 0);
            break;
        case kNull:
        case kLoop:
            at = 4;  // the address family, in the writer's byte order: the IP version decides
            break;
        default:
            break;  // raw IP
    }
    // Past this check the packet holds at least one octet, which dissect() needs for the version
    // nibble.
    n.cut_short = !f.has(at);
    n.packet = f.from(at);
    return n;
}

Dissected tcp(Octets t, Segment& s) {
    if (!t.has(19)) return Dissected::kCutShort;
    // The high nibble counts 32-bit words: 0x50 gives 20 octets, 0x80 gives 32, so 12 octets of
    // options.
    const size_t header = (t.at(12) >> 4) * 4u;
    if (header < 20) return Dissected::kMalformed;
    if (t.size < header) return Dissected::kCutShort;
    s.from.port = static_cast<uint16_t>(u16(t, 0));
    s.to.port = static_cast<uint16_t>(u16(t, 2));
    s.seq = u32(t, 4);
    s.flags = t.at(13);
    s.payload = t.from(header);
    return Dissected::kSegment;
}

Dissected ipv4(Octets p, Segment& s) {
    if (!p.has(19)) return Dissected::kCutShort;
    const size_t header = (p.at(0) & 0x0F) * 4u;
    const size_t total = u16(p, 2);
    // Tested before the captured size, so an impossible length is reported as malformed even in a
    // short frame.
    if (header < 20 || total < header) return Dissected::kMalformed;
    if (p.size < total) return Dissected::kCutShort;
    const bool more = (p.at(6) & 0x20) != 0;
    const unsigned offset = u16(p, 6) & 0x1FFF;
    // The protocol is tested first, so a fragment of another protocol counts as kNotTcp and
    // kFragment means TCP alone. A field of 0x4000 (don't fragment) passes the next test, 0x2000
    // does not.
    if (p.at(9) != kProtoTcp) return Dissected::kNotTcp;
    if (more || offset != 0) return Dissected::kFragment;
    s.from.address = s.to.address = Address{};
    for (size_t k = 0; k < 4; ++k) {
        s.from.address.octets[k] = static_cast<unsigned char>(p.at(12 + k));
        s.to.address.octets[k] = static_cast<unsigned char>(p.at(16 + k));
    }
    // Cutting at the total length keeps link padding out of the stream: a 40-octet packet in 46
    // octets of Ethernet payload would otherwise seem to carry 6 octets of data.
    return tcp(p.first(total).from(header), s);
}

Dissected ipv6(Octets p, Segment& s) {
    if (!p.has(39)) return Dissected::kCutShort;
    // The length field leaves out the fixed 40-octet header, unlike IPv4's total length.
    const size_t total = 40 + u16(p, 4);
    if (p.size < total) return Dissected::kCutShort;
    s.from.address.v6 = s.to.address.v6 = true;
    for (size_t k = 0; k < 16; ++k) {
        s.from.address.octets[k] = static_cast<unsigned char>(p.at(8 + k));
        s.to.address.octets[k] = static_cast<unsigned char>(p.at(24 + k));
    }
    // Walk the extension headers that may stand before TCP.
    unsigned next = p.at(6);
    size_t at = 40;
    // Each pass returns or moves on by at least 8 octets, so the walk ends.
    for (;;) {
        if (next == kProtoTcp) return tcp(p.first(total).from(at), s);
        if (!p.has(at + 7) || at + 8 > total) return Dissected::kCutShort;
        if (next == kIpv6Fragment) {
            // The mask ignores the two reserved bits: 0x0001 (more fragments) and 0x0008 (offset
            // 1) both count as real fragments.
            const bool atomic = (u16(p, at + 2) & 0xFFF9) == 0;  // offset 0, no more fragments
            if (!atomic) return Dissected::kFragment;
            next = p.at(at);
            at += 8;
        } else if (next == kIpv6HopByHop || next == kIpv6Routing || next == kIpv6DestOpts) {
            next = p.at(at);
            // The length octet counts 8-octet units after the first: 0 means 8 octets, 1 means 16.
            at += 8 + p.at(at + 1) * 8u;
        } else {
            return Dissected::kNotTcp;
        }
    }
}

}  // namespace

std::string Address::text() const {
    char buf[48];
    if (!v6) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
        return buf;
    }
    unsigned group[8];
    for (size_t k = 0; k < 8; ++k)
        group[k] = static_cast<unsigned>(octets[2 * k] << 8 | octets[2 * k + 1]);
    // The longest run of two or more zero groups, the first of equals, becomes "::".
    size_t best = 8, best_len = 1;
    for (size_t k = 0; k < 8;) {
        size_t len = 0;
        while (k + len < 8 && group[k + len] == 0)
            ++len;
        // Strictly greater keeps the first of equal runs, and starting from 1 leaves a lone zero
        // group written out. 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
        if (len > best_len) best = k, best_len = len;
        k += len == 0 ? 1 : len;
    }
    std::string out;
    for (size_t k = 0; k < 8; ++k) {
        if (k == best) {
            out += "::";
            // One less than the run, as the loop's own increment steps over the last group.
            k += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof buf, "%x", group[k]);
        out += buf;
    }
    return out;
}

// Keep this list in step with behind_link(), which reads a type it has no case for as raw IP.
bool link_supported(uint32_t link) {
    switch (link) {
        case kNull:
        case kEthernet:
        case kRawBsd:
        case kRawOpenBsd:
        case kLoop:
        case kRaw:
        case kLinuxSll:
        case kIpv4:
        case kIpv6:
        case kLinuxSll2:
            return true;
        default:
            return false;
    }
}

// The segment is complete only on kSegment; a failure inside tcp() can leave the addresses filled
// in and the rest empty.
Dissected dissect(uint32_t link, Octets frame, Segment& s) {
    s = Segment{};
    const Network n = behind_link(link, frame);
    if (n.cut_short) return Dissected::kCutShort;
    const Octets p = n.packet;
    unsigned type = n.ether_type;
    if (type == 0 || link == kIpv4 || link == kIpv6) {
        const unsigned version = p.at(0) >> 4;
        type = version == 4 ? kEtherIpv4 : version == 6 ? kEtherIpv6 : 0;
    }
    // An EtherType that disagrees with the version nibble is malformed; a type taken from the
    // nibble itself passes.
    if (type == kEtherIpv4) return (p.at(0) >> 4) == 4 ? ipv4(p, s) : Dissected::kMalformed;
    if (type == kEtherIpv6) return (p.at(0) >> 4) == 6 ? ipv6(p, s) : Dissected::kMalformed;
    return Dissected::kNotIp;
}

}  // namespace xot
