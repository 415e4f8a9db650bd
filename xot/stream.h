// X.25 over TCP (RFC 1613) out of a capture: the TCP segments on the XOT ports, put back in
// order per connection and direction, and cut into the X.25 packets behind their 4-octet XOT
// headers (version 0, then the packet's length).
//
// Each direction of a connection is reassembled once, in sequence order: every octet is taken
// from the first segment that carried it (a retransmission, a segment waiting ahead of a gap, or
// one of two that overlap), a segment ahead of a gap waits until the gap is filled, and
// overlapping segments give each octet once. A gap still open when the capture ends or a new
// SYN takes the connection's addresses and ports, or more than kMaxPending octets waiting
// behind one, ends that direction with a problem; so does an XOT header with a version other
// than 0 or a length no X.25 packet has, and a packet begun but not whole at that end.
//
// A FIN takes effect once every octet before it is in, so a close that arrives ahead of a gap
// waits for the gap; an RST counts only within the window (the next octet expected, and 65535
// after it). A connection's packets go on to the sink after its close, until the capture ends
// or a new SYN starts a new connection on its addresses and ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/octets.h"
#include "xot/segment.h"

namespace xot {

constexpr uint16_t kXotPort = 1998;
constexpr size_t kHeader = 4;
// The longest X.25 packet: 4096 octets of user data behind a header of at most four.
constexpr size_t kMaxPacket = 4100;
constexpr size_t kMinPacket = 3;  // GFI and channel, and the type octet
// Octets held back behind a gap, per direction, before the direction is given up.
constexpr size_t kMaxPending = size_t{4} << 20;

constexpr unsigned kInitiator = 0, kResponder = 1;

// Where and when in the capture.
struct Stamp {
    uint64_t frame = 0;  // the capture's packet number, from 1
    int64_t seconds = 0;
    uint32_t nanos = 0;
};

struct Connection {
    uint64_t number = 0;     // from 1, in the order the connections are first seen
    Endpoint sides[2];       // initiator, responder
    bool handshake = false;  // the initiator's SYN was seen
};

enum class ProblemKind {
    kBadVersion,   // value: the version
    kBadLength,    // value: the length
    kGap,          // value: octets missing; the capture ended with the gap open
    kTooFarAhead,  // value: octets waiting behind a gap when the direction was given up
    kCutShort,     // value: octets a packet begun still needed when its stream ended
};

struct Problem {
    ProblemKind kind = ProblemKind::kBadVersion;
    uint64_t value = 0;
    uint64_t dropped = 0;  // octets of the direction not analysed (known so far)
};

// What the reader hands on, in capture order.
class Sink {
   public:
    virtual ~Sink() = default;
    // One X.25 packet, sent by side; at is the packet that completed it.
    virtual void packet(const Connection& c, unsigned side, Octets packet, const Stamp& at) = 0;
    // The rest of the side's stream is dropped.
    virtual void problem(const Connection& c, unsigned side, const Problem& p, const Stamp& at) = 0;
    // Both sides' FINs took effect, or one sent an RST within the window.
    virtual void closed(const Connection&, const Stamp&) {}
};

// Figures of the whole capture.
struct Counts {
    uint64_t frames = 0;
    uint64_t ip = 0;             // frames that carry an IP packet, whole or not
    uint64_t segments = 0;       // TCP segments on an XOT port
    uint64_t retransmitted = 0;  // segments whose every octet had come before
    uint64_t out_of_order = 0;   // segments that arrived ahead of a gap
    uint64_t fragments = 0;      // IP fragments, which are not reassembled
    uint64_t cut_short = 0;      // frames that end inside a header
    uint64_t packets = 0;        // X.25 packets found
    uint64_t connections = 0;    // that carried a packet or a problem
};

struct Result {
    bool ok = false;
    std::string error;  // when not ok: why the capture cannot be read
    bool truncated = false;
    std::string truncation;  // where the capture ends inside a packet
    std::string link_name;   // "EN10MB"
    std::string format;      // "pcap" or "pcapng"
    Counts counts;
};

// Reads the capture in data[0 .. size) and hands on what it finds on the given TCP ports.
Result read_capture(const unsigned char* data, size_t size, const std::vector<uint16_t>& ports,
                    Sink& sink);

}  // namespace xot
