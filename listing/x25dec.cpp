// The column header and the per-record dispatch by decode mode, with the raw entry.
#include "listing/x25dec.h"

#include "decode/lapb.h"
#include "decode/octets.h"

uint8_t f_modulo = 0;

namespace {

// Packet mode lists only LAPB I-frames that can hold a three-octet packet header behind the
// link header.
bool packet_entry(Line& line, Octets frame, const unsigned char* time_stamp, uint8_t color) {
    const lapb::Lapb link = lapb::decode_lapb(frame, record_modulo());
    if (!link.carries_packet()) return false;
    const Octets packet = frame.from(link.info_offset);
    X25Packet(line, time_stamp, packet.data, packet.size, color);
    return true;
}

void raw_entry(Line& line, Octets frame, const unsigned char* time_stamp, uint8_t color) {
    first_group(line, time_stamp, frame.size, color).spaces(kDataColumn[0] - kFirstGroupLength);
    Display_Data(line, frame.data, frame.size, color);
}

}  // namespace

void disp_header(int mode) {
    if (mode < 0 || mode > 2) return;  // the option parser accepts no other mode
    Line().text(mess_table[kHeaderRaw + mode]).write_line();
}

void X25Worker(const unsigned char* buffer, size_t frame_size, const unsigned char* time_stamp,
               unsigned direction, unsigned mode_flag) {
    const uint8_t color = direction == 1 ? kColorRcv : kColorSnd;
    f_modulo = mode_flag & 1;
    const Octets frame{buffer, frame_size};

    // The entry is built in one line, which gets its line end here and goes out in one write;
    // only data that wrap write their full lines before it.
    Line entry;
    switch (decode_mode) {
        case 0:
            raw_entry(entry, frame, time_stamp, color);
            break;
        case 1:
            X25Frame(entry, time_stamp, buffer, frame_size, color);
            break;
        case 2:
            if (!packet_entry(entry, frame, time_stamp, color)) return;
            break;
        default:
            return;
    }
    entry.write_line();
}
