// X.25 packet contents (ITU-T X.25 clauses 5-7 and Annex E, ISO 8208; RFC 1613 for the PVC
// set-up packet of X.25 over TCP): what a packet carries behind its three-octet header.
//
//   call set-up, CALL ACCEPTED/CONNECTED, extended CLEAR and CLEAR CONFIRMATION:
//     address block   basic: octet  calling len(4) called len(4), then BCD semi-octets
//                     A bit set: octets called len, calling len, then TOA NPI digits... each
//     facility length (one octet), facilities (code, parameters by class), user data
//   CLEAR, RESET, RESTART          octet 3 cause, octet 4 diagnostic   (CLEAR: then as above)
//   DIAGNOSTIC                     octet 3 diagnostic, then the explanation
//   INTERRUPT                      1 to 32 octets of interrupt user data
//   REGISTRATION REQUEST           address block (DTE len(4) DCE len(4)), registration length,
//                                  registration field; CONFIRMATION: cause, diagnostic, as request
//   PVC SETUP (type 0xF5)          version, status, initiator name length, initiator LCN(16),
//                                  responder name length, responder LCN(16), windows in/out,
//                                  packet sizes in/out (2^n), initiator name, responder name
//
// The decoder only reads: no I/O, no globals, no allocation. What it gives points into the
// packet's octets, which must outlive it. A field the packet has no octet for is absent; a field
// whose length runs past the packet is marked cut short, and nothing past the packet is read.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

#include "decode/octets.h"
#include "decode/side.h"
#include "decode/x25.h"
#include "decode/x25_names.h"

namespace x25 {

// The packet's name for the side that sent it: CALL REQUEST or INCOMING CALL, CALL ACCEPTED or
// CALL CONNECTED, CLEAR REQUEST or CLEAR INDICATION, RESET and RESTART REQUEST or INDICATION;
// every other packet by its short name ("CLEAR C", "DATA", "UNKNOWN", ...).
const char* side_name(const X25& header, Side side);

// Octets [offset, offset + length) of the packet; length counts only the octets present.
struct Span {
    size_t offset = 0;
    size_t length = 0;
    bool present() const { return length != 0; }
    Octets in(Octets packet) const { return packet.from(offset).first(length); }
};

// A run of semi-octets (BCD digits), high nibble first, counted from semi-octet `first` of the
// packet.
struct Semis {
    Octets packet;
    size_t first = 0;
    size_t count = 0;

    unsigned at(size_t i) const {
        const size_t s = first + i;
        const unsigned o = packet.at(s / 2);
        return s % 2 == 0 ? o >> 4 : o & 0x0F;
    }
    // The digits as text: 0-9, and A-F for a semi-octet that is no decimal digit.
    std::string text() const;
};

// One address of an address block.
struct Address {
    Field<unsigned> length;    // semi-octets announced; with the A bit, TOA and NPI included
    Field<unsigned> toa, npi;  // A bit set only: type of address and numbering plan
    Semis digits;              // the digits the packet holds, without TOA and NPI
    bool cut_short = false;    // the packet ends before the last digit announced
};

// The address block. In registration packets `called` is the DCE address and `calling` the DTE
// address: they sit where the called and calling addresses sit in a call.
struct Addresses {
    bool present = false;   // the packet has the block's length octet(s)
    bool a_format = false;  // two length octets, TOA/NPI addresses
    Address called, calling;
    size_t end = 0;          // the octet after the block
    bool cut_short = false;  // a length octet or a digit is missing
};

// Facility codes (X.25 clause 7) that more than a name table knows, and the values of their
// parameters that the tools write by name.
namespace facility {
constexpr unsigned kMarker = 0x00;           // parameter 0x00, 0xFF or 0x0F starts a section
constexpr unsigned kReverseCharging = 0x01;  // and fast select, in the same octet
constexpr unsigned kThroughput = 0x02;
constexpr unsigned kCug = 0x03;
constexpr unsigned kMinimumThroughput = 0x0A;
constexpr unsigned kPacketSize = 0x42;  // 2^n octets each way, n from 4 to 12
constexpr unsigned kWindowSize = 0x43;
constexpr unsigned kNui = 0xC6;
constexpr unsigned kExtension = 0xFF;  // the octet after it is an extended code

constexpr unsigned kReverseChargingBit = 0x01;
constexpr unsigned kFastSelect = 0x80, kFastSelectRestricted = 0xC0;
constexpr unsigned kMinPacketSizeLog2 = 4, kMaxPacketSizeLog2 = 12;
}  // namespace facility

// The throughput classes 3 to 13 in bit/s; a class outside them is reserved.
constexpr unsigned kFirstThroughputClass = 3;
constexpr unsigned kThroughputBps[] = {75,   150,  300,   600,   1200, 2400,
                                       4800, 9600, 19200, 48000, 64000};
constexpr unsigned kLastThroughputClass = kFirstThroughputClass + std::size(kThroughputBps) - 1;

// A throughput class's rate, absent for a reserved class.
constexpr Field<unsigned> throughput_of_class(unsigned klass) {
    Field<unsigned> f;
    const bool defined = klass >= kFirstThroughputClass && klass <= kLastThroughputClass;
    f.set(defined, defined ? kThroughputBps[klass - kFirstThroughputClass] : 0);
    return f;
}

// A facility field (or a registration field, which is coded alike): where it is, the length
// its length octet announces, and whether the packet holds all of it.
struct Facilities {
    Field<unsigned> length;  // the length octet
    Span field;              // the field's octets present in the packet
    bool cut_short = false;  // the field runs past the packet
};

// Which part of the facility field a facility is in, by the last marker (code 0x00) before it.
enum class Section {
    kX25,             // before any marker: facilities of X.25 clause 6
    kCallingNetwork,  // marker 0x00: non-X.25 facilities of the calling network
    kCalledNetwork,   // marker 0xFF: non-X.25 facilities of the called network
    kDte,             // marker 0x0F: CCITT-specified DTE facilities (X.25 Annex G)
    kOther,           // a marker with any other parameter
};
const char* section_name(Section section);  // "x25", "calling network", ...

// One facility of the field, as the class rule delimits it: class A (codes 0x00-0x3F) one
// parameter octet, B two, C three, D a length octet and that many. Code 0xFF is no facility but
// the extension of a code: the octet after it is an extended code, whose class rules as above,
// and 0xFF may repeat.
struct Facility {
    size_t offset = 0;        // of the (first) code octet, in the packet
    unsigned code = 0;        // the code, or for an extended code the octet after the last 0xFF
    unsigned extensions = 0;  // the 0xFF octets before the code
    char klass = 'A';
    Section section = Section::kX25;
    Field<unsigned> length_octet;  // class D
    size_t declared = 0;           // parameter octets the class or the length octet announces
    Span params;                   // the parameter octets present in the field
    bool cut_short = false;        // fewer parameter octets than declared
    const char* name = nullptr;    // nullptr for a code no table names
    bool is_marker() const { return code == facility::kMarker && extensions == 0; }
    // The NUI: never show its octets by default.
    bool is_credential() const { return code == facility::kNui && extensions == 0; }
};

// Walks a facility field facility by facility; the last facility of a field cut short is itself
// cut short.
class FacilityWalk {
   public:
    FacilityWalk(Octets packet, const Facilities& facilities);
    bool next(Facility& facility);

