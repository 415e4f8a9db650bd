// X.25 packet layer (ITU-T X.25 clause 4-6): the header fields of the packet behind a LAPB
// I-frame's link header, modulo 8 and 128.
//
//   octet 0  Q/A D  modulo(2)  LCN high(4)   modulo bits 01 modulo 8, 10 modulo 128
//   octet 1  LCN low(8)
//   octet 2  type; data packets: P(R)(3) M P(S)(3) 0   (modulo 128: P(S)(7) 0)
//   octet 3  modulo 128 data, RR, RNR, REJ: P(R)(7) M
//
// The decoder only reads: no I/O, no globals. A field the packet has no octet for is absent.
#pragma once

#include <cstddef>

#include "decode/octets.h"

namespace x25 {

enum class Kind { kData, kFlow, kOther };

enum class Packet {
    kData,
    kRR,
    kRNR,
    kREJ,
    kCall,
    kCallC,
    kClear,
    kClearC,
    kIntr,
    kIntrC,
    kReset,
    kResetC,
    kRstart,
    kRstartC,
    kDiag,
    kRegist,
    kRegistC,
    kUnknown,
};
constexpr size_t kPacketCount = 18;

// The packet type identifiers. A data packet has bit 0 clear; RR, RNR and REJ are told by their
// low five bits (the top three are P(R) modulo 8); every other packet by its whole type octet.
namespace type {
constexpr unsigned kNotData = 0x01;
constexpr unsigned kFlowMask = 0x1F;
constexpr unsigned kRR = 0x01, kRNR = 0x05, kREJ = 0x09;
constexpr unsigned kCall = 0x0B, kCallC = 0x0F, kClear = 0x13, kClearC = 0x17;
constexpr unsigned kReset = 0x1B, kResetC = 0x1F, kIntr = 0x23, kIntrC = 0x27;
constexpr unsigned kDiag = 0xF1, kRegist = 0xF3, kRegistC = 0xF7, kRstart = 0xFB, kRstartC = 0xFF;
constexpr unsigned kPvcSetup = 0xF5;  // X.25 over TCP's own packet
}  // namespace type

// The general format identifier's bits, in the top half of octet 0; the channel's high four
// bits are the low half.
namespace gfi {
constexpr unsigned kQ = 0x80;  // Q in data packets, A in call set-up and clearing
constexpr unsigned kD = 0x40;
constexpr unsigned kModulo8 = 0x10, kModulo128 = 0x20;
constexpr unsigned kModuloShift = 4, kModuloMask = 0x03;
constexpr unsigned kLcnHighMask = 0x0F;
}  // namespace gfi

constexpr size_t kTypeOctet = 2;

// Where P(S), P(R) and M sit in data and flow-control packets, by modulo.
struct Layout {
    size_t data_header;  // octets before a data packet's user data
    Bits ps, pr, m;
};

//   octet 2  P(R)(3) M P(S)(3) 0
constexpr Layout kModulo8{
    .data_header = 3,
    .ps = {.octet = 2, .shift = 1, .mask = 0x07},
    .pr = {.octet = 2, .shift = 5, .mask = 0x07},
    .m = {.octet = 2, .shift = 4, .mask = 0x01},
};

//   octet 2  P(S)(7) 0, octet 3  P(R)(7) M
constexpr Layout kModulo128{
    .data_header = 4,
    .ps = {.octet = 2, .shift = 1, .mask = 0x7F},
    .pr = {.octet = 3, .shift = 1, .mask = 0x7F},
    .m = {.octet = 3, .shift = 0, .mask = 0x01},
};

// The layout of a packet modulo, 8 or 128 (anything but 8 is 128, as a GFI gives it).
constexpr const Layout& layout(unsigned modulo) {
    return modulo == 8 ? kModulo8 : kModulo128;
}

// The packet's short name, unpadded: "DATA", "RR", "CALL C", ... "UNKNOWN".
const char* packet_name(Packet packet);

struct Gfi {
    bool q = false;  // bit 0x80: Q in data packets, A (address format) in call set-up and clearing
    bool d = false;
    unsigned modulo_bits = 0;  // 1 modulo 8, 2 modulo 128, 0 and 3 no format we know
    // The layout the packet is read by: modulo 8 for modulo bits 01, 128 for any other.
    unsigned modulo = 128;
    bool known_format() const { return modulo_bits == 1 || modulo_bits == 2; }
};

struct X25 {
    Gfi gfi;
    Field<unsigned> lcn;
    Field<unsigned> type;  // the packet type identifier octet
    Kind kind = Kind::kOther;
    Packet packet = Packet::kUnknown;
    Field<unsigned> pr, ps;
    Field<bool> m;
    bool a_bit = false;  // the A bit of a call set-up or clearing packet
    // Where the user data starts (data packets after P(R) and M; other packets after the type
    // octet). It may lie past the end of a packet cut short.
    size_t data_offset = 3;
};

// Decodes the packet header; a packet shorter than three octets gives what it has.
X25 decode_x25(Octets packet);

}  // namespace x25
