// Frames and packets written by name: the frame part of a record line (what follows its ':')
// turned into the frame octets.
//
//   OCTETS                                   hex pairs, HH*N and "strings", as they are
//   sabm|sabme|disc [p] [addr=N]             commands
//   ua|dm [f] [addr=N]                       responses
//   frmr [f] [addr=N] [ctl=N vs=N vr=N cr w x y z]
//   i ns=N nr=N [p] [addr=N] [auto] [| PACKET]
//   rr|rnr|rej nr=N [p|f] [resp] [addr=N] [auto]
//
//   PACKET, after the '|' of an I-frame (m8 or m128 after the keyword sets the packet modulo;
//   q and d set the GFI bits, a the A bit of call set-up and clearing):
//     data lcn= ps= pr= [m] [auto] OCTETS      rr|rnr|rej lcn= pr= [auto]
//     call lcn= called= calling= [fac=LIST] [cud=HEX] OCTETS
//     call-accepted|call-connected lcn= [called= calling= fac= cud=]
//     clear lcn= [cause= [diag=]] [called= calling= fac= cud=]     clear-confirm lcn=
//     interrupt lcn= OCTETS    interrupt-confirm lcn=
//     reset lcn= [cause= [diag=]]    reset-confirm lcn=
//     restart [cause= [diag=]]       restart-confirm        diagnostic [code=] OCTETS
//     OCTETS
//   In the A-bit format each address takes called-toa= called-npi= calling-toa= calling-npi=.
//
// Any form may end in OCTETS, which follow its fields. Numbers are decimal, or hex after 0x.
// Without addr= the address follows from the side and whether the frame is a command: DTE
// commands and DCE responses carry 0x01, DCE commands and DTE responses 0x03.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/lexer.h"

namespace text {

// Facility list names, for fac=: packet-size:A/B, window:A/B, throughput:A/B (classes),
// reverse-charging, fast-select, fast-select-restricted, cug:N, and 0xHH.. for the octets of
// any facility as they are.
Bytes encode_facilities(std::string_view list);

class Encoder {
   public:
    // Which direction is the DTE: the Snd side unless told otherwise.
    void set_dte_received(bool received) { dte_received_ = received; }
    bool dte_received() const { return dte_received_; }

    // The frame octets for the frame part of a record with this direction code and these mode
    // bits. Throws Error. Whatever it returns, the `auto` numbers move on as a correct link's
    // would after that frame.
    Bytes frame(std::string_view text, unsigned direction, unsigned mode_bits);

    // Keeps the `auto` numbers in step with a frame that did not come through frame().
    void follow(const Bytes& frame, unsigned direction, unsigned mode_bits);

   private:
    struct Context;
    Bytes link_frame(const std::vector<std::string_view>& words, std::string_view packet,
                     const Context& c);
    Bytes packet(std::string_view text, const Context& c);

    bool dte_received_ = false;
    // Next N(S) of each side (0 Snd, 1 Rcv), and next P(S) of each side on each channel.
    std::array<unsigned, 2> vs_{};
    std::vector<std::array<uint8_t, 2>> ps_ = std::vector<std::array<uint8_t, 2>>(4096);
};

}  // namespace text
