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
