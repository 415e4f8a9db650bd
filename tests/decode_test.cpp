// The field decoders on their own: what each field decodes to, which fields a frame or packet
// is too short to hold, and every prefix of every case decoded from a heap copy of exactly its
// size, so that the sanitizer build sees any read past the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode/lapb.h"
#include "decode/x25.h"
#include "hex.h"

namespace {

// A field as text: "-" when absent.
template <typename T>
std::string show(const Field<T>& f) {
    // A missing field never has its value printed, so a stale or default value can't pass for a
    // decoded one. The cast gives octets, wider numbers and flags one decimal form, so an M bit
    // shows as 0 or 1.
    return f.present ? std::to_string(static_cast<unsigned>(f.value)) : "-";
}

// Puts the whole decode result on one line, so a single string comparison also checks that the
// fields which should be absent are absent. The information part is printed as offset+length.
std::string lapb_fields(const lapb::Lapb& d) {
    std::string s = show(d.address) + " " + lapb::frame_name(d.frame) + " ns=" + show(d.ns) +
                    " nr=" + show(d.nr) + " pf=" + show(d.pf) +
                    " info=" + std::to_string(d.info_offset) + "+" + std::to_string(d.info_length);
    // The reject details are added for FRMR alone, so the expected text of other frames ends at
    // the information part.
    if (d.frame == lapb::Frame::kFRMR) {
        const lapb::Frmr& r = d.frmr;
        // W, X, Y and Z are run together without separators: 1000 means only W is set, and four
        // dashes mean that the octet holding them was not there.
        s += " ctl=" + show(r.rejected_control) + " vs=" + show(r.vs) + " vr=" + show(r.vr) +
             " cr=" + show(r.cr) + " wxyz=" + show(r.w) + show(r.x) + show(r.y) + show(r.z) +
             (r.complete ? " complete" : " cut");
    }
    return s;
}

struct LapbCase {
    unsigned modulo;
    const char* frame;
    const char* fields;
};

const LapbCase kLapb[] = {
    {8, "", "- unknown ns=- nr=- pf=- info=0+0"},
    {8, "01", "1 unknown ns=- nr=- pf=- info=0+0"},
    {8, "03 3F", "3 sabm ns=- nr=- pf=1 info=0+0"},
    {8, "01 63", "1 ua ns=- nr=- pf=0 info=0+0"},
    {8, "01 13", "1 unknown ns=- nr=- pf=1 info=0+0"},
    {8, "01 B9", "1 rej ns=- nr=5 pf=1 info=0+0"},
    {8, "01 6D", "1 unknown ns=- nr=3 pf=0 info=0+0"},
    {8, "01 CA 10 01 84", "1 info ns=5 nr=6 pf=0 info=2+3"},
    {8, "01 32", "1 info ns=1 nr=1 pf=1 info=2+0"},
    {128, "01 0A", "1 info ns=5 nr=- pf=- info=3+0"},
    {128, "01 FE FF 10", "1 info ns=127 nr=127 pf=1 info=3+1"},
    {128, "01 05", "1 rnr ns=- nr=- pf=- info=0+0"},
    {128, "01 01 0B", "1 rr ns=- nr=5 pf=1 info=0+0"},
    {128, "03 7F", "3 sabme ns=- nr=- pf=1 info=0+0"},
    // FRMR: rejected control, V(S), C/R, V(R), then W X Y Z.
    {8, "01 97 3F 2A 01",
     "1 frmr ns=- nr=- pf=1 info=2+3 ctl=63 vs=5 vr=1 cr=0 wxyz=1000 complete"},
    {8, "01 87 3F BA 0C FF",
     "1 frmr ns=- nr=- pf=0 info=2+3 ctl=63 vs=5 vr=5 cr=1 wxyz=0011 complete"},
    {8, "01 87 3F", "1 frmr ns=- nr=- pf=0 info=2+1 ctl=63 vs=- vr=- cr=- wxyz=---- cut"},
    {128, "01 87 0B C1 2D 03 0F 99",
     "1 frmr ns=- nr=- pf=0 info=2+5 ctl=49419 vs=22 vr=1 cr=1 wxyz=1111 complete"},
    {128, "01 87 0B C1 2D",
     "1 frmr ns=- nr=- pf=0 info=2+3 ctl=49419 vs=22 vr=- cr=- wxyz=---- cut"},
};

TEST(DecodeLapb, FieldsOfEachFrameShape) {
    for (const LapbCase& c : kLapb) {
        // The vector is kept in a named variable because Octets only points at its bytes, which
        // must live until the decode is done.
        const auto f = hex(c.frame);
        SCOPED_TRACE(std::string(c.frame) + " modulo " + std::to_string(c.modulo));
        EXPECT_EQ(lapb_fields(lapb::decode_lapb(Octets{f.data(), f.size()}, c.modulo)), c.fields);
    }
}

// The cases sit on both sides of the limit. Modulo 8 leaves two octets after "01 00" in the first
// row and three in the second. The same five octets fail with modulo 128, where the second control
// octet takes one of the three, and pass again once an octet is added. The RR row has enough
// octets but is the wrong kind of frame.
TEST(DecodeLapb, CarriesAPacketOnlyInAnIFrameWithThreeOctetsOfInformation) {
    const struct {
        unsigned modulo;
        const char* frame;
        bool packet;
    } cases[] = {
        {8, "01 00 10 01", false},        {8, "01 00 10 01 0B", true},
        {8, "01 01 10 01 0B", false},     {128, "01 00 10 01 0B", false},
        {128, "01 00 00 10 01 0B", true},
    };
    for (const auto& c : cases) {
        const auto f = hex(c.frame);
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(lapb::decode_lapb(Octets{f.data(), f.size()}, c.modulo).carries_packet(),
                  c.packet);
    }
}

// The letters q, d and a follow the modulo bits only when set. The top bit of the first octet
// shows as q in any packet and also as a in the call rows, hence 1qa for "90 01 0B" but 0q for the
// reset. The data offset has no absent form, so even an empty packet prints data@3.
std::string x25_fields(const x25::X25& h) {
    return "gfi=" + std::to_string(h.gfi.modulo_bits) + (h.gfi.q ? "q" : "") +
           (h.gfi.d ? "d" : "") + (h.a_bit ? "a" : "") + " lcn=" + show(h.lcn) + " " +
           x25::packet_name(h.packet) + " pr=" + show(h.pr) + " ps=" + show(h.ps) +
           " m=" + show(h.m) + " data@" + std::to_string(h.data_offset);
}

struct X25Case {
    const char* packet;
    const char* fields;
};

// Worked row, modulo 128: "2F FF 0A 1B 41" has modulo bits 2 and channel F FF = 4095; 0A shifted
// right by one is P(S) 5; 1B is M = 1 in the low bit with P(R) 13 above it, and data starts at 4.
// Cut after the third octet, as in "21 00 0A", P(S) is known but P(R) and M are not.
const X25Case kX25[] = {
    {"", "gfi=0 lcn=- UNKNOWN pr=- ps=- m=- data@3"},
    {"10", "gfi=1 lcn=- UNKNOWN pr=- ps=- m=- data@3"},
    {"10 01 84 41", "gfi=1 lcn=1 DATA pr=4 ps=2 m=0 data@3"},
    {"D0 01 F2 41", "gfi=1qd lcn=1 DATA pr=7 ps=1 m=1 data@3"},
    {"2F FF 0A 1B 41", "gfi=2 lcn=4095 DATA pr=13 ps=5 m=1 data@4"},
    {"21 00 0A", "gfi=2 lcn=256 DATA pr=- ps=5 m=- data@4"},
    {"10 01 A1", "gfi=1 lcn=1 RR pr=5 ps=- m=- data@3"},
    {"20 01 05 FE", "gfi=2 lcn=1 RNR pr=127 ps=- m=- data@4"},
    {"20 01 09", "gfi=2 lcn=1 REJ pr=- ps=- m=- data@4"},
    {"90 01 0B 00 00", "gfi=1qa lcn=1 CALL pr=- ps=- m=- data@3"},
    {"90 01 0B", "gfi=1qa lcn=1 CALL pr=- ps=- m=- data@3"},
    {"80 01 1B 00 00", "gfi=0q lcn=1 RESET pr=- ps=- m=- data@3"},
    {"10 01 13 09 00", "gfi=1 lcn=1 CLEAR pr=- ps=- m=- data@3"},
    {"30 00 FB 00 00", "gfi=3 lcn=0 RSTART pr=- ps=- m=- data@3"},
    {"10 00 F1 26", "gfi=1 lcn=0 DIAG pr=- ps=- m=- data@3"},
    {"10 01 03", "gfi=1 lcn=1 UNKNOWN pr=- ps=- m=- data@3"},
};

TEST(DecodeX25, FieldsOfEachPacketShape) {
    for (const X25Case& c : kX25) {
        const auto p = hex(c.packet);
        SCOPED_TRACE(c.packet);
        EXPECT_EQ(x25_fields(x25::decode_x25(Octets{p.data(), p.size()})), c.fields);
    }
}

// Every prefix, in a heap block of exactly its size: a present field is never one the prefix
// cannot hold, and nothing is read past the block.
TEST(Decode, EveryPrefixFromAHeapCopyOfExactlyItsSize) {
    auto sweep = [](const char* text, auto&& decode) {
        const auto full = hex(text);
        // Runs from the empty prefix up to and including the full text.
        for (size_t n = 0; n <= full.size(); ++n) {
            // Decoding the front of the full vector would not do: a read past n would land on
            // octets that are really there and go unnoticed. The empty prefix gets a block of one
            // octet but is still passed with size 0.
            std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
            std::copy(full.begin(), full.begin() + static_cast<long>(n), copy.get());
            SCOPED_TRACE(std::string(text) + " cut to " + std::to_string(n));
            decode(Octets{copy.get(), n});
        }
    };
    for (const LapbCase& c : kLapb) {
        sweep(c.frame, [&](Octets f) {
            const lapb::Lapb d = lapb::decode_lapb(f, c.modulo);
            EXPECT_EQ(d.address.present, f.size >= 1);
            // The offset may lie past a short frame, as with "01 0A" modulo 128: offset 3, size 2.
            // The larger of the two is then the offset itself, which forces the length to be 0;
            // otherwise the information must end within the frame.
            EXPECT_LE(d.info_offset + d.info_length, std::max<size_t>(f.size, d.info_offset));
            if (d.nr.present) {
                // N(R) is in the only control octet with modulo 8 and in the second with modulo
                // 128, each after the address octet.
                EXPECT_GE(f.size, c.modulo == 128 ? 3u : 2u);
            }
            if (d.frmr.wxyz_present()) {
                // W to Z sit in the last octet of the reject information, which starts at offset 2
                // and is three octets long with modulo 8 and five with modulo 128.
                EXPECT_GE(f.size, c.modulo == 128 ? 7u : 5u);
            }
        });
    }
    for (const X25Case& c : kX25) {
        sweep(c.packet, [&](Octets p) {
            const x25::X25 h = x25::decode_x25(p);
            // The channel number takes the low half of the first octet and all of the second, so
            // one octet alone gives none.
            EXPECT_EQ(h.lcn.present, p.size >= 2);
            EXPECT_EQ(h.type.present, p.size >= 3);
            // With modulo 128, M and P(R) are in the fourth octet. The check goes one way only:
            // that they are present when they should be is left to the table test.
            if (h.m.present && h.gfi.modulo == 128) {
                EXPECT_GE(p.size, 4u);
            }
            if (h.pr.present && h.gfi.modulo == 128) {
                EXPECT_GE(p.size, 4u);
            }
        });
    }
}

}  // namespace
