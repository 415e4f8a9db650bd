// The deep X.25 decoder on its own: small packets and what each field decodes to, the name each
// side gives a packet, LAPB command and response by side, and every prefix of every case from a
// heap copy of exactly its size, so that the sanitizer build sees any read past the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode/lapb.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"

namespace {

using namespace x25;

std::vector<unsigned char> hex(const char* text) {
    std::vector<unsigned char> out;
    unsigned v = 0;
    int n = 0;
    while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
        out.push_back(static_cast<unsigned char>(v));
        text += n;
    }
    return out;
}

std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

std::string named(const char* name) {
    return name != nullptr ? name : "?";
}

std::string address(const Address& a) {
    if (!a.length.present) return "-";
    std::string s = a.digits.text();
    if (a.toa.present) s += "/toa" + std::to_string(a.toa.value);
    if (a.npi.present) s += "/npi" + std::to_string(a.npi.value);
    return s + (a.cut_short ? "!cut" : "");
}

std::string facilities(Octets p, const Facilities& fs) {
    std::string s = " fac" + std::to_string(fs.length.value) + "[";
    FacilityWalk walk(p, fs);
    Facility f;
    while (walk.next(f)) {
        s += hex2(f.code) + f.klass + " " + named(f.name) + "=" + facility_value(p, f) + "; ";
    }
    return s + "]" + (fs.cut_short ? "!cut" : "");
}

// Every field the deep decoder gives, as one line.
std::string deep(Octets p, Side side) {
    const X25 h = decode_x25(p);
    const Detail d = decode_detail(p, h);
    std::string s = side_name(h, side);
    const Cause& c = d.cause;
    if (c.code.present) {
        s += " cause=" + hex2(c.code.value) + "(" + named(c.name) + ")";
        if (c.dte_originated) s += " dte";
        if (c.low_name != nullptr) s += " low=" + hex2(c.low_bits) + "(" + c.low_name + ")";
    }
    if (d.diagnostic.present)
        s += " diag=" + std::to_string(d.diagnostic.value) + "(" +
             named(diagnostic_name(d.diagnostic.value)) + ")";
    if (d.addresses.present)
        s += " called=" + address(d.addresses.called) + " calling=" + address(d.addresses.calling);
    if (d.facilities.length.present) s += facilities(p, d.facilities);
    if (d.registration.length.present) s += " reg=" + std::to_string(d.registration.length.value);
    if (d.user_data.present())
        s += " ud@" + std::to_string(d.user_data.offset) + "+" + std::to_string(d.user_data.length);
    if (d.protocol.id.present)
        s += " pid=" + hex2(d.protocol.id.value) + "(" + named(d.protocol.name) + "," +
             d.protocol.use_class_name + ")";
    if (d.pvc.present) {
        const PvcSetup& v = d.pvc;
        auto f = [](const Field<unsigned>& x) { return x.present ? std::to_string(x.value) : "-"; };
        const Octets a = v.initiator_name.in(p), b = v.responder_name.in(p);
        s += " pvc v" + f(v.version) + " st=" + f(v.status) + "(" + named(v.status_name) + ")" +
             " lcn=" + f(v.initiator_lcn) + "/" + f(v.responder_lcn) + " win=" + f(v.in_window) +
             "/" + f(v.out_window) + " size=2^" + f(v.in_packet_size_log2) + "/2^" +
             f(v.out_packet_size_log2) +
             " names=" + std::string(reinterpret_cast<const char*>(a.data), a.size) + "/" +
             std::string(reinterpret_cast<const char*>(b.data), b.size);
    }
    return s + (d.cut_short ? " CUT" : "");
}

struct Case {
    Side side;
    const char* packet;
    const char* fields;
};

const Case kCases[] = {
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
     "expedited data negotiation=no use; C3D call redirection or deflection notification=called "
     "DTE busy, address 123; ] ud@17+4 pid=D2(?,DTE-DTE)"},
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

TEST(DeepDecode, FieldsOfEachPacket) {
    for (const Case& c : kCases) {
        const auto p = hex(c.packet);
        SCOPED_TRACE(c.packet);
        EXPECT_EQ(deep(Octets{p.data(), p.size()}, c.side), c.fields);
    }
}

