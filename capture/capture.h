// Packet captures that carry LAPB frames: the two link types a line trace maps onto, their
// pseudo-headers, and a writer of classic pcap and pcapng files.
//
// The writer produces little-endian files whatever the host, so the same records always give
// the same capture, octet for octet. It appends to a buffer and does no I/O of its own.
//
//   pcapng as written here:
//     section header    byte-order magic, version 1.0, section length unknown;
//                       options: comment (the trace title), user application
//     interface         the link type, the snapshot length; time stamps in microseconds
//     enhanced packet   per record; options: flags (direction), comment ("LAPB modulo 128")
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/record.h"

namespace capture {

// How a frame's direction travels in front of it.
struct LinkType {
    const char* name;  // as named on command lines
    uint32_t code;     // LINKTYPE_ value
    size_t pseudo_size;
};

// LINKTYPE_SITA: flags (bit 0: from the remote end), signals, two error octets and the
// protocol (1: LAPB).
constexpr LinkType kSita{"sita", 196, 5};
// LINKTYPE_LAPB_WITH_DIR: one octet, 0 for a frame received by this end, anything else (we
// write 1) for one it sent.
constexpr LinkType kLapbWithDir{"lapb-with-dir", 207, 1};

constexpr LinkType kLinkTypes[] = {kSita, kLapbWithDir};

// The link type of a code, or null for one a trace cannot come from.
const LinkType* find_link_type(uint32_t code);
// The link type of a command-line name, or null.
const LinkType* find_link_type(std::string_view name);

// The pseudo-header for a frame's direction, written into out[0 .. link.pseudo_size).
void put_pseudo_header(const LinkType& link, bool received, unsigned char* out);

// Whether a pseudo-header says the frame was received (else it was sent).
bool pseudo_header_received(const LinkType& link, const unsigned char* pseudo);

// What lnk2pcap puts in its pcapng files, so that a reader can tell them from others.
constexpr std::string_view kOwnApplication = "lnk2pcap";  // the start of the application field
constexpr std::string_view kModulo128Comment = "LAPB modulo 128";

// The enhanced packet block's direction flags (bits 0-1).
constexpr uint32_t kInbound = 1;
constexpr uint32_t kOutbound = 2;

// Comments are UTF-8. Octets of text that are not valid UTF-8, a zero octet, and the backslash
// itself are written as \xNN and \\, so that any octet string survives the trip.
std::string escape_comment(std::string_view octets);
// The reverse. Any other backslash sequence is kept as it stands.
std::string unescape_comment(std::string_view comment);

enum class Format { pcap, pcapng };

struct Setup {
    Format format = Format::pcap;
    const LinkType* link = &kSita;
    size_t max_frame = trace::kMaxFrame;  // the snapshot length is this plus the pseudo-header
    std::string section_comment;          // pcapng only; empty for none, written as given
    std::string application;              // pcapng only; empty for none
};

// One frame of a record.
struct Frame {
    uint64_t seconds = 0;  // since 1970-01-01 00:00:00 UTC
    uint32_t micros = 0;   // 0 to 999999
    bool received = false;
    const unsigned char* octets = nullptr;
    size_t present = 0;  // the octets captured
    size_t length = 0;   // the frame's length on the line; present is less for a frame cut short
    bool modulo128 = false;  // pcapng: gets the modulo-128 comment
};

class Writer {
   public:
    explicit Writer(Setup setup) : setup_(std::move(setup)) {}

    // The file header (pcap) or the section header and interface blocks (pcapng).
    void header(std::vector<unsigned char>& out) const;
    // One packet. A classic pcap time stamp holds 32 bits of seconds: fits() says whether a
    // time can be written.
    void frame(std::vector<unsigned char>& out, const Frame& f) const;
    bool fits(uint64_t seconds) const;

   private:
    Setup setup_;
};

}  // namespace capture
