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
#include "deep_cases.h"
#include "hex.h"

namespace {

using namespace x25;
using deep_cases::Case;
using deep_cases::kCases;

// Pads to two digits, so cause 7 reads 07 as in the table.
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// The name lookups give null for a code they don't know, and building a std::string from null is
// undefined, so each name that can be missing goes through here.
std::string named(const char* name) {
    return name != nullptr ? name : "?";
}

// An address with length 0 prints as nothing, which differs from the dash for a length that was
// never read. The type and numbering plan appear only where the packet has them. Digits read
// before a cut are kept: "1234!cut".
std::string address(const Address& a) {
    if (!a.length.present) return "-";
    std::string s = a.digits.text();
    if (a.toa.present) s += "/toa" + std::to_string(a.toa.value);
    if (a.npi.present) s += "/npi" + std::to_string(a.npi.value);
    return s + (a.cut_short ? "!cut" : "");
}

// The caller must have checked that the facility length is present, since it is printed here
// unchecked.
std::string facilities(Octets p, const Facilities& fs) {
    std::string s = " fac" + std::to_string(fs.length.value) + "[";
    FacilityWalk walk(p, fs);
    Facility f;
    while (walk.next(f)) {
        // Each FF ahead of a code is printed, so "FF FF 01 05" gives "FF FF 01A ?=05", with the
        // class taken from the code after the last FF.
        for (unsigned k = 0; k < f.extensions; ++k)
            s += "FF ";
        s += hex2(f.code) + f.klass + " " + named(f.name) + "=" + facility_value(p, f) + "; ";
    }
    // This mark means that the packet ended inside the facility field. A facility that overruns a
    // field which is itself whole shows only "(cut short)" in its value, as with "03 C3 05 01 C1".
    return s + "]" + (fs.cut_short ? "!cut" : "");
}

// Every field the deep decoder gives, as one line.
std::string deep(Octets p, Side side) {
    // Decoding has two steps: the detail decoder needs the header result for the same octets. The
    // side goes to neither and only picks the packet's name.
    const X25 h = decode_x25(p);
    const Detail d = decode_detail(p, h);
    std::string s = side_name(h, side);
    const Cause& c = d.cause;
    if (c.code.present) {
        s += " cause=" + hex2(c.code.value) + "(" + named(c.name) + ")";
        if (c.dte_originated) s += " dte";
        // For a cause with bit 8 set, the lower seven bits are looked up as well: 81 gives low 01,
        // number busy, and C1 gives low 41. Causes 00 and 80 have no such name and print only the
        // dte mark.
        if (c.low_name != nullptr) s += " low=" + hex2(c.low_bits) + "(" + c.low_name + ")";
    }
    // The diagnostic is printed in decimal, unlike the cause, which is in hex.
    if (d.diagnostic.present)
        s += " diag=" + std::to_string(d.diagnostic.value) + "(" +
             named(diagnostic_name(d.diagnostic.value)) + ")";
    if (d.addresses.present)
        s += " called=" + address(d.addresses.called) + " calling=" + address(d.addresses.calling);
    if (d.facilities.length.present) s += facilities(p, d.facilities);
    if (d.registration.length.present) s += " reg=" + std::to_string(d.registration.length.value);
    // The offset counts from the start of the packet. In the first case three header octets, one
    // for the address lengths, five of digits, one for the facility length and six of facilities
    // put user data at 16.
    if (d.user_data.present())
        s += " ud@" + std::to_string(d.user_data.offset) + "+" + std::to_string(d.user_data.length);
    if (d.protocol.id.present)
        s += " pid=" + hex2(d.protocol.id.value) + "(" + named(d.protocol.name) + "," +
             d.protocol.use_class_name + ")";
    if (d.pvc.present) {
        const PvcSetup& v = d.pvc;
        auto f = [](const Field<unsigned>& x) { return x.present ? std::to_string(x.value) : "-"; };
        // The names are not null-terminated, so they are built from pointer and size. A name cut
        // by the end of the packet keeps what is there: "S/" when only the first octet of S0
        // arrived.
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

TEST(DeepDecode, FieldsOfEachPacket) {
    for (const Case& c : kCases) {
        // Octets points into this vector, so it has to outlive the call to deep.
        const auto p = hex(c.packet);
        SCOPED_TRACE(c.packet);
        EXPECT_EQ(deep(Octets{p.data(), p.size()}, c.side), c.fields);
    }
}

// Three octets are enough to name a packet, so only the header is decoded. The last rows check
// that confirmations and unknown types read the same from both sides.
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
        // Compares the characters; EXPECT_EQ on two C strings would compare the pointers.
        EXPECT_STREQ(side_name(h, Side::kDte), c.dte) << c.packet;
        EXPECT_STREQ(side_name(h, Side::kDce), c.dce) << c.packet;
    }
}

// The facilities of a call packet written in hex, walked one at a time.
struct WalkedFacilities {
    // Members are built in the order they are declared, whatever the order of this list, and each
    // one uses those before it: o points into octets, d is decoded from o, and walk needs both.
    // Reordering the fields would read members not yet built.
    explicit WalkedFacilities(const char* packet)
        : octets(hex(packet)),
          o{octets.data(), octets.size()},
          d(decode_detail(o, decode_x25(o))),
          walk(o, d.facilities) {}
    // Owns the bytes that o points at, so it must not be resized or replaced while the walk is in
    // use.
    std::vector<unsigned char> octets;
    Octets o;
    Detail d;
    FacilityWalk walk;
};

TEST(DeepDecode, TwoWayValuesAreAbsentWhereTheFacilityDefinesNone) {
    // Packet size 2^7 and a reserved 2^13; window 0 (none) and 127.
    WalkedFacilities w("10 01 0B 00 06 42 07 0D 43 00 7F");
    Facility f;
    // ASSERT and not EXPECT, because the lines after it read f, which means nothing if no facility
    // was found.
    ASSERT_TRUE(w.walk.next(f));
    // The first parameter octet is for the direction from the called side, the second for that
    // from the calling side: 07 gives 2^7 = 128, and 0D is a reserved size, so it has no value.
    TwoWay t = two_way_value(w.o, f);
    EXPECT_TRUE(t.from_called.present);
    EXPECT_EQ(t.from_called.value, 128u);
    EXPECT_FALSE(t.from_calling.present);
    ASSERT_TRUE(w.walk.next(f));
    t = two_way_value(w.o, f);
    EXPECT_FALSE(t.from_called.present);
    EXPECT_TRUE(t.from_calling.present);
    EXPECT_EQ(t.from_calling.value, 127u);
    // Two facilities of three octets each use up the field length of 6, so the walk must end here.
    EXPECT_FALSE(w.walk.next(f));
}

// By default the value of a credential is only its length, so the identifier stays out of ordinary
// output; the extra argument asks for the octets themselves in hex.
TEST(DeepDecode, TheNuiIsShownOnlyWhenAsked) {
    WalkedFacilities w("10 01 0B 00 05 C6 03 41 42 43");
    Facility f;
    ASSERT_TRUE(w.walk.next(f));
    EXPECT_TRUE(f.is_credential());
    EXPECT_EQ(facility_value(w.o, f), "3 octets");
    EXPECT_EQ(facility_value(w.o, f, true), "414243");
}

TEST(DeepDecode, LapbCommandOrResponseByAddressAndSide) {
    using lapb::Role;
    // The two sides use the two addresses in opposite ways: 01 is a command from the DTE but a
    // response from the DCE, and 03 the reverse. Other addresses give no role.
    EXPECT_EQ(lapb::role_of(0x01, Side::kDte), Role::kCommand);
    EXPECT_EQ(lapb::role_of(0x01, Side::kDce), Role::kResponse);
    EXPECT_EQ(lapb::role_of(0x03, Side::kDce), Role::kCommand);
    EXPECT_EQ(lapb::role_of(0x03, Side::kDte), Role::kResponse);
    EXPECT_EQ(lapb::role_of(0x07, Side::kDte), Role::kUnknown);
    EXPECT_EQ(lapb::role_of(0x0F, Side::kDce), Role::kUnknown);
}

// The rule read the other ways: the address each side puts on a command or a response, and the
// side a command or a response with an address came from, the rule's inverse.
TEST(DeepDecode, LapbAddressAndSenderByRole) {
    EXPECT_EQ(lapb::address_of(true, Side::kDte), 0x01u);
    EXPECT_EQ(lapb::address_of(false, Side::kDte), 0x03u);
    EXPECT_EQ(lapb::address_of(true, Side::kDce), 0x03u);
    EXPECT_EQ(lapb::address_of(false, Side::kDce), 0x01u);
    // Takes all four pairs of side and role there and back, so the two functions can't drift
    // apart.
    for (Side sender : {Side::kDte, Side::kDce}) {
        for (bool command : {true, false}) {
            EXPECT_EQ(lapb::sender_of(lapb::address_of(command, sender), command), sender);
        }
    }
    EXPECT_EQ(lapb::sender_of(0x07, true), std::nullopt);

    using lapb::Frame;
    using lapb::Role;
    // These frames are sent only as commands, so the frame type settles the role without the
    // address.
    for (Frame f : {Frame::kInfo, Frame::kSABM, Frame::kSABME, Frame::kDISC})
        EXPECT_EQ(lapb::role_of_frame(f), Role::kCommand) << lapb::frame_name(f);
    for (Frame f : {Frame::kUA, Frame::kDM, Frame::kFRMR})
        EXPECT_EQ(lapb::role_of_frame(f), Role::kResponse) << lapb::frame_name(f);
    // Supervisory frames may be commands or responses, so their type alone can't tell; the address
    // and side are needed.
    for (Frame f : {Frame::kRR, Frame::kRNR, Frame::kREJ, Frame::kUnknown})
        EXPECT_EQ(lapb::role_of_frame(f), Role::kUnknown) << lapb::frame_name(f);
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
            // Called for absent fields as well, so their spans must be in range too; for the empty
            // prefix only offset 0 with length 0 passes.
            auto inside = [&](const Span& s) { EXPECT_LE(s.offset + s.length, n); };
            inside(d.user_data);
            inside(d.facilities.field);
            inside(d.registration.field);
            inside(d.pvc.initiator_name);
            inside(d.pvc.responder_name);
            for (const Address* a : {&d.addresses.called, &d.addresses.calling}) {
                // Digits are semi-octets, two to an octet, so the limit is twice the prefix
                // length.
                if (a->digits.count != 0) {
                    EXPECT_LE(a->digits.first + a->digits.count, 2 * n);
                }
                // The result is dropped on purpose: the call is there to make the digits be read
                // under the sanitizer.
                a->digits.text();
            }
            // The cause is the fourth octet, right after the three of the header.
            if (d.cause.code.present) {
                EXPECT_GE(n, 4u);
            }
            FacilityWalk walk(p, d.facilities);
            Facility f;
            size_t count = 0;
            while (walk.next(f)) {
                inside(f.params);
                // Asks for credentials in full so that their octets are read as well, not just
                // counted.
                facility_value(p, f, true);
                // Each facility takes at least one octet, so n octets hold at most n of them. A
                // walk that stopped moving forward would fail here instead of looping for ever.
                ASSERT_LT(++count, n + 1);
            }
        }
    }
}

}  // namespace