TEST(DeepDecode, NamesBySideAndTheListingsNamesForTheRest) {
    const struct {
        const char* packet;
        const char* dte;
        const char* dce;
    } cases[] = {
        {"10 01 0B", "CALL REQUEST", "INCOMING CALL"},
        {"10 01 0F", "CALL ACCEPTED", "CALL CONNECTED"},
        {"10 01 13", "CLEAR REQUEST", "CLEAR INDICATION"},
        {"10 01 1B", "RESET REQUEST", "RESET INDICATION"},
        {"10 00 FB", "RESTART REQUEST", "RESTART INDICATION"},
        {"10 01 17", "CLEAR C", "CLEAR C"},
        {"10 01 27", "INTR C", "INTR C"},
        {"10 00 F7", "REGIST C", "REGIST C"},
        {"10 01 03", "UNKNOWN", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        const auto p = hex(c.packet);
        const X25 h = decode_x25(Octets{p.data(), p.size()});
        EXPECT_STREQ(side_name(h, Side::kDte), c.dte) << c.packet;
        EXPECT_STREQ(side_name(h, Side::kDce), c.dce) << c.packet;
    }
}

TEST(DeepDecode, TwoWayValuesAreAbsentWhereTheFacilityDefinesNone) {
    // Packet size 2^7 and a reserved 2^13; window 0 (none) and 127.
    const auto p = hex("10 01 0B 00 06 42 07 0D 43 00 7F");
    const Octets o{p.data(), p.size()};
    const Detail d = decode_detail(o, decode_x25(o));
    FacilityWalk walk(o, d.facilities);
    Facility f;
    ASSERT_TRUE(walk.next(f));
    TwoWay t = two_way_value(o, f);
    EXPECT_TRUE(t.from_called.present);
    EXPECT_EQ(t.from_called.value, 128u);
    EXPECT_FALSE(t.from_calling.present);
    ASSERT_TRUE(walk.next(f));
    t = two_way_value(o, f);
    EXPECT_FALSE(t.from_called.present);
    EXPECT_TRUE(t.from_calling.present);
    EXPECT_EQ(t.from_calling.value, 127u);
    EXPECT_FALSE(walk.next(f));
}

TEST(DeepDecode, TheNuiIsShownOnlyWhenAsked) {
    const auto p = hex("10 01 0B 00 05 C6 03 41 42 43");
    const Octets o{p.data(), p.size()};
    const Detail d = decode_detail(o, decode_x25(o));
    FacilityWalk walk(o, d.facilities);
    Facility f;
    ASSERT_TRUE(walk.next(f));
    EXPECT_TRUE(f.is_credential());
    EXPECT_EQ(facility_value(o, f), "3 octets");
    EXPECT_EQ(facility_value(o, f, true), "414243");
}

TEST(DeepDecode, LapbCommandOrResponseByAddressAndSide) {
    using lapb::Role;
    EXPECT_EQ(lapb::role_of(0x01, Side::kDte), Role::kCommand);
    EXPECT_EQ(lapb::role_of(0x01, Side::kDce), Role::kResponse);
    EXPECT_EQ(lapb::role_of(0x03, Side::kDce), Role::kCommand);
    EXPECT_EQ(lapb::role_of(0x03, Side::kDte), Role::kResponse);
    EXPECT_EQ(lapb::role_of(0x07, Side::kDte), Role::kUnknown);
    EXPECT_EQ(lapb::role_of(0x0F, Side::kDce), Role::kUnknown);
}

// Every prefix, in a heap block of exactly its size: the walk ends, every span lies inside the
// block, and the values read compose without reading past it.
TEST(DeepDecode, EveryPrefixFromAHeapCopyOfExactlyItsSize) {
    for (const Case& c : kCases) {
        const auto full = hex(c.packet);
        for (size_t n = 0; n <= full.size(); ++n) {
            std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
            std::copy(full.begin(), full.begin() + static_cast<long>(n), copy.get());
            SCOPED_TRACE(std::string(c.packet) + " cut to " + std::to_string(n));
            const Octets p{copy.get(), n};
            const X25 h = decode_x25(p);
            const Detail d = decode_detail(p, h);
            auto inside = [&](const Span& s) { EXPECT_LE(s.offset + s.length, n); };
            inside(d.user_data);
            inside(d.facilities.field);
            inside(d.registration.field);
            inside(d.pvc.initiator_name);
            inside(d.pvc.responder_name);
            for (const Address* a : {&d.addresses.called, &d.addresses.calling}) {
                if (a->digits.count != 0) {
                    EXPECT_LE(a->digits.first + a->digits.count, 2 * n);
                }
                a->digits.text();
            }
            if (d.cause.code.present) {
                EXPECT_GE(n, 4u);
            }
            FacilityWalk walk(p, d.facilities);
            Facility f;
            size_t count = 0;
            while (walk.next(f)) {
                inside(f.params);
                facility_value(p, f, true);
                ASSERT_LT(++count, n + 1);
            }
        }
    }
}

}  // namespace
