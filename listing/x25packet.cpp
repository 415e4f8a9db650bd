// X.25 packet layer: the packet header behind a LAPB I-frame's link header, modulo 8 and 128.
//
//   octet 0  Q D  modulo(2)  LCN high(4)     modulo bits 01 = modulo 8, anything else 128
//   octet 1  LCN low(8)
//   octet 2  type; data packets: P(R)(3) M P(S)(3) 0   (modulo 128: P(S)(7) 0)
//   octet 3  modulo 128 data, RR, RNR, REJ: P(R)(7) M
#include "listing/x25dec.h"

const char* const PacketNameTable[18] = {
    "DATA    ", "RR      ", "RNR     ", "REJ     ", "CALL    ", "CALL C  ",
    "CLEAR   ", "CLEAR C ", "INTR    ", "INTR C  ", "RESET   ", "RESET C ",
    "RSTART  ", "RSTART C", "DIAG    ", "REGIST  ", "REGIST C", "UNKNOWN ",
};

namespace {

enum PacketName {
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

using Code = NameCode<PacketName>;

// Flow-control packets by the low five bits of the type; the upper three are P(R) in
// modulo 8 and ignored in modulo 128.
constexpr Code kFlowControl[] = {{0x01, kRR}, {0x05, kRNR}, {0x09, kREJ}};

// Every other packet by its whole type octet.
constexpr Code kOtherPackets[] = {
    {0x0B, kCall},    {0x0F, kCallC},  {0x13, kClear},   {0x17, kClearC}, {0x1B, kReset},
    {0x1F, kResetC},  {0x23, kIntr},   {0x27, kIntrC},   {0xF1, kDiag},   {0xF3, kRegist},
    {0xF7, kRegistC}, {0xFB, kRstart}, {0xFF, kRstartC},
};

enum Kind { kDataPacket, kFlowPacket, kOtherPacket };

struct Header {
    bool q, d, modulo8;
    unsigned lcn;
    unsigned type;
    Kind kind;
    PacketName name;
};

Header decode_header(Octets p) {
    Header h{};
    h.q = (p.at(0) & 0x80) != 0;
    h.d = (p.at(0) & 0x40) != 0;
    h.modulo8 = (p.at(0) & 0x30) == 0x10;
    h.lcn = (p.at(0) & 0x0F) << 8 | p.at(1);
    h.type = p.at(2);
    const PacketName flow = lookup_name(kFlowControl, h.type & 0x1F, kUnknown);
    if ((h.type & 0x01) == 0) {
        h.kind = kDataPacket;
        h.name = kData;
    } else if (flow != kUnknown) {
        h.kind = kFlowPacket;
        h.name = flow;
    } else {
        h.kind = kOtherPacket;
        h.name = lookup_name(kOtherPackets, h.type, kUnknown);
    }
    return h;
}

// P(R) of a data or flow-control packet; in modulo 128 it needs octet 3, which a three-octet
// packet does not have.
bool receive_number(Octets p, const Header& h, unsigned& pr) {
    if (h.modulo8) {
        pr = h.type >> 5;
        return true;
    }
    pr = p.at(3) >> 1;
    return p.has(3);
}

void data_packet(Line& line, Octets p, const Header& h, uint8_t color) {
    unsigned pr = 0;
    const bool has_pr = receive_number(p, h, pr);
    const unsigned ps = h.modulo8 ? (h.type >> 1) & 0x07 : h.type >> 1;
    const bool has_m = h.modulo8 || p.has(3);
    const bool m = h.modulo8 ? (h.type & 0x10) != 0 : (p.at(3) & 0x01) != 0;
    const size_t header = h.modulo8 ? 3 : 4;

    line.number(has_pr, pr);
    line.number(true, ps);
    line.text(h.q ? "Q" : " ").text(h.d ? "D" : " ");
    line.text(has_m && m ? "M " : "  ");
    const Octets data = p.from(header);
    Display_Data(line, data.data, data.size, color);
}

void flow_packet(Line& line, Octets p, const Header& h) {
    unsigned pr = 0;
    const bool has_pr = receive_number(p, h, pr);
    line.number(has_pr, pr);
}

void other_packet(Line& line, Octets p, const Header& h, uint8_t color) {
    line.spaces(8).text(h.q ? "Q" : " ").text(h.d ? "D  " : "   ");
    const Octets data = p.from(3);
    Display_Data(line, data.data, data.size, color);
}

}  // namespace

void X25Packet(Line& line, const unsigned char* time_stamp, const unsigned char* ptr,
               size_t frame_size, uint8_t color) {
    first_group(line, time_stamp, frame_size, color);

    const Octets p{ptr, frame_size};
    const Header h = decode_header(p);
    line.dec(h.lcn, 4).chars(" ", 1).text(PacketNameTable[h.name]).chars(" ", 1);

    switch (h.kind) {
        case kDataPacket:
            data_packet(line, p, h, color);
            break;
        case kFlowPacket:
            flow_packet(line, p, h);
            break;
        case kOtherPacket:
            other_packet(line, p, h, color);
            break;
    }
}
