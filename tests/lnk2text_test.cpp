// lnk2text: every trace comes back from mktrace octet for octet (the sample, every golden trace
// and generated ones, absolute and relative times); frames that no named form gives back are
// written in hex with their fields spelled out; the DTE's side comes from the trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/tracegen.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// Fixture that runs lnk2text and mktrace as separate programs against files in a scratch
// directory. The tests write or build a trace, turn it into text with text_of, and feed that text
// back through rebuilt to compare octets. GoogleTest constructs a new fixture for each test, so
// file names such as t.trc can recur between tests.
class Lnk2text : public ::testing::Test {
   protected:
    fs::path path(const std::string& name) const { return dir_ / name; }

    Outcome lnk2text(const std::vector<std::string>& args) {
        return run_in(dir_.dir(), LNK2TEXT_BIN, args);
    }

    // The text of a trace file, and what mktrace makes of that text again.
    std::string text_of(const fs::path& trace, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = options;
        args.push_back(trace.string());
        const Outcome o = lnk2text(args);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Error output must stay empty even for damaged traces: what is wrong
        // with them is told in the text.
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        return o.out;
    }

    std::string rebuilt(const std::string& text) {
        // Both names are fixed and overwritten by each call, so a test must not keep its own trace
        // in back.trc.
        write_file(path("back.txt"), text);
        const Outcome o =
            run_in(dir_.dir(), MKTRACE_BIN, {path("back.txt").string(), path("back.trc").string()});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "") << "mktrace warned";
        return read_file(path("back.trc"));
    }

    void expect_round_trip(const fs::path& trace) {
        const std::string original = read_file(trace);
        // The first pass has no options and gives absolute times. Both passes must lead to the
        // same octets, so relative times may not lose any ticks.
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--relative"}}) {
            SCOPED_TRACE(options.empty() ? "absolute times" : "relative times");
            const std::string text = text_of(trace, options);
            // Comparing inside ASSERT_TRUE keeps GoogleTest from printing two whole binary traces
            // on a mismatch; the first 4000 characters of the text are shown instead. A failure
            // leaves only this helper, and the caller's loop goes on.
            ASSERT_TRUE(rebuilt(text) == original) << text.substr(0, 4000);
        }
    }

    Scratch dir_;
};

