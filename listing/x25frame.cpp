// Mode 1 entries: a LAPB frame's fields in the listing's columns, from the frame decoder.
#include "decode/lapb.h"
#include "listing/x25dec.h"

// The decoder's names, padded to the name column, indexed by lapb::Frame.
const char* const FrameNameTable[11] = {
    "info   ", "rr     ", "rnr    ", "rej    ", "sabm   ", "sabme  ",
    "disc   ", "dm     ", "ua     ", "frmr   ", "unknown",
};

namespace {

void address_and_name(Line& line, const lapb::Lapb& d) {
    if (d.address.present) {
        line.dec02(d.address.value);
    } else {
        line.spaces(2);
    }
    line.chars(" ", 1).text(FrameNameTable[static_cast<size_t>(d.frame)]).chars(" ", 1);
}

}  // namespace

void X25Frame(Line& line, const unsigned char* time_stamp, const unsigned char* ptr,
              size_t frame_size, uint8_t color) {
    first_group(line, time_stamp, frame_size, color);

    const Octets f{ptr, frame_size};
    const lapb::Lapb d = lapb::decode_lapb(f, record_modulo());
    address_and_name(line, d);
    // A P/F bit the frame has no octet for counts as clear.
    const bool pf = d.pf.present && d.pf.value;

    if (d.kind == lapb::Kind::kI) {
        line.number(d.nr.present, d.nr.value);
        line.number(d.ns.present, d.ns.value);
        line.text(pf ? "1 " : "  ");
        const Octets info = f.from(d.info_offset);
        Display_Data(line, info.data, info.size, color);
        return;
    }
    if (d.frame == lapb::Frame::kFRMR) {
        // The rejection's information field, in the data column.
        line.spaces(10);
        const Octets info = f.from(d.info_offset).first(d.info_length);
        for (size_t i = 0; i < info.size; ++i)
            line.hex02(info.at(i));
        return;
    }
    line.number(d.nr.present, d.nr.value);
    line.spaces(4);  // S- and U-frames carry no N(S)
    if (pf) line.chars("1 ", 2);
}
