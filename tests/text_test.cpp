// Trace texts: frames and packets written by name give the octets a person works out by hand,
// decode back to their own fields, and come back from the writer as a text that encodes to the
// same octets; times and the `auto` numbers; and the errors a mistyped line gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "decode/lapb.h"
#include "decode/x25.h"
#include "text/clock.h"
#include "text/encode.h"
#include "text/write.h"

namespace {

using text::Bytes;

// Gives each octet as two upper-case hex digits with one space between octets, so 0x01 0x3F
// becomes "01 3F". The expected strings in this file are compared with this exact form. No octets
// give an empty string.
std::string hex(const Bytes& b) {
    std::string s;
    // Exactly enough for a space, two digits and the terminating zero; a longer format below would
    // be cut short by snprintf.
    char t[4];
    for (uint8_t c : b) {
        // The separator depends on s being empty, so only the first octet goes without a space and
        // the result has none at either end.
        std::snprintf(t, sizeof t, "%s%02X", s.empty() ? "" : " ", c);
        s += t;
    }
    return s;
}

// Prints a decoded field as a decimal number, or "-" when the decoder did not find it, so a
// missing field can't pass for a zero. The cast brings flags, octets and wider values to one type
// for printing; an address of 0x0F shows as 15.
template <typename T>
std::string show(const Field<T>& f) {
    return f.present ? std::to_string(static_cast<unsigned>(f.value)) : "-";
}

// What the decoders read in a frame, to hold each form to its own fields.
std::string decoded(const Bytes& frame, unsigned mode_bits) {
    const Octets f{frame.data(), frame.size()};
    // The modulo comes from the same mode bits the frame was encoded with. It decides whether the
    // control field is read as one octet or two: N(S) 5 and N(R) 6 are CA in mode 0 but 0A 0C in
    // mode 1.
    const lapb::Lapb d = lapb::decode_lapb(f, lapb::modulo_of_mode(mode_bits));
    std::string s = "a=" + show(d.address) + " " + lapb::frame_name(d.frame);
    // A U-frame has no sequence numbers, and of the other kinds only an I-frame has N(S), so each
    // field is shown just where the frame kind has one.
    if (d.kind != lapb::Kind::kU) s += " nr=" + show(d.nr);
    if (d.kind == lapb::Kind::kI) s += " ns=" + show(d.ns);
    s += " pf=" + show(d.pf);
    // A FRMR without its full information field, such as "01 87", stops at the P/F bit; the
    // rejected control field and the rest are shown only when the decoder calls them complete.
    if (d.frame == lapb::Frame::kFRMR && d.frmr.complete) {
        // The control field is printed in decimal, 0x0A02 as 2562, and the four reason bits run
        // together in the order w, x, y, z, so "0100" means x alone.
        const lapb::Frmr& r = d.frmr;
        s += " ctl=" + show(r.rejected_control) + " vs=" + show(r.vs) + " vr=" + show(r.vr) +
             " cr=" + show(r.cr) + " wxyz=" + show(r.w) + show(r.x) + show(r.y) + show(r.z);
    }
    // Ends here for a frame that carries no packet, even when octets follow its control field: "01
    // 3F 41 42 00 00 00" reads back as a plain SABM.
    if (!d.carries_packet()) return s;
    // The packet starts where the link decoder says the information field does: after two octets
    // in modulo 8 and after three in modulo 128. The packet's own modulo is then read from its
    // first octet, so it can differ from the link's.
    const x25::X25 p = x25::decode_x25(f.from(d.info_offset));
    s += std::string(" | ") + x25::packet_name(p.packet) + " mod=" + std::to_string(p.gfi.modulo) +
         " lcn=" + show(p.lcn);
    // Packets of kind kOther, such as CALL or CLEAR, have no P(R) to show; DATA adds P(S) and the
    // M bit to it.
    if (p.kind != x25::Kind::kOther) s += " pr=" + show(p.pr);
    if (p.kind == x25::Kind::kData) s += " ps=" + show(p.ps) + " m=" + show(p.m);
    // One bit has two names: it is the Q bit in a data packet and the A bit, for the other address
    // format, in a packet such as CALL. The first packet octet D1 gives "Q D" on data, and 90
    // gives "A" on a call.
    if (p.gfi.q) s += p.kind == x25::Kind::kOther ? " A" : " Q";
    if (p.gfi.d) s += " D";
    return s;
}

// One row of the table: a text, the octets it must encode to, and what the decoders and the writer
// must make of those octets. Rows are written as plain initialiser lists, so the order of the
// members matters.
struct Case {
    const char* dir;  // "snd" or "rcv"
    // The rows use 0 for a modulo 8 link and 1 for a modulo 128 link. In mode 1 a data packet is
    // modulo 128 as well unless its text says m8.
    unsigned mode;    // mode bits
    const char* text;
    // In the form hex() gives. For example "i ns=5 nr=6" has the control octet 6 * 32 + 5 * 2 =
    // 202, which is CA.
    const char* octets;
    const char* fields;   // what the decoders read back
    // Set where the text is not in the writer's own form: capitals, addr=7 for addr=0x07, or a
    // quoted string that comes back as hex octets.
    const char* written;  // what the writer gives for these octets; nullptr: text itself
};

// Snd is the DTE: its commands and the DCE's responses carry 0x01.
const Case kCases[] = {
    // Link level, modulo 8.
    {"snd", 0, "sabm p", "01 3F", "a=1 sabm pf=1", nullptr},
    {"rcv", 0, "ua f", "01 73", "a=1 ua pf=1", nullptr},
    {"rcv", 0, "sabm", "03 2F", "a=3 sabm pf=0", nullptr},
    {"snd", 0, "ua", "03 63", "a=3 ua pf=0", nullptr},
    {"snd", 0, "disc p", "01 53", "a=1 disc pf=1", nullptr},
    {"rcv", 0, "dm f", "01 1F", "a=1 dm pf=1", nullptr},
    {"snd", 0, "SABM P ADDR=0x0F", "0F 3F", "a=15 sabm pf=1", "sabm p addr=0x0F"},
    {"snd", 0, "sabme p addr=7", "07 7F", "a=7 sabme pf=1", "sabme p addr=0x07"},
    {"snd", 0, "i ns=5 nr=6", "01 CA", "a=1 info nr=6 ns=5 pf=0", nullptr},
    {"rcv", 0, "i ns=0 nr=2 p", "03 50", "a=3 info nr=2 ns=0 pf=1", nullptr},
    {"snd", 0, "rr nr=4 resp", "03 81", "a=3 rr nr=4 pf=0", nullptr},
    {"rcv", 0, "rr nr=3 p", "03 71", "a=3 rr nr=3 pf=1", nullptr},
    {"snd", 0, "rnr nr=6 f", "03 D5", "a=3 rnr nr=6 pf=1", nullptr},
    {"snd", 0, "rej nr=7", "01 E9", "a=1 rej nr=7 pf=0", nullptr},
    {"rcv", 0, "rnr nr=0 resp", "01 05", "a=1 rnr nr=0 pf=0", nullptr},
    {"rcv", 0, "frmr ctl=0xA1 vs=3 vr=1 z", "01 87 A1 26 08",
     "a=1 frmr pf=0 ctl=161 vs=3 vr=1 cr=0 wxyz=0001", nullptr},
    {"rcv", 0, "frmr f ctl=0x01 vs=7 vr=7 cr w x y", "01 97 01 FE 07",
     "a=1 frmr pf=1 ctl=1 vs=7 vr=7 cr=1 wxyz=1110", nullptr},
    {"rcv", 0, "frmr", "01 87", "a=1 frmr pf=0", nullptr},
    // Link level, modulo 128.
    {"snd", 1, "i ns=5 nr=6 p", "01 0A 0D", "a=1 info nr=6 ns=5 pf=1", nullptr},
    {"snd", 1, "i ns=127 nr=100", "01 FE C8", "a=1 info nr=100 ns=127 pf=0", nullptr},
    {"snd", 1, "rr nr=4 resp", "03 01 08", "a=3 rr nr=4 pf=0", nullptr},
    {"rcv", 1, "rej nr=90 p", "03 09 B5", "a=3 rej nr=90 pf=1", nullptr},
    {"rcv", 1, "frmr f ctl=0x0A02 vs=100 vr=3 cr x", "01 97 02 0A C8 07 02",
     "a=1 frmr pf=1 ctl=2562 vs=100 vr=3 cr=1 wxyz=0100", nullptr},
    // Packets, modulo 8: the issue's own examples and every keyword.
    {"snd", 0, "i ns=2 nr=2 | data lcn=1 ps=2 pr=4", "01 44 10 01 84",
     "a=1 info nr=2 ns=2 pf=0 | DATA mod=8 lcn=1 pr=4 ps=2 m=0", nullptr},
    {"snd", 0, "i ns=1 nr=2 p | data lcn=1 ps=0 pr=0 m \"HELLO\"", "01 52 10 01 10 48 45 4C 4C 4F",
     "a=1 info nr=2 ns=1 pf=1 | DATA mod=8 lcn=1 pr=0 ps=0 m=1", nullptr},
    {"rcv", 0, "i ns=3 nr=0 | data lcn=300 ps=7 pr=7 q d \"LOGIN\\r\\n\" 00",
     "03 06 D1 2C EE 4C 4F 47 49 4E 0D 0A 00",
     "a=3 info nr=0 ns=3 pf=0 | DATA mod=8 lcn=300 pr=7 ps=7 m=0 Q D", nullptr},
    {"snd", 0, "i ns=0 nr=0 | rnr lcn=1 pr=4", "01 00 10 01 85",
     "a=1 info nr=0 ns=0 pf=0 | RNR mod=8 lcn=1 pr=4", nullptr},
    {"snd", 0, "i ns=0 nr=0 | rej lcn=4095 pr=1", "01 00 1F FF 29",
     "a=1 info nr=0 ns=0 pf=0 | REJ mod=8 lcn=4095 pr=1", nullptr},
    {"snd", 0,
     "i ns=1 nr=1 | call lcn=1 called=20400145 calling=204002 "
     "fac=packet-size:128/128,window:2/2,reverse-charging cud=01000000",
     "01 22 10 01 0B 68 20 40 01 45 20 40 02 08 42 07 07 43 02 02 01 01 01 00 00 00",
     "a=1 info nr=1 ns=1 pf=0 | CALL mod=8 lcn=1", nullptr},
    {"snd", 0, "i ns=1 nr=1 | call lcn=2 called=123 calling=", "01 22 10 02 0B 03 12 30 00",
     "a=1 info nr=1 ns=1 pf=0 | CALL mod=8 lcn=2", nullptr},
    {"snd", 0,
     "i ns=1 nr=1 | call lcn=2 called= calling= fac=throughput:9600/1200,cug:42,0xC6021234",
     "01 22 10 02 0B 00 08 02 A7 03 42 C6 02 12 34", "a=1 info nr=1 ns=1 pf=0 | CALL mod=8 lcn=2",
     nullptr},
    {"snd", 0, "i ns=1 nr=1 | call lcn=3 called=1234 calling=56 called-toa=1 called-npi=1 a",
     "01 22 90 03 0B 06 04 11 12 34 00 56 00", "a=1 info nr=1 ns=1 pf=0 | CALL mod=8 lcn=3 A",
     nullptr},
    {"rcv", 0, "i ns=1 nr=2 | call-connected lcn=1", "03 42 10 01 0F",
     "a=3 info nr=2 ns=1 pf=0 | CALL C mod=8 lcn=1", nullptr},
    {"snd", 0, "i ns=1 nr=2 | call-accepted lcn=1 called= calling= fac=window:7/7",
     "01 42 10 01 0F 00 03 43 07 07", "a=1 info nr=2 ns=1 pf=0 | CALL C mod=8 lcn=1", nullptr},
    {"rcv", 0, "i ns=0 nr=0 | clear lcn=1 cause=0x09 diag=0", "03 00 10 01 13 09 00",
     "a=3 info nr=0 ns=0 pf=0 | CLEAR mod=8 lcn=1", nullptr},
    {"rcv", 0, "i ns=0 nr=0 | clear lcn=1 cause=0x00", "03 00 10 01 13 00",
     "a=3 info nr=0 ns=0 pf=0 | CLEAR mod=8 lcn=1", nullptr},
    {"rcv", 0, "i ns=0 nr=0 | clear lcn=1 cause=0x00 diag=0 called=1 calling=2 cud=FF",
     "03 00 10 01 13 00 00 11 12 00 FF", "a=3 info nr=0 ns=0 pf=0 | CLEAR mod=8 lcn=1", nullptr},
    {"snd", 0, "i ns=0 nr=0 | clear-confirm lcn=1", "01 00 10 01 17",
     "a=1 info nr=0 ns=0 pf=0 | CLEAR C mod=8 lcn=1", nullptr},
    {"snd", 0, "i ns=0 nr=0 | interrupt lcn=1 \"X\" 01", "01 00 10 01 23 58 01",
     "a=1 info nr=0 ns=0 pf=0 | INTR mod=8 lcn=1", "i ns=0 nr=0 | interrupt lcn=1 58 01"},
    {"rcv", 0, "i ns=0 nr=0 | interrupt-confirm lcn=1", "03 00 10 01 27",
     "a=3 info nr=0 ns=0 pf=0 | INTR C mod=8 lcn=1", nullptr},
    {"rcv", 0, "i ns=2 nr=0 | reset lcn=1 cause=0x07 diag=0", "03 04 10 01 1B 07 00",
     "a=3 info nr=0 ns=2 pf=0 | RESET mod=8 lcn=1", nullptr},
    {"snd", 0, "i ns=2 nr=3 | reset-confirm lcn=1", "01 64 10 01 1F",
     "a=1 info nr=3 ns=2 pf=0 | RESET C mod=8 lcn=1", nullptr},
    {"snd", 0, "i ns=0 nr=0 | restart cause=0x00 diag=0", "01 00 10 00 FB 00 00",
     "a=1 info nr=0 ns=0 pf=0 | RSTART mod=8 lcn=0", nullptr},
    {"rcv", 0, "i ns=0 nr=1 | restart-confirm", "03 20 10 00 FF",
     "a=3 info nr=1 ns=0 pf=0 | RSTART C mod=8 lcn=0", nullptr},
    {"rcv", 0, "i ns=0 nr=1 | diagnostic code=38 10 01", "03 20 10 00 F1 26 10 01",
     "a=3 info nr=1 ns=0 pf=0 | DIAG mod=8 lcn=0", nullptr},
    // Packet modulo apart from the link's, both ways.
    {"snd", 1, "i ns=2 nr=3 | data lcn=1 ps=100 pr=5 m", "01 04 06 20 01 C8 0B",
     "a=1 info nr=3 ns=2 pf=0 | DATA mod=128 lcn=1 pr=5 ps=100 m=1", nullptr},
    {"snd", 1, "i ns=2 nr=3 | data m8 lcn=1 ps=1 pr=5", "01 04 06 10 01 A2",
     "a=1 info nr=3 ns=2 pf=0 | DATA mod=8 lcn=1 pr=5 ps=1 m=0", nullptr},
    {"snd", 0, "i ns=0 nr=0 | rr m128 lcn=1 pr=120", "01 00 20 01 01 F0",
     "a=1 info nr=0 ns=0 pf=0 | RR mod=128 lcn=1 pr=120", nullptr},
    // Octets as they are, behind a link header or alone.
    {"snd", 0, "i ns=0 nr=0 | 30 01 0B", "01 00 30 01 0B",
     "a=1 info nr=0 ns=0 pf=0 | CALL mod=128 lcn=1", nullptr},
    {"snd", 0, "01 3F \"AB\" 00*3", "01 3F 41 42 00 00 00", "a=1 sabm pf=1",
     "01 3F 41 42 00 00 00"},
    {"snd", 0, "01 13", "01 13", "a=1 unknown pf=1", nullptr},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Case and keep this name and signature. Without it a failing row would be
// shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.dir << " " << c.text;
}

// Holds no state of its own; it only ties the tests below to a parameter of type Case.
class TextCases : public ::testing::TestWithParam<Case> {};

// Takes one row round the whole circle: text to octets, octets to decoded fields, octets back to
// text, and that text to octets again.
TEST_P(TextCases, EncodeDecodeAndWriteBack) {
    const Case& c = GetParam();
    // Only "rcv" gives 1; other strings count as the Snd side. The same direction goes to the
    // encoder and the writer, because the address octet depends on it: a command is 01 from Snd
    // and 03 from Rcv.
    const unsigned direction = std::string(c.dir) == "rcv" ? 1 : 0;
    text::Encoder e;
    Bytes got;
    // The error is caught here so that the report names the row and the encoder's reason. FAIL
    // also leaves the test, as there would be no octets to decode or write.
    try {
        got = e.frame(c.text, direction, c.mode);
    } catch (const text::Error& err) {
        FAIL() << c.text << ": " << err.reason;
    }
    EXPECT_EQ(hex(got), c.octets) << c.text;
    EXPECT_EQ(decoded(got, c.mode), c.fields) << c.text;

    text::Writer w(false);
    const std::string written = w.frame(got.data(), got.size(), direction, c.mode);
    // The left side is a std::string, so this compares characters and not pointers, whichever of
    // the two expected texts is chosen.
    EXPECT_EQ(written, c.written != nullptr ? c.written : c.text);
    // A new encoder, so that sequence counts kept from the first pass can't affect the second.
    text::Encoder again;
    // Holds even where the writer words a row differently: the wording may change, but the octets
    // may not.
    EXPECT_EQ(hex(again.frame(written, direction, c.mode)), c.octets) << written;
}

// Makes one test of each row, numbered from 0 under Forms/TextCases. Without it the body above
// would have no parameters to run with. A new row in kCases needs no change here.
INSTANTIATE_TEST_SUITE_P(Forms, TextCases, ::testing::ValuesIn(kCases));

// With `dte rcv`, the Rcv side's commands carry 0x01.
TEST(TextAddresses, DteOnTheRcvSide) {
    text::Encoder e;
    // Must come before the frames are encoded. It swaps the two addresses: Rcv commands and Snd
    // responses now carry 01, while Snd commands and Rcv responses carry 03.
    e.set_dte_received(true);
    EXPECT_EQ(hex(e.frame("sabm p", 1, 0)), "01 3F");
    EXPECT_EQ(hex(e.frame("ua f", 0, 0)), "01 73");
    EXPECT_EQ(hex(e.frame("i ns=0 nr=0", 0, 0)), "03 00");
    // The f bit marks a response, so the DTE's RR gets 03 although the DTE's command above got 01.
    // The control octet is 1 * 32 for N(R), 0x10 for the final bit and 1 for RR, which makes 0x31.
    EXPECT_EQ(hex(e.frame("rr nr=1 f", 1, 0)), "03 31");
}

// `auto` gives what a correct link would send: N(S) and P(S) count each side's frames, N(R)
// and P(R) acknowledge the other side's; a link set-up, a reset and a REJ start them again.
TEST(TextAuto, SequenceNumbers) {
    // One frame in a conversation; dir is 0 for Snd and 1 for Rcv.
    struct Step {
        unsigned dir;
        const char* text;
        const char* octets;
    };
    // The order is part of the test, since each step counts on from the ones before. Snd's second
    // I-frame has N(S) 1, control 02. Rcv then acknowledges both with N(R) 2, and its P bit makes
    // the octet 2 * 32 + 0x10 = 0x50. P(S) is counted for each logical channel: lcn 5 goes on from
    // its own P(S) 0 to 1, while lcn 1 later resumes at 2. After the REJ, Snd sends N(S) 3 again,
    // so Rcv next acknowledges 4.
    const Step steps[] = {
        {0, "sabm p", "01 3F"},
        {1, "ua f", "01 73"},
        {0, "i auto | data lcn=1 auto \"A\"", "01 00 10 01 00 41"},
        {0, "i auto | data lcn=1 auto m", "01 02 10 01 12"},
        {1, "i auto p | data lcn=1 auto", "03 50 10 01 40"},
        {0, "rr auto resp", "03 21"},
        {1, "i auto | data lcn=1 auto", "03 42 10 01 42"},
        {0, "i auto | rr lcn=1 auto", "01 44 10 01 41"},
        {0, "01 06 10 05 00", "01 06 10 05 00"},  // octets as they are count too
        {0, "i auto | data lcn=5 auto", "01 48 10 05 02"},
        {1, "rej nr=3", "03 69"},  // the DTE sends again from N(S) 3
        {0, "i ns=3 auto | data lcn=1 auto", "01 46 10 01 44"},
        {1, "i auto | reset lcn=1 cause=0 diag=0", "03 84 10 01 1B 00 00"},
        {0, "i auto | data lcn=1 auto", "01 68 10 01 00"},
        {0, "sabm p", "01 3F"},
        {0, "i auto", "01 00"},
    };
    // One encoder for the whole conversation, because it holds the counts of both sides; a new one
    // for each step would start them all at 0.
    text::Encoder e;
    for (const Step& s : steps)
        EXPECT_EQ(hex(e.frame(s.text, s.dir, 0)), s.octets) << s.text;
}

TEST(TextAuto, WrapsAtTheModulo) {
    text::Encoder e;
    std::string last;
    // N(S) runs from 0 to 7 in the first eight frames, so nine are the fewest that show the wrap.
    for (int i = 0; i < 9; ++i)
        last = hex(e.frame("i auto", 0, 0));
    EXPECT_EQ(last, "01 00");  // the ninth frame is N(S) 0 again
    // The same encoder goes on in modulo 128, so its count must outlast the change of mode.
    // Starting from 0, these frames would end at N(S) 127, "01 FE 00".
    for (int i = 0; i < 128; ++i)
        last = hex(e.frame("i auto", 0, 1));
    EXPECT_EQ(last, "01 00 00");  // 127 frames after N(S) 1: 0 again, modulo 128
}

// Each row must be refused with an error whose reason contains the given words.
TEST(TextErrors, SayWhatIsWrong) {
    struct Bad {
        const char* text;
        unsigned mode;
        const char* reason;
    };
    // The rows run in mode 0, so the ranges named are those of modulo 8: ns=8 is refused here,
    // while a modulo 128 link takes values up to 127. A new row needs a single fault, or the
    // encoder may report another one first.
    const Bad bad[] = {
        {"i ns=8 nr=0", 0, "ns 8 out of range (0..7)"},
        {"i ns=0", 0, "i needs nr= (or auto)"},
        {"i ns=0 nr=0 f", 0, "an I-frame is a command: its bit is 'p'"},
        {"sabm f", 0, "sabm is a command: its bit is 'p'"},
        {"ua p", 0, "ua is a response: its bit is 'f'"},
        {"rr nr=1 p resp", 0, "'p' marks a command: a response has 'f'"},
        {"rr nr=1 p f", 0, "'p' and 'f' together"},
        {"rr nr=x", 0, "bad nr value 'x' (decimal, or hexadecimal after 0x)"},
        {"rr nr=1 nr=2", 0, "nr= given twice"},
        {"rr nr=1 | data lcn=1 ps=0 pr=0", 0, "a packet ('|') follows only an I-frame"},
        {"sabm foo", 0, "unknown word 'foo' for sabm"},
        {"sabm ns=1", 0, "unknown field 'ns=' for sabm"},
        {"xyz", 0, "unknown frame 'xyz'"},
        {"i ns=0 nr=0 |", 0, "no packet after '|'"},
        {"i ns=0 nr=0 | dta lcn=1", 0, "unknown packet 'dta'"},
        {"i ns=0 nr=0 | data ps=0 pr=0", 0, "data needs lcn="},
        {"i ns=0 nr=0 | data lcn=4096 ps=0 pr=0", 0, "lcn 4096 out of range (0..4095)"},
        {"i ns=0 nr=0 | data lcn=1 ps=8 pr=0", 0, "ps 8 out of range (0..7)"},
        {"i ns=0 nr=0 | data m8 m128 lcn=1 ps=0 pr=0", 0, "'m8' and 'm128' together"},
        {"i ns=0 nr=0 | data lcn=1 ps=0 pr=0 a", 0, "unknown word 'a' for data"},
        {"i ns=0 nr=0 | call lcn=1 called=12a", 0, "bad called address '12a' (decimal digits)"},
        {"i ns=0 nr=0 | call lcn=1 called=1234567890123456", 0,
         "an address of more than 15 digits needs the A-bit format ('a')"},
        {"i ns=0 nr=0 | call lcn=1 called-toa=1", 0, "called-toa= needs the A-bit format ('a')"},
        {"i ns=0 nr=0 | call lcn=1 fac=packet-size:100/128", 0,
         "packet size in 'packet-size:100/128' is not a power of two from 16 to 4096"},
        {"i ns=0 nr=0 | call lcn=1 fac=window:2", 0, "needs two values"},
        {"i ns=0 nr=0 | call lcn=1 fac=colour:red", 0, "unknown facility 'colour:red'"},
        {"i ns=0 nr=0 | call lcn=1 fac=window:2/2,,", 0, "empty facility"},
        {"i ns=0 nr=0 | clear lcn=1 diag=0", 0, "clear: diag= needs cause= before it"},
        {"i ns=0 nr=0 | clear lcn=1 cause=0 called=1", 0,
         "clear: the extended format needs cause= and diag="},
        {"i ns=0 nr=0 | data lcn=1 ps=0 pr=0 \"abc", 0, "unterminated string"},
        {"i ns=0 nr=0 | data lcn=1 ps=0 pr=0 \"\\q\"", 0, "bad escape '\\q'"},
        {"01 3", 0, "bad hex octet '3'"},
        {"01*0", 0, "repeat count 0 out of range (1..65535)"},
    };
    for (const Bad& b : bad) {
        // A new encoder for each row, so that a line refused halfway leaves nothing behind for the
        // next.
        text::Encoder e;
        try {
            const Bytes got = e.frame(b.text, 0, b.mode);
            // Reached only when frame() did not throw. ADD_FAILURE records the fault and lets the
            // loop go on to the remaining rows.
            ADD_FAILURE() << b.text << " gave " << hex(got);
        } catch (const text::Error& err) {
            // Looks for the words anywhere in the reason, so a row can give just the telling part,
            // such as "needs two values".
            EXPECT_NE(err.reason.find(b.reason), std::string::npos) << b.text << ": " << err.reason;
        }
    }
}

// A word echoed in a message is cut after 60 characters, whole UTF-8 characters kept, so that no
// input makes a message long; a number out of range is echoed the same way.
TEST(TextErrors, EchoLongWordsCut) {
    // Repeats a whole string and not a single char, because the accented letter below is two
    // octets in UTF-8.
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The limit counts characters, not octets: 60 accented letters are kept whole, 120 octets in
    // all. The "0x" counts too, which leaves room for 58 digits. The 61 sevens are just one over
    // the limit. A stray 0x80, which is not valid UTF-8 by itself, counts as one character.
    const std::pair<std::string, std::string> cases[] = {
        {"i ns=" + times("9", 70) + " nr=0", "ns " + times("9", 60) + "... out of range (0..7)"},
        {"i ns=0x" + times("F", 70) + " nr=0",
         "ns 0x" + times("F", 58) + "... out of range (0..7)"},
        {"01*" + times("7", 61), "repeat count " + times("7", 60) + "... out of range (1..65535)"},
        {"i ns=" + times("\xC3\xA9", 70) + " nr=0",
         "bad ns value '" + times("\xC3\xA9", 60) + "...' (decimal, or hexadecimal after 0x)"},
        {"i ns=" + times("\x80", 70) + " nr=0",
         "bad ns value '" + times("\x80", 60) + "...' (decimal, or hexadecimal after 0x)"},
    };
    for (const auto& [line, reason] : cases) {
        text::Encoder e;
        try {
            e.frame(line, 0, 0);
            ADD_FAILURE() << line << " was taken";
        } catch (const text::Error& err) {
            // Compares the whole reason, unlike the search in the test above, so a cut one
            // character too early or too late fails.
            EXPECT_EQ(err.reason, reason);
        }
    }
}

TEST(TextStrings, CEscapesAndBack) {
    text::Encoder e;
    EXPECT_EQ(hex(e.frame("\"\\\\\\\"\\'\\?\\a\\b\\f\\n\\r\\t\\v\\x7f\\0\\101\\377\"", 0, 0)),
              "5C 22 27 3F 07 08 0C 0A 0D 09 0B 7F 00 41 FF");
    // Inside quotes '#' and '|' are plain octets, 23 and 7C; outside them '|' would start a
    // packet.
    EXPECT_EQ(hex(e.frame("\"a # b | c\"", 0, 0)), "61 20 23 20 62 20 7C 20 63");
    // Every octet, through the writer's strings and back.
    Bytes all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    // A line that starts with a string or hex octets is the frame itself, so what comes back must
    // be these 256 octets with no link header added.
    EXPECT_EQ(e.frame(text::string_literal(all.data(), all.size()), 0, 0), all);
    EXPECT_EQ(e.frame(text::data_octets(all.data(), all.size()), 0, 0), all);
}

// Every tick count up to a day and a half, and the largest ones, comes back from the field the
// writer gives it, absolute and relative to any earlier count.
TEST(TextTimes, EveryTickComesBack) {
    // A clock field can't reach 24:00:00, which parse_time refuses, and at 18.206 ticks a second a
    // day is about 1572998 ticks. Later counts come as "ticks=" and are read here by stoul after
    // those six characters.
    for (uint32_t t = 0; t < 2400000; t += 1) {
        const std::string field = text::time_field(t, std::nullopt);
        const uint32_t back = field.starts_with("ticks=")
                                  ? static_cast<uint32_t>(std::stoul(field.substr(6)))
                                  : text::parse_time(field, std::nullopt);
        // ASSERT stops at the first wrong tick; EXPECT could report millions of them.
        ASSERT_EQ(back, t) << field;
    }
    // The largest 32-bit count, and the two counts on either side of the point where a count times
    // 1000 no longer fits in 32 bits. All are past one day, so they must be written as ticks.
    for (uint32_t t : {4294967295u, 4294967u, 4294968u}) {
        EXPECT_EQ(text::time_field(t, std::nullopt), "ticks=" + std::to_string(t));
    }
    // Starts from zero, from a small count and from exactly ten hours. The 20000 steps cover about
    // 18 minutes and include a difference of 0.
    for (uint32_t previous : {0u, 7u, 655416u}) {
        for (uint32_t delta = 0; delta < 20000; ++delta) {
            const std::string field = text::time_field(previous + delta, previous);
            // An absolute time would also parse back correctly, so the sign is checked separately
            // to prove that the relative form was chosen.
            ASSERT_EQ(field.front(), '+') << field;
            ASSERT_EQ(text::parse_time(field, previous), previous + delta) << field;
        }
    }
}

// The number of digits changes how a time is read. One digit names the first tick that shows it:
// tick 5 is at 0.274 s and still shows .2, so .3 is tick 6. Two digits go to the nearest tick:
// 0.30 s is 5.46 ticks, so .30 is tick 5.
TEST(TextTimes, Forms) {
    EXPECT_EQ(text::parse_time("00:00:00.1", std::nullopt), 2u);   // the first tick showing .1
    EXPECT_EQ(text::parse_time("00:00:00.10", std::nullopt), 2u);  // 1.82 ticks, to the nearest
    EXPECT_EQ(text::parse_time("00:00:00.3", std::nullopt), 6u);
    EXPECT_EQ(text::parse_time("00:00:00.30", std::nullopt), 5u);
    EXPECT_EQ(text::parse_time("10:00:00.000000", std::nullopt), 655416u);
    EXPECT_EQ(text::parse_time("+0.3", 100u), 105u);  // 5.46 ticks
    EXPECT_EQ(text::parse_time("+1", 100u), 118u);
    EXPECT_EQ(text::parse_time("+0.0", 100u), 100u);
    // Five ticks are 0.2746 s, which is rounded to 0.3 in a relative time, and +0.3 reads back as
    // five ticks.
    EXPECT_EQ(text::time_field(105, 100u), "+0.3");
    // Tick 2 is already the one that .1 stands for, so tick 3, at 0.1648 s, needs more digits to
    // be told apart.
    EXPECT_EQ(text::time_field(3, std::nullopt), "00:00:00.164");
    EXPECT_EQ(text::time_field(99, 100u), "00:00:05.4");  // backwards: absolute
    for (const char* bad :
         {"+x", "+", "+1.1234567", "24:00:00.0", "1:00:00.0", "00:00:00.", "00:00:00.1234567"}) {
        // A previous count is given, so the fields with a plus are refused for their form and not
        // for lack of a count to add to.
        EXPECT_THROW(text::parse_time(bad, 0u), text::Error) << bad;
    }
    // A relative time has no meaning without an earlier count, so even a well-formed one is
    // refused here.
    EXPECT_THROW(text::parse_time("+0.1", std::nullopt), text::Error);
    // 400000000 s is about 7.28 thousand million ticks, more than a 32-bit count can hold; it must
    // be refused, not wrapped round.
    EXPECT_THROW(text::parse_time("+400000000", 0u), text::Error);  // past 2^32 ticks
}

}  // namespace
