// LAPB frame decoder: one classify step, with the modulo as data.
#include "decode/lapb.h"

namespace lapb {

namespace {

constexpr const char* kNames[kFrameCount] = {
    "info", "rr", "rnr", "rej", "sabm", "sabme", "disc", "dm", "ua", "frmr", "unknown",
};

using Code = NameCode<Frame>;

// S-frames by their low four bits, U-frames by the control octet without its P/F bit.
constexpr Code kSupervisory[] = {{0x01, Frame::kRR}, {0x05, Frame::kRNR}, {0x09, Frame::kREJ}};
constexpr Code kUnnumbered[] = {{0x2F, Frame::kSABM}, {0x6F, Frame::kSABME}, {0x43, Frame::kDISC},
                                {0x0F, Frame::kDM},   {0x63, Frame::kUA},    {0x87, Frame::kFRMR}};

constexpr unsigned kUnnumberedPF = 0x10;

// Where the sequence numbers, the P/F bit and the FRMR fields sit, by modulo.
struct Layout {
    size_t header;  // address and control field of an I-frame
    size_t ns_octet;
    unsigned ns_shift, ns_mask;
    size_t nr_octet;
    unsigned nr_shift, nr_mask;
    size_t pf_octet;
    unsigned pf_mask;
    // FRMR information field, counted from its first octet (frame octet 2).
    size_t frmr_length;
    size_t frmr_control_octets;
    size_t vs_octet;
    unsigned vs_shift, vs_mask;
    size_t vr_octet;
    unsigned vr_shift, vr_mask;
    size_t cr_octet;
    unsigned cr_mask;
    size_t wxyz_octet;
};

constexpr Layout kLayout[2] = {
    {2, 1, 1, 0x07, 1, 5, 0x07, 1, 0x10, 3, 1, 1, 1, 0x07, 1, 5, 0x07, 1, 0x10, 2},  // modulo 8
    {3, 1, 1, 0x7F, 2, 1, 0x7F, 2, 0x01, 5, 2, 2, 1, 0x7F, 3, 1, 0x7F, 3, 0x01, 4},  // modulo 128
};

constexpr size_t kFrmrOffset = 2;

const Layout& layout(unsigned modulo) {
    return kLayout[modulo == 128 ? 1 : 0];
}

Frmr decode_frmr(Octets info, const Layout& m) {
    Frmr r;
    const unsigned control = info.at(0) | (m.frmr_control_octets == 2 ? info.at(1) << 8 : 0);
    r.rejected_control.set(info.has(m.frmr_control_octets - 1), control);
    r.vs.set(info.has(m.vs_octet), (info.at(m.vs_octet) >> m.vs_shift) & m.vs_mask);
    r.vr.set(info.has(m.vr_octet), (info.at(m.vr_octet) >> m.vr_shift) & m.vr_mask);
    r.cr.set(info.has(m.cr_octet), (info.at(m.cr_octet) & m.cr_mask) != 0);
    const bool has_wxyz = info.has(m.wxyz_octet);
    const unsigned wxyz = info.at(m.wxyz_octet);
    r.w.set(has_wxyz, (wxyz & 0x01) != 0);
    r.x.set(has_wxyz, (wxyz & 0x02) != 0);
    r.y.set(has_wxyz, (wxyz & 0x04) != 0);
    r.z.set(has_wxyz, (wxyz & 0x08) != 0);
    r.complete = info.size >= m.frmr_length;
    return r;
}

void numbered(Lapb& d, Octets f, const Layout& m) {
    d.nr.set(f.has(m.nr_octet), (f.at(m.nr_octet) >> m.nr_shift) & m.nr_mask);
    d.pf.set(f.has(m.pf_octet), (f.at(m.pf_octet) & m.pf_mask) != 0);
}

}  // namespace

const char* frame_name(Frame frame) {
    const size_t i = static_cast<size_t>(frame);
    return i < kFrameCount ? kNames[i] : kNames[static_cast<size_t>(Frame::kUnknown)];
}

Role role_of(unsigned address, Side sender) {
    constexpr unsigned kAddressA = 0x03, kAddressB = 0x01;
    if (address == kAddressB) return sender == Side::kDte ? Role::kCommand : Role::kResponse;
    if (address == kAddressA) return sender == Side::kDce ? Role::kCommand : Role::kResponse;
    return Role::kUnknown;
}

const char* role_name(Role role) {
    switch (role) {
        case Role::kCommand:
            return "command";
        case Role::kResponse:
            return "response";
        case Role::kUnknown:
            break;
    }
    return "unknown";
}

size_t header_length(unsigned modulo) {
    return layout(modulo).header;
}

Lapb decode_lapb(Octets f, unsigned modulo) {
    Lapb d;
    d.address.set(f.has(0), f.at(0));
    if (!f.has(1)) return d;  // no control octet: an unknown frame with no fields
    const unsigned control = f.at(1);
    d.control.set(true, control);
    const Layout& m = layout(modulo);

    if ((control & 0x01) == 0) {
        d.kind = Kind::kI;
        d.frame = Frame::kInfo;
        d.ns.set(f.has(m.ns_octet), (f.at(m.ns_octet) >> m.ns_shift) & m.ns_mask);
        numbered(d, f, m);
        const Octets info = f.from(m.header);
        d.info_offset = m.header;
        d.info_length = info.size;
    } else if ((control & 0x03) == 0x01) {
        d.kind = Kind::kS;
        d.frame = lookup_name(kSupervisory, control & 0x0F, Frame::kUnknown);
        numbered(d, f, m);
    } else {
        d.kind = Kind::kU;
        d.frame = lookup_name(kUnnumbered, control & ~kUnnumberedPF & 0xFF, Frame::kUnknown);
        d.pf.set(true, (control & kUnnumberedPF) != 0);
        if (d.frame == Frame::kFRMR) {
            const Octets info = f.from(kFrmrOffset).first(m.frmr_length);
            d.frmr = decode_frmr(info, m);
            d.info_offset = kFrmrOffset;
            d.info_length = info.size;
        }
    }
    return d;
}

}  // namespace lapb
