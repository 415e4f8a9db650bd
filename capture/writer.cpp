// Link types, comment escaping and the capture writer.
#include <cstring>

#include "capture/capture.h"
#include "capture/pcapng.h"
#include "toolkit/utf8.h"

namespace capture {

// The result points into kLinkTypes itself, so nobody frees it; null means that no row has the
// code.
const LinkType* find_link_type(uint32_t code) {
    for (const LinkType& t : kLinkTypes)
        if (t.code == code) return &t;
    return nullptr;
}

const LinkType* find_link_type(std::string_view name) {
    for (const LinkType& t : kLinkTypes)
        if (name == t.name) return &t;
    return nullptr;
}

// Fills the octets that go before the frame. out must have room for five with kSita and one with
// any other link. The direction has opposite senses: a received frame starts with 0x01 under kSita
// but with 0x00 elsewhere.
void put_pseudo_header(const LinkType& link, bool received, unsigned char* out) {
    if (link.code == kSita.code) {
        out[0] = received ? 0x01 : 0x00;
        out[1] = out[2] = out[3] = 0x00;
        out[4] = 0x01;  // LAPB
    } else {
        out[0] = received ? 0x00 : 0x01;
    }
}

// Reads back what put_pseudo_header wrote. Under kSita only bit 0 counts; elsewhere every value
// but 0x00 means sent, not just 0x01.
bool pseudo_header_received(const LinkType& link, const unsigned char* pseudo) {
    return link.code == kSita.code ? (pseudo[0] & 0x01) != 0 : pseudo[0] == 0x00;
}

namespace {

// Gives -1 for anything that is no hex digit, which unescape_comment tests before it combines two
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Keeps text readable and makes the rest reversible: the octets 41 5C 00 become A, two
// backslashes, then \x00. unescape_comment turns this back.
std::string escape_comment(std::string_view octets) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(octets.size());
    for (size_t i = 0; i < octets.size();) {
        const auto c = static_cast<unsigned char>(octets[i]);
        // n is the number of octets to copy as one character. NUL gets 0 and so is escaped
        // although it is ASCII; utf8_length is asked only from 0x80 on.
        const size_t n = c == '\0' ? 0 : c < 0x80 ? 1 : toolkit::utf8_length(octets.substr(i));
        // Tested before n, because a backslash has n = 1 and would otherwise be copied undoubled.
        if (octets[i] == '\\') {
            out += "\\\\";
        } else if (n > 0) {
            out.append(octets.substr(i, n));
            i += n;
            continue;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        ++i;
    }
    return out;
}

// Undoes escape_comment. Whatever is no complete escape, such as a single backslash at the end or
// \x4 without a second digit, is copied as it stands.
std::string unescape_comment(std::string_view comment) {
    std::string out;
    out.reserve(comment.size());
    for (size_t i = 0; i < comment.size(); ++i) {
        // The doubled backslash has to be tried first: its second half must not start an escape
        // with an x that follows it.
        if (comment[i] == '\\' && i + 1 < comment.size() && comment[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (comment[i] == '\\' && comment.size() - i >= 4 && comment[i + 1] == 'x' &&
                   hex_digit(comment[i + 2]) >= 0 && hex_digit(comment[i + 3]) >= 0) {
            // The digits 4 and 1 give 4 << 4 | 1 = 0x41. The loop's own step passes the backslash,
            // the 3 added below the other three characters.
            out += static_cast<char>(hex_digit(comment[i + 2]) << 4 | hex_digit(comment[i + 3]));
            i += 3;
        } else {
            out += comment[i];
        }
    }
    return out;
}

namespace {

// The last second that 32 unsigned bits hold, 2106-02-07 06:28:15 UTC.
constexpr uint64_t kLastPcapSecond = 0xFFFFFFFFull;

// Low octet first whatever the host's byte order, as in put32.
void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

void put_bytes(std::vector<unsigned char>& out, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + n);
}

// Zero octets up to the next 32-bit boundary of a block that starts at start; the buffer
// itself may start anywhere in the file.
void pad4(std::vector<unsigned char>& out, size_t start) {
    // With start 10 and size 17 the block has 7 octets, so one zero is added.
    while ((out.size() - start) % 4 != 0)
        out.push_back(0);
}

// A pcapng option: code, length, value padded to 32 bits. Values are at most 65535 octets.
void put_option(std::vector<unsigned char>& out, size_t start, uint16_t code,
                std::string_view value) {
    put16(out, code);
    // The length leaves out the padding: a value of 5 octets says 5 but takes 4 + 5 + 3 = 12.
    put16(out, static_cast<uint32_t>(value.size()));
    put_bytes(out, value.data(), value.size());
    pad4(out, start);
}

// A pcapng block: type and length, the body that fill(start) appends, the length again.
template <typename Fill>
void put_block(std::vector<unsigned char>& out, uint32_t type, Fill&& fill) {
    const size_t start = out.size();
    put32(out, type);
    put32(out, 0);  // the length, once known
    fill(start);
    pad4(out, start);
    // The 4 is the closing length, not yet written: a body of 20 octets gives 8 + 20 + 4 = 32.
    const auto length = static_cast<uint32_t>(out.size() - start + 4);
    put32(out, length);
    // Goes by index from start, since appending may have moved the buffer.
    for (int k = 0; k < 4; ++k)
        out[start + 4 + k] = static_cast<unsigned char>(length >> (8 * k));
}

using namespace pcapng;
// The longest value an option's 16-bit length can state.
constexpr size_t kMaxOption = 0xFFFF;

}  // namespace

// To be asked before frame(), which keeps only the low 32 bits of the seconds in a pcap file:
// 0x100000000 would be written as 0.
bool Writer::fits(uint64_t seconds) const {
    return setup_.format == Format::pcapng || seconds <= kLastPcapSecond;
}

void Writer::header(std::vector<unsigned char>& out) const {
    // Counts the pseudo-header too, as the record lengths in frame() do.
    const auto snaplen = static_cast<uint32_t>(setup_.link->pseudo_size + setup_.max_frame);
    if (setup_.format == Format::pcap) {
        put32(out, kPcapMicros);  // microsecond time stamps
        // Format version 2.4.
        put16(out, 2);
        put16(out, 4);
        put32(out, 0);  // time stamps are UTC: the trace knows no time zone
        put32(out, 0);  // accuracy not stated
        put32(out, snaplen);
        put32(out, setup_.link->code);
        return;
    }
    put_block(out, kSectionHeader, [&](size_t start) {
        put32(out, kByteOrder);
        put16(out, 1);
        put16(out, 0);
        put32(out, 0xFFFFFFFF);  // section length not given
        put32(out, 0xFFFFFFFF);
        const std::string_view comment(setup_.section_comment);
        if (!comment.empty()) put_option(out, start, kOptComment, comment.substr(0, kMaxOption));
        if (!setup_.application.empty()) put_option(out, start, kShbUserAppl, setup_.application);
        put_option(out, start, kOptEnd, "");
    });
    // No time stamp resolution is given, so pcapng's default of microseconds holds, which is the
    // unit frame() writes.
    put_block(out, kInterfaceDescription, [&](size_t) {
        put16(out, setup_.link->code);
        put16(out, 0);
        put32(out, snaplen);
    });
}

// Appends one record. header() must have gone before it, as a pcapng packet refers to the
// interface described there.
void Writer::frame(std::vector<unsigned char>& out, const Frame& f) const {
    const size_t pseudo = setup_.link->pseudo_size;
    unsigned char head[8];
    put_pseudo_header(*setup_.link, f.received, head);
    // A frame cut short has present below length: with 5 pseudo octets, 100 present of 131 give
    // 105 and 136.
    const auto incl = static_cast<uint32_t>(pseudo + f.present);
    const auto orig = static_cast<uint32_t>(pseudo + f.length);
    if (setup_.format == Format::pcap) {
        put32(out, static_cast<uint32_t>(f.seconds));
        put32(out, f.micros);
        put32(out, incl);
        put32(out, orig);
        put_bytes(out, head, pseudo);
        put_bytes(out, f.octets, f.present);
        return;
    }
    put_block(out, kEnhancedPacket, [&](size_t start) {
        // One 64-bit count of microseconds, written high half first: 5000 s and 7 µs make
        // 5000000007, so 1 and then 705032711.
        const uint64_t stamp = f.seconds * 1000000u + f.micros;
        put32(out, 0);  // the one interface
        put32(out, static_cast<uint32_t>(stamp >> 32));
        put32(out, static_cast<uint32_t>(stamp));
        put32(out, incl);
        put32(out, orig);
        put_bytes(out, head, pseudo);
        put_bytes(out, f.octets, f.present);
        // The options must start on a 32-bit boundary; incl does not count these zeros.
        pad4(out, start);
        put16(out, kEpbFlags);
        put16(out, 4);
        put32(out, f.received ? kInbound : kOutbound);
        // Reader::next_packet sets modulo128_mark only when the comment equals this text exactly.
        if (f.modulo128) put_option(out, start, kOptComment, kModulo128Comment);
        put_option(out, start, kOptEnd, "");
    });
}

}  // namespace capture
