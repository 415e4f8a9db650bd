// LAPB frames (X.25 link level), basic (modulo 8) and extended (modulo 128) control fields.
//
//   modulo 8 control octet          modulo 128 control octets (I and S frames)
//     I  N(R)(3) P  N(S)(3) 0         I  octet 1: N(S)(7) 0    octet 2: N(R)(7) P
//     S  N(R)(3) PF S S  0 1          S  octet 1: 0000 S S 0 1 octet 2: N(R)(7) PF
//     U  M M M   PF M M  1 1          U  one octet, as in modulo 8
#include "listing/x25dec.h"

const char* const FrameNameTable[11] = {
    "info   ", "rr     ", "rnr    ", "rej    ", "sabm   ", "sabme  ",
    "disc   ", "dm     ", "ua     ", "frmr   ", "unknown",
};

namespace {

enum FrameName { kInfo, kRR, kRNR, kREJ, kSABM, kSABME, kDISC, kDM, kUA, kFRMR, kUnknown };

using Code = NameCode<FrameName>;

// S-frames by their low four bits, U-frames by the control octet without its P/F bit.
constexpr Code kSupervisory[] = {{0x01, kRR}, {0x05, kRNR}, {0x09, kREJ}};
constexpr Code kUnnumbered[] = {{0x2F, kSABM}, {0x6F, kSABME}, {0x43, kDISC},
                                {0x0F, kDM},   {0x63, kUA},    {0x87, kFRMR}};

// Where the sequence numbers and the P/F bit of I- and S-frames sit, by modulo.
struct Layout {
    size_t header;     // address and control field of an I-frame
    size_t frmr_info;  // octets of the FRMR information field
    size_t ns_octet;
    unsigned ns_shift, ns_mask;
    size_t nr_octet;
    unsigned nr_shift, nr_mask;
    size_t pf_octet;
    unsigned pf_mask;
};

constexpr Layout kLayout[2] = {
    {2, 3, 1, 1, 0x07, 1, 5, 0x07, 1, 0x10},  // modulo 8
    {3, 5, 1, 1, 0x7F, 2, 1, 0x7F, 2, 0x01},  // modulo 128
};

constexpr unsigned kUnnumberedPF = 0x10;

enum Kind { kIFrame, kSFrame, kUFrame };

// The decoded fields of one frame; a number the frame has no octet for is marked absent, and
// a P/F bit it has no octet for counts as clear.
struct Fields {
    FrameName name = kUnknown;
    Kind kind = kUFrame;
    bool has_nr = false, has_ns = false, pf = false;
    unsigned nr = 0, ns = 0;
};

Fields classify(Octets f, const Layout& m) {
    Fields d;
    if (!f.has(1)) return d;  // no control octet: an unknown frame with no fields
    const unsigned control = f.at(1);

    if ((control & 0x01) == 0) {
        d.kind = kIFrame;
        d.name = kInfo;
        d.has_ns = f.has(m.ns_octet);
        d.ns = (f.at(m.ns_octet) >> m.ns_shift) & m.ns_mask;
    } else if ((control & 0x03) == 0x01) {
        d.kind = kSFrame;
        d.name = lookup_name(kSupervisory, control & 0x0F, kUnknown);
    } else {
        d.name = lookup_name(kUnnumbered, control & ~kUnnumberedPF & 0xFF, kUnknown);
        d.pf = (control & kUnnumberedPF) != 0;
        return d;
    }
    d.has_nr = f.has(m.nr_octet);
    d.nr = (f.at(m.nr_octet) >> m.nr_shift) & m.nr_mask;
    d.pf = f.has(m.pf_octet) && (f.at(m.pf_octet) & m.pf_mask) != 0;
    return d;
}

void address_and_name(Line& line, Octets f, FrameName name) {
    if (f.has(0)) {
        line.dec02(f.at(0));
    } else {
        line.spaces(2);
    }
    line.chars(" ", 1).text(FrameNameTable[name]).chars(" ", 1);
}

}  // namespace

void X25Frame(Line& line, const unsigned char* time_stamp, const unsigned char* ptr,
              size_t frame_size, uint8_t color) {
    first_group(line, time_stamp, frame_size, color);

    const Octets f{ptr, frame_size};
    const Layout& m = kLayout[f_modulo == 0 ? 0 : 1];
    const Fields d = classify(f, m);
    address_and_name(line, f, d.name);

    if (d.kind == kIFrame) {
        line.number(d.has_nr, d.nr);
        line.number(d.has_ns, d.ns);
        line.text(d.pf ? "1 " : "  ");
        const Octets info = f.from(m.header);
        Display_Data(line, info.data, info.size, color);
        return;
    }
    if (d.name == kFRMR) {
        // The rejection's information field, in the data column.
        line.spaces(10);
        for (size_t i = 2; i < 2 + m.frmr_info && f.has(i); ++i)
            line.hex02(f.at(i));
        return;
    }
    line.number(d.has_nr, d.nr);
    line.spaces(4);  // S- and U-frames carry no N(S)
    if (d.pf) line.chars("1 ", 2);
}