   private:
    Octets packet_;
    size_t at_, end_;
    Section section_ = Section::kX25;
};

// A facility's value in words, with the units the recommendation gives it: packet sizes in
// octets, windows, throughput classes in bit/s, ... An unknown code shows its parameter octets
// in hexadecimal; the NUI only its length unless show_credentials; "cut short" when the
// parameters are.
std::string facility_value(Octets packet, const Facility& facility, bool show_credentials = false);

// The two directions of a negotiated facility (packet size in octets, window size, throughput
// class in bit/s), each absent when its octet is missing or holds no value the facility defines.
struct TwoWay {
    Field<unsigned> from_called, from_calling;
};
TwoWay two_way_value(Octets packet, const Facility& facility);

// A cause octet.
struct Cause {
    Field<unsigned> code;
    bool dte_originated = false;     // 0x00, or bit 8 set
    const char* name = nullptr;      // "DTE originated" for bit 8 set; nullptr when unknown
    unsigned low_bits = 0;           // bit 8 set: the code without it, kept
    const char* low_name = nullptr;  // bit 8 set: what the code means from a private network
                                     // (ISO 8208), e.g. 0x81 number busy, 0xC1 gateway-detected
};
Cause decode_cause(CauseTable table, Octets packet, size_t offset);

// The first octet of call user data: the protocol identifier and its use class.
struct Protocol {
    Field<unsigned> id;
    unsigned use_class = 0;           // bits 0xC0 of the first octet
    const char* name = nullptr;       // "X.29 PAD", "IP", "CLNP", "IPv6", ...; nullptr unknown
    const char* use_class_name = "";  // "CCITT", "national", "international user bodies", "DTE-DTE"
    Span field;  // the protocol identifier field: four octets for X.29, else the first octet
};
Protocol decode_protocol(Octets packet, Span user_data);

// The PVC set-up packet of X.25 over TCP (type 0xF5).
struct PvcSetup {
    bool present = false;
    Field<unsigned> version, status;
    Field<unsigned> initiator_name_length, initiator_lcn, responder_name_length, responder_lcn;
    Field<unsigned> in_window, out_window;  // the sender's incoming and outgoing windows
    // The sender's incoming and outgoing packet sizes as sent: n for 2^n octets.
    Field<unsigned> in_packet_size_log2, out_packet_size_log2;
    Span initiator_name, responder_name;
    const char* status_name = nullptr;
    bool cut_short = false;
};

// Everything a packet carries behind its header, for the packet types that carry something.
struct Detail {
    Cause cause;                 // CLEAR, RESET, RESTART, REGISTRATION CONFIRMATION
    Field<unsigned> diagnostic;  // those, and DIAGNOSTIC
    Addresses addresses;         // call set-up, CALL C, extended CLEAR and CLEAR C, REGISTRATION
    Facilities facilities;       // the same packets
    Facilities registration;     // REGISTRATION REQUEST and CONFIRMATION
    // Call, called and clear user data; interrupt user data; the diagnostic's explanation.
    Span user_data;
    Protocol protocol;  // call set-up packets with user data
    PvcSetup pvc;
    bool cut_short = false;  // some field runs past the packet
};

// Decodes what the packet carries; `header` is decode_x25 of the same octets.
Detail decode_detail(Octets packet, const X25& header);

// The address block of a call set-up packet (CALL REQUEST or INCOMING CALL), as decode_detail
// gives it, without the facilities and user data behind it; absent for any other packet.
Addresses decode_call_addresses(Octets packet, const X25& header);

// False for a packet that carries nothing behind its header (data, flow control, most
// confirmations): decode_detail gives it an empty Detail, and a caller that has one at hand
// need not decode.
bool carries_detail(const X25& header);

}  // namespace x25
