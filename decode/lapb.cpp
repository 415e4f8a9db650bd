// LAPB frame decoder: one classify step, with the modulo as data.
#include "decode/lapb.h"

#include "trace/names.h"

namespace lapb {

namespace {

// Indexed by the value of Frame, so the order must stay that of the enum.
constexpr const char* kNames[kFrameCount] = {
    "info", "rr", "rnr", "rej", "sabm", "sabme", "disc", "dm", "ua", "frmr", "unknown",
};

using Code = NameCode<Frame>;

// S-frames by their low four bits, U-frames by the control octet without its P/F bit.
constexpr Code kSupervisory[] = {
    {control::kRR, Frame::kRR}, {control::kRNR, Frame::kRNR}, {control::kREJ, Frame::kREJ}};
// The keys have the P/F bit clear; a code listed with it set would never match.
constexpr Code kUnnumbered[] = {{control::kSABM, Frame::kSABM}, {control::kSABME, Frame::kSABME},
                                {control::kDISC, Frame::kDISC}, {control::kDM, Frame::kDM},
                                {control::kUA, Frame::kUA},     {control::kFRMR, Frame::kFRMR}};

// info starts at the rejection's first octet. Octets past the end read as 0 and set() marks their
// fields absent, so a short field still yields its leading parts.
Frmr decode_frmr(Octets info, const Layout& m) {
    Frmr r;
    // Modulo 128 joins two octets, the first one low: 0x02 and 0x04 give 0x0402.
    const unsigned rejected = info.at(0) | (m.frmr_control_octets == 2 ? info.at(1) << 8 : 0);
    r.rejected_control.set(info.has(m.frmr_control_octets - 1), rejected);
    r.vs.set(m.vs.in(info), m.vs.of(info));
    r.vr.set(m.vr.in(info), m.vr.of(info));
    r.cr.set(m.cr.in(info), m.cr.of(info) != 0);
    const bool has_wxyz = info.has(m.wxyz_octet);
    const unsigned wxyz = info.at(m.wxyz_octet);
    r.w.set(has_wxyz, (wxyz & 0x01) != 0);
    r.x.set(has_wxyz, (wxyz & 0x02) != 0);
    r.y.set(has_wxyz, (wxyz & 0x04) != 0);
    r.z.set(has_wxyz, (wxyz & 0x08) != 0);
    // decode_by has already cut info to frmr_length, so this holds only for exactly that size.
    r.complete = info.size >= m.frmr_length;
    return r;
}

void numbered(Lapb& d, Octets f, const Layout& m) {
    d.nr.set(m.nr.in(f), m.nr.of(f));
    d.pf.set(m.pf.in(f), m.pf.of(f) != 0);
}

// The decoder of one layout: its offsets and masks are constants in the code, and only its own
// fields are worked out.
template <const Layout& m>
Lapb decode_by(Octets f) {
    Lapb d;
    d.address.set(f.has(0), f.at(0));
    if (!f.has(1)) return d;  // no control octet: an unknown frame with no fields
    const unsigned octet = f.at(1);
    d.control.set(true, octet);

    // Bit 0 is tested first because it alone marks an I-frame; in modulo 8 and 128 the bits above
    // it can take any value there.
    if ((octet & control::kNotInfo) == 0) {
        d.kind = Kind::kI;
        d.frame = Frame::kInfo;
        d.ns.set(m.ns.in(f), m.ns.of(f));
        numbered(d, f, m);
        // Empty when the frame ends within its header; info_offset may then lie past the frame's
        // end.
        const Octets info = f.from(m.header);
        d.info_offset = m.header;
        d.info_length = info.size;
    } else if ((octet & control::kFormatMask) == control::kRR) {
        d.kind = Kind::kS;
        // The mask drops modulo 8's N(R) and P/F: 0x51 becomes 0x01, an rr. The code 0x0D has no
        // row and stays unknown, still of kind kS.
        d.frame = lookup_name(kSupervisory, octet & control::kSupervisoryMask, Frame::kUnknown);
        numbered(d, f, m);
    } else {
        d.kind = Kind::kU;
        // 0x3F, a SABM with P set, becomes 0x2F and is found.
        d.frame = lookup_name(kUnnumbered, octet & ~control::kUnnumberedPF & 0xFF, Frame::kUnknown);
        // Taken from the first control octet, not through m.pf, which in modulo 128 points at an
        // octet U-frames do not have.
        d.pf.set(true, (octet & control::kUnnumberedPF) != 0);
        if (d.frame == Frame::kFRMR) {
            // Octets beyond the rejection's field are left out of info_length.
            const Octets info = f.from(kFrmrOffset).first(m.frmr_length);
            d.frmr = decode_frmr(info, m);
            d.info_offset = kFrmrOffset;
            d.info_length = info.size;
        }
    }
    return d;
}

}  // namespace

const char* frame_name(Frame frame) {
    const size_t i = static_cast<size_t>(frame);
    // A value outside the enum gets the name "unknown" rather than reading past the table.
    return i < kFrameCount ? kNames[i] : kNames[static_cast<size_t>(Frame::kUnknown)];
}

// From the DCE a command carries 0x03, so 0x01 from that side is a response.
Role role_of(unsigned address, Side sender) {
    if (address != kAddressA && address != kAddressB) return Role::kUnknown;
    return address == address_of(true, sender) ? Role::kCommand : Role::kResponse;
}

constexpr auto kRoleNames = names::table<Role>({"command", "response", "unknown"});

const char* role_name(Role role) {
    return kRoleNames[role];
}

size_t header_length(unsigned modulo) {
    return layout(modulo).header;
}

Lapb decode_lapb(Octets f, unsigned modulo) {
    // The modulo is chosen once here, and each layout has its own instance of decode_by.
    return modulo == 128 ? decode_by<kModulo128>(f) : decode_by<kModulo8>(f);
}

}  // namespace lapb
