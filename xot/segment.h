// TCP segments out of captured frames: the link header (Ethernet with its VLAN tags, Linux
// cooked v1 and v2, BSD loopback, raw IP), then IPv4 or IPv6 and the TCP header. Every octet is
// read through the bounds-checked accessor; a frame that is not a whole TCP segment says why.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "decode/octets.h"

namespace xot {

struct Address {
    bool v6 = false;
    std::array<unsigned char, 16> octets{};  // IPv4 in the first four

    auto operator<=>(const Address&) const = default;
    // "192.0.2.1", or the IPv6 text form with its longest run of zero groups as "::".
    std::string text() const;
};

struct Endpoint {
    Address address;
    uint16_t port = 0;
    auto operator<=>(const Endpoint&) const = default;
};

namespace tcp_flag {
constexpr unsigned kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
}

struct Segment {
    Endpoint from, to;
    uint32_t seq = 0;
    unsigned flags = 0;
    Octets payload;  // the TCP payload, within the IP packet's own length
};

enum class Dissected {
    kSegment,    // a whole TCP segment
    kNotTcp,     // an IP packet of another protocol
    kNotIp,      // a frame that carries no IP packet (STP, ARP, ...)
    kFragment,   // an IP fragment: not reassembled
    kCutShort,   // the frame ends inside a header or before the IP packet's length
    kMalformed,  // a header field that cannot be (an IP header length under 20, ...)
};

// Whether frames of a link type (LINKTYPE_ or DLT_ value) can be taken apart.
bool link_supported(uint32_t link);

Dissected dissect(uint32_t link, Octets frame, Segment& s);

}  // namespace xot
