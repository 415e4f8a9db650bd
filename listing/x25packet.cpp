// Mode 2 entries: an X.25 packet's header fields in the listing's columns, from the packet
// decoder.
#include "decode/x25.h"
#include "listing/x25dec.h"

// The decoder's names, padded to the packet column, indexed by x25::Packet.
const char* const PacketNameTable[18] = {
    "DATA    ", "RR      ", "RNR     ", "REJ     ", "CALL    ", "CALL C  ",
    "CLEAR   ", "CLEAR C ", "INTR    ", "INTR C  ", "RESET   ", "RESET C ",
    "RSTART  ", "RSTART C", "DIAG    ", "REGIST  ", "REGIST C", "UNKNOWN ",
};

namespace {

void data_packet(Line& line, Octets p, const x25::X25& h, uint8_t color) {
    line.number(h.pr.present, h.pr.value);
    line.number(h.ps.present, h.ps.value);
    line.text(h.gfi.q ? "Q" : " ").text(h.gfi.d ? "D" : " ");
    line.text(h.m.present && h.m.value ? "M " : "  ");
    const Octets data = p.from(h.data_offset);
    Display_Data(line, data.data, data.size, color);
}

void flow_packet(Line& line, const x25::X25& h) {
    line.number(h.pr.present, h.pr.value);
}

// Every other packet shows its GFI's top two bits in the Q and D columns, and what follows
// the type octet as data.
void other_packet(Line& line, Octets p, const x25::X25& h, uint8_t color) {
    line.spaces(8).text(h.gfi.q ? "Q" : " ").text(h.gfi.d ? "D  " : "   ");
    const Octets data = p.from(h.data_offset);
    Display_Data(line, data.data, data.size, color);
}

}  // namespace

void X25Packet(Line& line, const unsigned char* time_stamp, const unsigned char* ptr,
               size_t frame_size, uint8_t color) {
    first_group(line, time_stamp, frame_size, color);

    const Octets p{ptr, frame_size};
    const x25::X25 h = x25::decode_x25(p);
    line.dec(h.lcn.value, 4).chars(" ", 1);
    line.text(PacketNameTable[static_cast<size_t>(h.packet)]).chars(" ", 1);

    switch (h.kind) {
        case x25::Kind::kData:
            data_packet(line, p, h, color);
            break;
        case x25::Kind::kFlow:
            flow_packet(line, h);
            break;
        case x25::Kind::kOther:
            other_packet(line, p, h, color);
            break;
    }
}
