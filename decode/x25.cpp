// X.25 packet header decoder: one pass in wire order, with the modulo as data.
#include "decode/x25.h"

namespace x25 {

namespace {

constexpr const char* kNames[kPacketCount] = {
    "DATA",   "RR",    "RNR",     "REJ",    "CALL",     "CALL C", "CLEAR",  "CLEAR C",  "INTR",
    "INTR C", "RESET", "RESET C", "RSTART", "RSTART C", "DIAG",   "REGIST", "REGIST C", "UNKNOWN",
};

using Code = NameCode<Packet>;

// Flow-control packets by the low five bits of the type; every other packet by its whole type
// octet.
constexpr Code kFlowControl[] = {
    {type::kRR, Packet::kRR}, {type::kRNR, Packet::kRNR}, {type::kREJ, Packet::kREJ}};
constexpr Code kOtherPackets[] = {
    {type::kCall, Packet::kCall},       {type::kCallC, Packet::kCallC},
    {type::kClear, Packet::kClear},     {type::kClearC, Packet::kClearC},
    {type::kReset, Packet::kReset},     {type::kResetC, Packet::kResetC},
    {type::kIntr, Packet::kIntr},       {type::kIntrC, Packet::kIntrC},
    {type::kDiag, Packet::kDiag},       {type::kRegist, Packet::kRegist},
    {type::kRegistC, Packet::kRegistC}, {type::kRstart, Packet::kRstart},
    {type::kRstartC, Packet::kRstartC},
};

// Both layouts in one table, read by index (see decode/lapb.cpp).
constexpr Layout kByModulo[2] = {kModulo8, kModulo128};

// Packets whose GFI bit 0x80 is the A bit: call set-up and clearing.
bool has_a_bit(Packet p) {
    return p == Packet::kCall || p == Packet::kCallC || p == Packet::kClear || p == Packet::kClearC;
}

Gfi decode_gfi(unsigned octet) {
    Gfi g;
    g.q = (octet & gfi::kQ) != 0;
    g.d = (octet & gfi::kD) != 0;
    g.modulo_bits = (octet >> gfi::kModuloShift) & gfi::kModuloMask;
    g.modulo = g.modulo_bits == 1 ? 8 : 128;
    return g;
}

}  // namespace

const char* packet_name(Packet packet) {
    const size_t i = static_cast<size_t>(packet);
    return i < kPacketCount ? kNames[i] : kNames[static_cast<size_t>(Packet::kUnknown)];
}

X25 decode_x25(Octets p) {
    X25 h;
    h.gfi = decode_gfi(p.at(0));
    h.lcn.set(p.has(1), (p.at(0) & gfi::kLcnHighMask) << 8 | p.at(1));
    if (!p.has(kTypeOctet)) return h;
    const unsigned octet = p.at(kTypeOctet);
    h.type.set(true, octet);
    const Layout& m = kByModulo[h.gfi.modulo == 8 ? 0 : 1];

    const Packet flow = lookup_name(kFlowControl, octet & type::kFlowMask, Packet::kUnknown);
    if ((octet & type::kNotData) == 0) {
        h.kind = Kind::kData;
        h.packet = Packet::kData;
        h.ps.set(true, m.ps.of(p));
        h.m.set(m.m.in(p), m.m.of(p) != 0);
        h.data_offset = m.data_header;
    } else if (flow != Packet::kUnknown) {
        h.kind = Kind::kFlow;
        h.packet = flow;
        h.data_offset = m.data_header;
    } else {
        h.kind = Kind::kOther;
        h.packet = lookup_name(kOtherPackets, octet, Packet::kUnknown);
        h.a_bit = has_a_bit(h.packet) && h.gfi.q;
        return h;
    }
    h.pr.set(m.pr.in(p), m.pr.of(p));
    return h;
}

}  // namespace x25
