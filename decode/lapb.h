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

#include "decode/octets.h"
#include "decode/side.h"

namespace lapb {

enum class Kind { kI, kS, kU };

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

// "command", "response" or "unknown".
const char* role_name(Role role);

}  // namespace lapb
