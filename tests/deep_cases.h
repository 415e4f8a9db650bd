// Small X.25 packets and every field the deep decoder gives for each, as the deep decoder's
// table test prints them; fuzz_deep's seeds are the same packets.
#pragma once

#include "decode/side.h"

namespace deep_cases {

struct Case {
    Side side;
    const char* packet;
    const char* fields;
};

inline constexpr Case kCases[] = {
    // Call set-up, basic format: calling length high nibble, called low; digits called first.
    {Side::kDte, "10 01 0B 55 12 34 51 23 45 06 42 07 07 43 02 02 01 00 00 00 41",
     "CALL REQUEST called=12345 calling=12345 fac6[42B packet size=from called 128 octets, from "
     "calling 128 octets; 43B window size=from called 2, from calling 2; ] ud@16+5 "
     "pid=01(X.29 PAD,CCITT)"},
    {Side::kDce, "10 01 0B 34 12 34 56 70 00", "INCOMING CALL called=1234 calling=567 fac0[]"},
    // A bit set: two length octets in semi-octets, TOA and NPI ahead of the digits.
    {Side::kDte, "90 01 0B 06 05 31 23 45 11 98 70 00",
     "CALL REQUEST called=2345/toa3/npi1 calling=987/toa1/npi1 fac0[]"},
    // Every class, both markers, a network's own code, a DTE facility and the NUI.
    {Side::kDte,
     "10 01 0B 00 22 01 C1 02 AA 03 12 49 01 F4 44 23 42 00 00 42 01 02 00 0F CA 04 00 64 01 F4 "
     "80 01 02 03 C6 03 41 42 43",
     "CALL REQUEST called= calling= fac34[01A reverse charging and fast select=reverse charging, "
     "fast select with restriction on response; 02A throughput class=from called 9600 bit/s, "
     "from calling 9600 bit/s; 03A closed user group selection=CUG 12; 49B transit delay "
     "selection and indication=500 ms; 44B RPOA selection=DNIC 2342; 00A marker=calling "
     "network; 42B ?=0102; 00A marker=CCITT-specified DTE facilities; CAD end-to-end transit "
     "delay=cumulative 100 ms, requested 500 ms; 80C ?=010203; C6D NUI selection=3 octets; ]"},
    // Values a facility defines no meaning for, and codes no table has.
    {Side::kDte, "10 01 0B 00 0B 02 ED 42 03 0D 43 00 05 4F 01 02",
     "CALL REQUEST called= calling= fac11[02A throughput class=from called class 14, from "
     "calling 64000 bit/s; 42B packet size=from called reserved value 3, from calling reserved "
     "value 13; 43B window size=from called reserved value 0, from calling 5; 4FB ?=0102; ]"},
    {Side::kDte, "10 01 0B 00 0C 08 07 04 01 0B 00 C3 04 01 03 12 30 D2 02 05 FF",
     "CALL REQUEST called= calling= fac12[08A called line address modified notification=call "
     "distribution within a hunt group; 04A charging information request=requested; 0BA "
     "expedited data negotiation=no use; C3D call redirection or deflection notification=call "
     "redirection, originally called DTE busy, address 123; ] ud@17+4 pid=D2(?,DTE-DTE)"},
    // A facility field that runs past the packet, and a facility past the end of its field.
    {Side::kDte, "10 01 0B 00 06 42 08 08 43",
     "CALL REQUEST called= calling= fac6[42B packet size=from called 256 octets, from calling "
     "256 octets; 43B window size=(cut short); ]!cut CUT"},
    {Side::kDte, "10 01 0B 00 03 C3 05 01 C1",
     "CALL REQUEST called= calling= fac3[C3D call redirection or deflection notification=01 "
     "(cut short); ] ud@8+1 pid=C1(?,DTE-DTE)"},
    {Side::kDte, "10 01 0B 00 01 C6",
     "CALL REQUEST called= calling= fac1[C6D NUI selection=0 "
     "octets (cut short); ]"},
    {Side::kDte, "10 01 0B 55 12 34", "CALL REQUEST called=1234!cut calling=!cut CUT"},
    // 0xFF extends a code: the octet after it is the code, and its class rules.
    {Side::kDte, "10 01 0B 00 08 FF 42 07 07 FF FF 01 05",
     "CALL REQUEST called= calling= fac8[FF 42B ?=0707; FF FF 01A ?=05; ]"},
    {Side::kDte, "10 01 0B 00 02 FF FF",
     "CALL REQUEST called= calling= fac2[FF FF FFD ?=(cut short); ]"},
    {Side::kDte, "10 01 0F", "CALL ACCEPTED"},
    {Side::kDce, "10 01 0F 00 00", "CALL CONNECTED called= calling= fac0[]"},
    // Causes: by table, bit 8 kept beside "DTE originated", the gateway codes.
    {Side::kDce, "10 01 13 13 42",
     "CLEAR INDICATION cause=13(local procedure error) diag=66(facility parameter not allowed)"},
    {Side::kDce, "10 01 13 81 00",
     "CLEAR INDICATION cause=81(DTE originated) dte low=01(number busy) diag=0(no additional "
     "information)"},
    {Side::kDce, "10 01 13 C1 7A",
     "CLEAR INDICATION cause=C1(DTE originated) dte low=41(gateway-detected procedure error) "
     "diag=122(maintenance action)"},
    {Side::kDte, "10 01 13 00 F4",
     "CLEAR REQUEST cause=00(DTE originated) dte diag=244(connection rejection, reason "
     "unspecified, transient condition)"},
    {Side::kDce, "10 01 13 0F 0F", "CLEAR INDICATION cause=0F(?) diag=15(?)"},
    {Side::kDte, "10 01 13 00 00 04 12 34 02 08 07 FF",
     "CLEAR REQUEST cause=00(DTE originated) dte diag=0(no additional information) called=1234 "
     "calling= fac2[08A called line address modified notification=call distribution within a "
     "hunt group; ] ud@11+1"},
    {Side::kDte, "10 01 13", "CLEAR REQUEST CUT"},
    {Side::kDce, "10 01 13 05", "CLEAR INDICATION cause=05(network congestion)"},
    {Side::kDce, "10 01 17", "CLEAR C"},
    {Side::kDce, "10 01 1B 07 00",
     "RESET INDICATION cause=07(network congestion) diag=0(no additional information)"},
    {Side::kDte, "10 01 1B 85 01",
     "RESET REQUEST cause=85(DTE originated) dte low=05(local procedure error) diag=1(invalid "
     "P(S))"},
    {Side::kDce, "10 00 FB 80 00",
     "RESTART INDICATION cause=80(DTE restarting) dte diag=0(no additional information)"},
    {Side::kDce, "10 00 FB 07", "RESTART INDICATION cause=07(network operational)"},
    {Side::kDce, "10 00 FF", "RSTART C"},
    // Other packets.
    {Side::kDce, "10 00 F1 26 10 01 0B", "DIAG diag=38(packet too short) ud@4+3"},
    {Side::kDce, "10 00 F1", "DIAG CUT"},
    {Side::kDte, "10 01 23 FF", "INTR ud@3+1"},
    {Side::kDte, "10 00 F3 00 04 42 07 07 00", "REGIST called= calling= reg=4"},
    {Side::kDce, "10 00 F7 7F 00 00 00",
     "REGIST C cause=7F(registration/cancellation confirmed) diag=0(no additional information) "
     "called= calling= reg=0"},
    {Side::kDce, "10 00 F7 7F 00 00 05 42",
     "REGIST C cause=7F(registration/cancellation "
     "confirmed) diag=0(no additional information) "
     "called= calling= reg=5 CUT"},
    {Side::kDte, "10 01 F5 00 12 02 00 01 02 00 02 02 03 07 08 53 30 53 31",
     "UNKNOWN pvc v0 st=18(connected) lcn=1/2 win=2/3 size=2^7/2^8 names=S0/S1"},
    {Side::kDte, "10 01 F5 00 12 02 00 01 02 00 02 02 03 07 08 53",
     "UNKNOWN pvc v0 st=18(connected) lcn=1/2 win=2/3 size=2^7/2^8 names=S/ CUT"},
    {Side::kDte, "10 01 00 41 42", "DATA"},
    {Side::kDce, "10 01 21", "RR"},
};

}  // namespace deep_cases
