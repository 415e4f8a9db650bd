// LAPB frames (ISO 7776, X.25 link level): the fields of one frame, modulo 8 or 128.
//
//   modulo 8 control octet          modulo 128 control octets (I and S frames)
//     I  N(R)(3) P  N(S)(3) 0         I  octet 1: N(S)(7) 0    octet 2: N(R)(7) P
//     S  N(R)(3) PF S S  0 1          S  octet 1: 0000 S S 0 1 octet 2: N(R)(7) PF
//     U  M M M   PF M M  1 1          U  one octet, as in modulo 8
//
// The decoder only reads: no I/O, no globals. A field the frame has no octet for is absent.
#pragma once

#include <cstddef>
#include <optional>

#include "decode/octets.h"
#include "decode/side.h"

namespace lapb {

enum class Kind { kI, kS, kU };

// The control field's codes: an I-frame has bit 0 clear; an S-frame is told by its low four
// bits, a U-frame by its control octet without the P/F bit.
namespace control {
constexpr unsigned kInfo = 0x00;
constexpr unsigned kRR = 0x01, kRNR = 0x05, kREJ = 0x09;
constexpr unsigned kSABM = 0x2F, kSABME = 0x6F, kDISC = 0x43, kDM = 0x0F, kUA = 0x63, kFRMR = 0x87;
constexpr unsigned kUnnumberedPF = 0x10;  // a U-frame's P/F bit, in every modulo
constexpr unsigned kNotInfo = 0x01;       // clear in an I-frame
constexpr unsigned kFormatMask = 0x03;    // kRR's two bits in every S-frame
constexpr unsigned kSupervisoryMask = 0x0F;
}  // namespace control

// The two addresses: commands from the DTE and responses from the DCE carry B, commands from
// the DCE and responses from the DTE carry A.
constexpr unsigned kAddressA = 0x03, kAddressB = 0x01;

// Where the sequence numbers, the P/F bit and the FRMR fields sit, by modulo. Octets count from
// the address octet; the FRMR fields from the first octet of the rejection's field.
struct Layout {
    size_t header;  // address and control field of an I-frame
    Bits ns, nr, pf;
    size_t frmr_length;
    size_t frmr_control_octets;  // the rejected control field, first octet low
    Bits vs, vr, cr;
    size_t wxyz_octet;
};

// The two layouts, a row for each part of the frame.
// clang-format off
//   I  N(R)(3) P N(S)(3) 0         S  N(R)(3) PF S S 0 1
//   FRMR  rejected control, V(R)(3) C/R V(S)(3) 0, 0000 Z Y X W
constexpr Layout kModulo8{.header = 2,
    .ns = {.octet = 1, .shift = 1, .mask = 0x07}, .nr = {.octet = 1, .shift = 5, .mask = 0x07},
    .pf = {.octet = 1, .shift = 4, .mask = 0x01}, .frmr_length = 3, .frmr_control_octets = 1,
    .vs = {.octet = 1, .shift = 1, .mask = 0x07}, .vr = {.octet = 1, .shift = 5, .mask = 0x07},
    .cr = {.octet = 1, .shift = 4, .mask = 0x01}, .wxyz_octet = 2};

//   I  N(S)(7) 0, N(R)(7) P        S  0000 S S 0 1, N(R)(7) PF
//   FRMR  rejected control (two octets), V(S)(7) 0, V(R)(7) C/R, 0000 Z Y X W
constexpr Layout kModulo128{.header = 3,
    .ns = {.octet = 1, .shift = 1, .mask = 0x7F}, .nr = {.octet = 2, .shift = 1, .mask = 0x7F},
    .pf = {.octet = 2, .shift = 0, .mask = 0x01}, .frmr_length = 5, .frmr_control_octets = 2,
    .vs = {.octet = 2, .shift = 1, .mask = 0x7F}, .vr = {.octet = 3, .shift = 1, .mask = 0x7F},
    .cr = {.octet = 3, .shift = 0, .mask = 0x01}, .wxyz_octet = 4};
// clang-format on

// The layout of a modulo, 8 or 128 (anything but 128 is 8).
constexpr const Layout& layout(unsigned modulo) {
    return modulo == 128 ? kModulo128 : kModulo8;
}

// Where an FRMR's rejection field starts in the frame.
constexpr size_t kFrmrOffset = 2;

enum class Frame { kInfo, kRR, kRNR, kREJ, kSABM, kSABME, kDISC, kDM, kUA, kFRMR, kUnknown };
constexpr size_t kFrameCount = 11;

// The frame's name, lower case and unpadded: "info", "rr", ... "frmr", "unknown".
const char* frame_name(Frame frame);

// The FRMR information field (3 octets modulo 8, 5 modulo 128); fields past the frame are
// absent.
struct Frmr {
    Field<unsigned> rejected_control;  // one octet modulo 8, two (first octet low) modulo 128
    Field<unsigned> vs, vr;
    Field<bool> cr;  // the rejected frame was a response
    Field<bool> w, x, y, z;
    bool complete = false;  // the whole field is in the frame

    bool wxyz_present() const { return w.present; }
};

struct Lapb {
    Field<unsigned> address;
    Field<unsigned> control;  // the first control octet
    Kind kind = Kind::kU;
    Frame frame = Frame::kUnknown;
    Field<unsigned> ns, nr;
    Field<bool> pf;
    Frmr frmr;  // filled for FRMR frames only
    // The information field: behind the link header of an I-frame, the rejection's field of an
    // FRMR; empty for every other frame. The offset is from the address octet.
    size_t info_offset = 0;
    size_t info_length = 0;

    // An I-frame whose information field can hold a packet header (three octets).
    bool carries_packet() const { return kind == Kind::kI && info_length >= 3; }
};

// Address and control field of an I-frame, by modulo (8 or 128).
size_t header_length(unsigned modulo);

// The modulo a record's mode bits give: bit 0 set, 128; clear, 8.
constexpr unsigned modulo_of_mode(unsigned mode_bits) {
    return (mode_bits & 1) != 0 ? 128 : 8;
}

// Decodes one frame from its address octet on; modulo is 8 or 128 (anything but 128 is 8).
Lapb decode_lapb(Octets frame, unsigned modulo);

// Command or response, by the address and the side that sent the frame: commands from the DTE
// and responses from the DCE carry 0x01, commands from the DCE and responses from the DTE carry
// 0x03. Any other address is neither (kUnknown).
enum class Role { kCommand, kResponse, kUnknown };
Role role_of(unsigned address, Side sender);

// The address a command (or a response) from the sender carries.
constexpr unsigned address_of(bool command, Side sender) {
    return command == (sender == Side::kDte) ? kAddressB : kAddressA;
}

// The side that sent a command (or a response) with the address; none for an address that is
// neither A nor B.
constexpr std::optional<Side> sender_of(unsigned address, bool command) {
    if (address != kAddressA && address != kAddressB) return std::nullopt;
    return (address == kAddressB) == command ? Side::kDte : Side::kDce;
}

// The role a frame has whatever its address: SABM, SABME, DISC and I-frames are commands, UA,
// DM and FRMR responses; an S-frame may be either, and an unknown frame is neither (kUnknown).
constexpr Role role_of_frame(Frame frame) {
    switch (frame) {
        case Frame::kInfo:
        case Frame::kSABM:
        case Frame::kSABME:
        case Frame::kDISC:
            return Role::kCommand;
        case Frame::kUA:
        case Frame::kDM:
        case Frame::kFRMR:
            return Role::kResponse;
        default:
            return Role::kUnknown;
    }
}

// "command", "response" or "unknown".
const char* role_name(Role role);

}  // namespace lapb