TEST_F(Lnk2text, SampleAndGoldenTracesComeBackOctetForOctet) {
    std::vector<fs::path> texts{fs::path(TEST_DATA_DIR) / "../examples/sample.trc.txt"};
    for (const auto& e : fs::directory_iterator(fs::path(TEST_DATA_DIR) / "golden")) {
        if (e.path().string().ends_with(".trc.txt")) texts.push_back(e.path());
    }
    // Without this check, an almost empty golden directory would let the loop below pass with
    // little tested. The sample counts as one, so at least ten golden files are needed.
    ASSERT_GT(texts.size(), 10u);
    for (const fs::path& t : texts) {
        SCOPED_TRACE(t.filename().string());
        const fs::path trace = path("t.trc");
        // The inputs are texts, so mktrace first makes a trace of each. The comparison is then
        // between two traces, and the wording or layout of the source text does not matter.
        const Outcome o = run_in(dir_.dir(), MKTRACE_BIN, {t.string(), trace.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        expect_round_trip(trace);
    }
}

// The generator's traces hold both moduli, mangled frames, calls, resets and busy links.
TEST_F(Lnk2text, GeneratedTracesComeBackOctetForOctet) {
    // Fixed seeds make a failure repeatable, and the scoped trace names the seed that caused it.
    for (uint64_t seed : {1u, 20240605u, 77u}) {
        SCOPED_TRACE(seed);
        const std::vector<unsigned char> t = tracegen::make_trace(400'000, seed);
        write_file(path("gen.trc"), std::string(t.begin(), t.end()));
        expect_round_trip(path("gen.trc"));
    }
}

// Frames, headers and titles no named form gives back: their lines, each still a round trip.
TEST_F(Lnk2text, WhatIsNotByNameIsInHexWithItsFields) {
    struct Case {
        const char* what;
        const char* trace_text;
        // Matched anywhere in the text, so an entry may also be the remark at the end of a line.
        std::vector<const char*> lines;  // expected, in order, as line starts
    };
    // Each layer falls back to hex by itself. In 01 00 30 01 0B the address and control octets
    // still become "i ns=0 nr=0", and only the packet 30 01 0B stays in hex; in 01 3F 00 the whole
    // frame does. Times show tenths where those suffice: 4 ticks print as .2, but 1 and 3 ticks
    // print as .054 and .164, since a tick is shorter than a tenth.
    const Case cases[] = {
        {"an empty file", "notitle\n", {"notitle "}},
        {"a title cut short",
         "title \"abc\" length=10\n",
         {"notitle\n", "raw 0A 61 62 63", "# a title of 10 octets, cut short after 3"}},
        {"a header cut short",
         "title \"T\"\nraw 05 00 10\n",
         {"title \"T\"\n", "raw 05 00 10 ", "# a record header cut short after 3 octets"}},
        {"a frame cut short",
         "title \"T\"\nsnd ticks=4 len=9 : 01 00 10\n",
         {"snd 00:00:00.2 len=9 : 01 00 10 ", "# info; cut short, 3 of 9 octets"}},
        {"a length of 0 and records after it",
         "title \"T\"\nsnd len=0 :\nrcv : 01 73\n",
         {"snd 00:00:00.0 len=0 : ", "# length 0: the listing stops here",
          "rcv 00:00:00.0 : ua f"}},
        {"a header with no frame",
         "title \"T\"\nsnd len=4 :\n",
         {"snd 00:00:00.0 len=4 : ", "# no frame octets"}},
        {"junk in the flags and octet 1",
         "title \"T\"\nflags=F5 oct1=7E ticks=1 : 01 3F\n",
         {"flags=F5 oct1=7E 00:00:00.054 : sabm p"}},
        {"direction and mode codes",
         "title \"T\"\ndir=2 mode=3 ticks=3 : 01 3F\n",
         {"dir=2 mode=3 00:00:00.164 : sabm p", "# sabm\n"}},
        {"odd octets after a U-frame",
         "title \"T\"\nsnd : 01 3F 00\n",
         {"snd 00:00:00.0 : 01 3F 00 ", "# sabm; in hex: odd octets after the control field"}},
        {"an unknown control field",
         "title \"T\"\nsnd : 01 03\n",
         {"snd 00:00:00.0 : 01 03 ", "# unknown; in hex: a control field that names no frame"}},
        {"a packet with no modulo",
         "title \"T\"\nsnd : 01 00 30 01 0B\n",
         {"snd 00:00:00.0 : i ns=0 nr=0 | 30 01 0B ",
          "# info CALL; in hex: the packet: no modulo in the GFI"}},
        {"odd octets after a packet",
         "title \"T\"\nsnd : 01 00 10 01 FF 00\n",
         {"snd 00:00:00.0 : i ns=0 nr=0 | 10 01 FF 00 ",
          "# info RSTART C; in hex: the packet: odd octets after its fields (1)"}},
        {"an I-frame too short for a packet",
         "title \"T\"\nsnd : 01 00 10\n",
         {"snd 00:00:00.0 : i ns=0 nr=0 | 10 ",
          "# info; in hex: the packet: too short for a packet header"}},
        {"an odd address",
         "title \"T\"\nsnd : 07 3F\nsnd : 07 11\n",
         {"snd 00:00:00.0 : sabm p addr=0x07", "snd 00:00:00.0 : rr nr=0 p addr=0x07"}},
        {"a long run of one octet",
         "title \"T\"\nsnd : 01 00 10 01 00 00*300\n",
         {"snd 00:00:00.0 : i ns=0 nr=0 | data lcn=1 ps=0 pr=0 00*300 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_trace(path("c.trc"), c.trace_text);
        const std::string text = text_of(path("c.trc"));
        size_t at = 0;
        for (const char* line : c.lines) {
            const size_t found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << "'" << line << "' in:\n" << text;
            // The next search starts here, which enforces the order and still lets a remark be
            // found on the same line.
            at = found;
        }
        EXPECT_EQ(rebuilt(text), read_file(path("c.trc"))) << text;
    }
}

// The first SABM, SABME, DISC, UA, DM or FRMR decides which side is the DTE, even when it
// comes after other records; the addresses then follow from it.
TEST_F(Lnk2text, TheTraceDecidesWhichSideIsTheDte) {
    // The SABM is the second record, yet the expected text opens with the dte line and already
    // reads the first record by it. The side must therefore be settled before any record is
    // written.
    make_trace(path("t.trc"),
               "title \"T\"\n"
               "rcv : 01 00 10 01 00 41\n"  // from the DTE, with the command address 01
               "snd : 03 3F\n"              // a SABM from the DCE: the DTE is Rcv
               "rcv : 03 73\n");
    const std::string text = text_of(path("t.trc"));
    // Everything before the first Snd record is compared exactly, so an addr= field on the Rcv
    // line would fail here.
    EXPECT_EQ(text.substr(0, text.find("snd")),
              "title \"T\"\n"
              "dte rcv                                 # the DTE is the Rcv side\n"
              "rcv 00:00:00.0 : i ns=0 nr=0 | data lcn=1 ps=0 pr=0 \"A\" # info DATA\n");
    EXPECT_NE(text.find("snd 00:00:00.0 : sabm p"), std::string::npos) << text;
    EXPECT_NE(text.find("rcv 00:00:00.0 : ua f"), std::string::npos);
    EXPECT_EQ(rebuilt(text), read_file(path("t.trc")));
}

TEST_F(Lnk2text, RelativeTimes) {
    // The third record is an hour earlier than the one before it. It is expected as a clock time
    // even with -r, while the forward step of 0.3 s becomes an offset.
    make_trace(path("t.trc"),
               "title \"T\"\nsnd 10:00:00.0 : 01 3F\nrcv +0.3 : 01 73\nsnd 09:00:00.0 : 01 3F\n");
    const std::string text = text_of(path("t.trc"), {"-r"});
    EXPECT_NE(text.find("snd 10:00:00.0 : sabm p"), std::string::npos) << text;
    EXPECT_NE(text.find("rcv +0.3 : ua f"), std::string::npos) << text;
    EXPECT_NE(text.find("snd 09:00:00.0 : sabm p"), std::string::npos) << text;  // backwards
}

TEST_F(Lnk2text, CommandLine) {
    make_trace(path("t.trc"), "title \"T\"\nsnd : 01 3F\n");
    Outcome o = lnk2text({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("usage: lnk2text [OPTION]... [TRACE]\n", 0), 0u);

    // No TRACE argument is passed here; the trace goes in through the last parameter of run_in.
    // The relative out.txt lands in the scratch directory.
    o = run_in(dir_.dir(), LNK2TEXT_BIN, {"-o", "out.txt"}, path("t.trc").string());
    EXPECT_EQ(o.status, 0) << o.err;
    // The record takes 23 characters, and 17 spaces bring the remark to column 40, counted from 0.
    EXPECT_EQ(read_file(path("out.txt")),
              "title \"T\"\nsnd 00:00:00.0 : sabm p" + std::string(17, ' ') + "# sabm\n");

    // Status 1 stands for a misused command line, 2 for a file that cannot be opened.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } bad[] = {
        {{"a", "b"}, 1, "lnk2text: too many arguments\n"},
        {{"--bogus"}, 1, "lnk2text: unknown option '--bogus'\n"},
        {{"t.trc", "-o", "t.trc"}, 1, "lnk2text: output 't.trc' is the trace itself\n"},
        {{"absent.trc"}, 2, "lnk2text: absent.trc: No such file or directory\n"},
        {{"t.trc", "-o", "no/such/dir.txt"},
         2,
         "lnk2text: no/such/dir.txt: No such file or directory\n"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args[0]);
        o = lnk2text(b.args);
        EXPECT_EQ(o.status, b.status);
        // Only the start is compared, so further lines may follow the message.
        EXPECT_EQ(o.err.substr(0, b.err.size()), b.err);
    }
    // The refused "-o t.trc" must leave the trace as it was: 2 octets of title (length and "T"), 8
    // of record header and 2 of frame, 12 in all.
    EXPECT_EQ(read_file(path("t.trc")).size(), 2u + 8 + 2);
}

}  // namespace
