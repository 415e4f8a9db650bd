// X.25 packet header decoder: one pass in wire order, with the modulo as data.
#include "decode/x25.h"

namespace x25 {

namespace {

constexpr const char* kNames[kPacketCount] = {
    "DATA",   "RR",    "RNR",     "REJ",    "CALL",     "CALL C", "CLEAR",  "CLEAR C",  "INTR",
    "INTR C", "RESET", "RESET C", "RSTART", "RSTART C", "DIAG",   "REGIST", "REGIST C", "UNKNOWN",
};

using Code = NameCode<Packet>;

// Flow-control packets by the low five bits of the type; the upper three are P(R) in
// modulo 8 and not used in modulo 128.
constexpr Code kFlowControl[] = {{0x01, Packet::kRR}, {0x05, Packet::kRNR}, {0x09, Packet::kREJ}};

// Every other packet by its whole type octet.
constexpr Code kOtherPackets[] = {
    {0x0B, Packet::kCall},    {0x0F, Packet::kCallC},   {0x13, Packet::kClear},
    {0x17, Packet::kClearC},  {0x1B, Packet::kReset},   {0x1F, Packet::kResetC},
    {0x23, Packet::kIntr},    {0x27, Packet::kIntrC},   {0xF1, Packet::kDiag},
    {0xF3, Packet::kRegist},  {0xF7, Packet::kRegistC}, {0xFB, Packet::kRstart},
    {0xFF, Packet::kRstartC},
};

// Where P(S), P(R) and M sit in data and flow-control packets, by modulo.
struct Layout {
    size_t data_header;  // octets before a data packet's user data
    unsigned ps_shift, ps_mask;
    size_t pr_octet;
    unsigned pr_shift, pr_mask;
    size_t m_octet;
    unsigned m_mask;
};

constexpr Layout kLayout[2] = {
    {3, 1, 0x07, 2, 5, 0x07, 2, 0x10},  // modulo 8
    {4, 1, 0x7F, 3, 1, 0x7F, 3, 0x01},  // modulo 128
};

constexpr size_t kTypeOctet = 2;

// Packets whose GFI bit 0x80 is the A bit: call set-up and clearing.
bool has_a_bit(Packet p) {
    return p == Packet::kCall || p == Packet::kCallC || p == Packet::kClear || p == Packet::kClearC;
}

Gfi decode_gfi(unsigned octet) {
    Gfi g;
    g.q = (octet & 0x80) != 0;
    g.d = (octet & 0x40) != 0;
    g.modulo_bits = (octet >> 4) & 0x03;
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
    h.lcn.set(p.has(1), (p.at(0) & 0x0F) << 8 | p.at(1));
    if (!p.has(kTypeOctet)) return h;
    const unsigned type = p.at(kTypeOctet);
    h.type.set(true, type);
    const Layout& m = kLayout[h.gfi.modulo == 8 ? 0 : 1];

    const Packet flow = lookup_name(kFlowControl, type & 0x1F, Packet::kUnknown);
    if ((type & 0x01) == 0) {
        h.kind = Kind::kData;
        h.packet = Packet::kData;
        h.ps.set(true, (type >> m.ps_shift) & m.ps_mask);
        h.m.set(p.has(m.m_octet), (p.at(m.m_octet) & m.m_mask) != 0);
        h.data_offset = m.data_header;
    } else if (flow != Packet::kUnknown) {
        h.kind = Kind::kFlow;
        h.packet = flow;
        h.data_offset = m.data_header;
    } else {
        h.kind = Kind::kOther;
        h.packet = lookup_name(kOtherPackets, type, Packet::kUnknown);
        h.a_bit = has_a_bit(h.packet) && h.gfi.q;
        return h;
    }
    h.pr.set(p.has(m.pr_octet), (p.at(m.pr_octet) >> m.pr_shift) & m.pr_mask);
    return h;
}

}  // namespace x25
