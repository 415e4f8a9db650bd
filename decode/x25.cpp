// X.25 packet header decoder: one pass in wire order, with the modulo as data.
#include "decode/x25.h"

#include <array>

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

// Every type octet's packet, worked out once from the two tables by the rules above: data first,
// then flow control, then the whole octet. A packet costs one load instead of two scans.
constexpr std::array<Packet, 256> kByType = [] {
    std::array<Packet, 256> t{};
    for (unsigned octet = 0; octet < 256; ++octet) {
        Packet p = Packet::kUnknown;
        for (const Code& c : kFlowControl)
            if (c.value == (octet & type::kFlowMask)) p = c.name;
        if (p == Packet::kUnknown) {
            for (const Code& c : kOtherPackets)
                if (c.value == octet) p = c.name;
        }
        t[octet] = (octet & type::kNotData) == 0 ? Packet::kData : p;
    }
    return t;
}();

bool is_flow(Packet p) {
    return p == Packet::kRR || p == Packet::kRNR || p == Packet::kREJ;
}

// Both layouts in one table, read by index: the decoder then loads a field where it needs it,
// rather than the compiler working out every field of both moduli before it branches.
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

    const Packet packet = kByType[octet];
    if (packet == Packet::kData) {
        h.kind = Kind::kData;
        h.packet = Packet::kData;
        h.ps.set(true, m.ps.of(p));
        h.m.set(m.m.in(p), m.m.of(p) != 0);
        h.data_offset = m.data_header;
    } else if (is_flow(packet)) {
        h.kind = Kind::kFlow;
        h.packet = packet;
        h.data_offset = m.data_header;
    } else {
        h.kind = Kind::kOther;
        h.packet = packet;
        h.a_bit = has_a_bit(h.packet) && h.gfi.q;
        return h;
    }
    h.pr.set(m.pr.in(p), m.pr.of(p));
    return h;
}

}  // namespace x25
