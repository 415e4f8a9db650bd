// pcap2lnk's converter: a capture of LAPB frames (LINKTYPE_SITA or LINKTYPE_LAPB_WITH_DIR, pcap
// or pcapng, held in memory) to a trace, one record per packet. It knows nothing of files: the
// program and fuzz_capture hand it octets and take the trace's octets back.
//
//   time      the time of day of the packet, in ticks (18.206 a second) rounded to the nearest;
//             the date is dropped
//   flags     direction code 1 for a received frame, 0 for a sent one; mode bit 0 (LAPB
//             modulo 128) from --modulo, from lnk2pcap's marks in its own pcapng, or else from
//             the last SABM or SABME before the record
//   title     lnk2pcap's pcapng: its section comment, unescaped; another pcapng: its section
//             comment as it stands; a classic pcap has none. At most 255 octets.
//   SITA      only the frames whose pseudo-header names LAPB (protocol 1) become records; those
//             of other protocols (IPARS, UTS, Frame Relay, ...) are counted by protocol and left
//             out, and so are received frames that the pseudo-header flags with receive errors
//             (framing, parity, collision, long or short frame, non-aligned, abort, carrier
//             lost, DPLL, overrun, length, CRC, break), which a LAPB receiver discards
//   length    a packet whose length on the line is less than the octets captured (a broken
//             capture writer) becomes a record of the octets captured, and is counted
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capture/reader.h"

namespace capconv {

enum class Modulo { infer, m8, m128 };

// How the modulo of the records was decided.
enum class ModuloSource { option, marks, sessions, none_found };

struct Counts {
    unsigned long written = 0;
    unsigned long shared_tick = 0;  // records whose tick is that of the record before
    unsigned long modulo128 = 0;    // records written as modulo 128
    unsigned long left_out = 0;     // packets too short for the pseudo-header, or empty
    std::map<unsigned, unsigned long> other_protocols;    // SITA: frames left out, by protocol
    std::map<std::string, unsigned long> receive_errors;  // SITA: frames left out, by error
    unsigned long errored = 0;            // SITA: received frames left out for their errors
    unsigned long short_length = 0;       // length on the line below the octets captured
    unsigned long cut_in_capture = 0;     // cut short, not last: written as captured
    unsigned long too_long = 0;           // longer than a length field holds: cut to 65535
    bool last_cut = false;                // the last record is cut short, and kept so
    bool title_cut = false;               // the comment was longer than 255 octets
    bool capture_truncated = false;       // the capture ends inside a packet
    int64_t first_day = 0, last_day = 0;  // days since 1970-01-01 of the packets
    ModuloSource modulo = ModuloSource::none_found;
};

enum class Failure { none, not_a_capture, link_type, read };

struct Result {
    Failure failure = Failure::none;
    std::string error;  // why, for a failure
    uint32_t link_code = 0;
    std::string link_name;  // libpcap's name and description of a refused link type
    Counts counts;
};

// The tick of a time of day: nanoseconds since midnight, rounded to the nearest tick.
uint32_t ticks_of_day(int64_t seconds, uint32_t nanos);

// Converts data[0 .. size) into the trace octets in out (cleared first).
Result convert(const unsigned char* data, size_t size, Modulo modulo,
               std::vector<unsigned char>& out);

// The summary line, without the program name.
std::string summary(const Counts& c);

// The warnings of a conversion, each a line without the program and file names: frames of
// other protocols, frames with receive errors, lengths below the octets captured.
std::vector<std::string> warnings(const Counts& c);

// A SITA protocol octet's name: "LAPB", "IPARS", "UTS", "Frame Relay", ... or "protocol 0xNN".
std::string sita_protocol_name(unsigned code);

}  // namespace capconv
