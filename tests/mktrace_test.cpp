// Runs the built mktrace on small texts and checks the trace octets it writes, the errors it
// reports and that a failed run leaves the output alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hex.h"
#include "nonblocking.h"
#include "run.h"
#include "trace/timestamp.h"

namespace {

namespace fs = std::filesystem;
using Octets = std::vector<uint8_t>;

// What one run of mktrace left behind. status starts at -1, so a Result that was never filled in
// cannot pass for a successful exit, which is 0.
struct Result {
    int status = -1;
    std::string out;  // the output file's octets, or standard output when the trace goes there
    std::string err;
};

// Writes the octets as lower-case hex with single spaces between them, so 41 0d becomes "41 0d".
// Both sides of a comparison go through it, which makes a failed EXPECT_EQ readable where raw
// control octets would not be.
std::string to_hex(const std::string& data) {
    std::string out;
    // Holds exactly a space, two hex digits and the closing NUL.
    char pair[4];
    // The loop variable is unsigned because a plain char may be signed: octet ff would then widen
    // to a negative int and print as ffffffff.
    for (unsigned char c : data) {
        std::snprintf(pair, sizeof pair, "%s%02x", out.empty() ? "" : " ", c);
        out += pair;
    }
    return out;
}

// Gives the text that GetTimeStampString makes of a tick count. HH:MM:SS.T takes ten characters,
// and the zeroed buffer of twelve leaves it terminated.
std::string time_text(uint32_t ticks) {
    unsigned char text[12] = {};
    GetTimeStampString(ticks, text);
    return reinterpret_cast<const char*>(text);
}

// Reads a little-endian number of up to four octets. It starts from the last octet and shifts left
// as it goes: 78 56 34 12 gives 12, 1234, 123456 and then 12345678 hex. The caller makes sure that
// at + octets stays inside data, since operator[] checks nothing.
uint32_t le(const std::string& data, size_t at, int octets) {
    uint32_t value = 0;
    for (int k = octets - 1; k >= 0; --k) {
        value = value << 8 | static_cast<unsigned char>(data[at + static_cast<size_t>(k)]);
    }
    return value;
}

// Fixture for the tests below. GoogleTest builds a new one for each test, so tests share no files
// through dir_, but runs inside one test do: a second run finds the output file of the first. That
// is why the loops check the status as well as the octets.
class Mktrace : public ::testing::Test {
   protected:
    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs mktrace with args; standard output is kept unless redirect sends it elsewhere.
    Result run_with(const std::vector<std::string>& args, const Redirect& redirect = {}) {
        // Running inside the scratch directory lets tests pass bare names such as "in.txt", which
        // then show up unchanged in the expected messages.
        const Outcome o = run_in(dir_.dir(), MKTRACE_BIN, args, redirect);
        return {o.status, o.out, o.err};
    }

    // Converts text from a file into a file; out is what the output file holds afterwards.
    Result run(const std::string& text) {
        // The input is rewritten for each call, so a test can loop over texts.
        write_file(input(), text);
        Result r = run_with({input().string(), output().string()});
        // Replaces what came on standard output. The marker keeps a missing file apart from an
        // empty one, which is a valid result: notitle alone writes no octets.
        r.out = fs::exists(output()) ? read_file(output()) : "<no output file>";
        return r;
    }

    // The two helpers give full paths, so messages from run() name the input by its full path;
    // tests that pass "in.txt" themselves get the short name back.
    fs::path input() const { return path("in.txt"); }
    fs::path output() const { return path("out.trc"); }

    Scratch dir_;
};

// Expected records are written header field by header field: flags, octet 1, ticks, length.
struct Case {
    // The text handed to mktrace, with or without a line end after its last line.
    const char* text;
    // Hex for hex_string. The spacing is free and is used to set the header fields apart, as both
    // sides are normalised by to_hex before they are compared.
    const char* octets;
};

// A title is written as one length octet and then its characters. length= replaces only that octet
// and neither pads nor cuts: "abc" with LENGTH=10 gives 0a 61 62 63. Escapes are resolved before
// counting, so a\\b\"c\x00\xfF counts as 7 octets, and a # inside the quotes does not start a
// comment.
TEST_F(Mktrace, TitleDirective) {
    const Case cases[] = {
        {"title \"AB\"", "02 41 42"},
        {"title \"\"", "00"},
        {"title \"a\\\\b\\\"c\\x00\\xfF\"", "07 61 5c 62 22 63 00 ff"},
        {"TITLE \"abc\" LENGTH=10", "0a 61 62 63"},
        {"title \"abc\" length=0", "00 61 62 63"},
        {"title \"# kept\"  # dropped", "06 23 20 6b 65 70 74"},
        {"title\t\"x\"\t", "01 78"},
        {"title \"A\"\ntitle \"B\"", "01 41 01 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result r = run(c.text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(to_hex(r.out), to_hex(hex_string(c.octets)));
    }
}

// 255 is the largest value the single length octet can hold. The case of 256 characters is among
// the bad inputs further down.
TEST_F(Mktrace, TitleOfTheMostOctetsAllowed) {
    Result r = run("title \"" + std::string(255, 'A') + "\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\xff" + std::string(255, 'A'));
}

// Three outcomes are kept apart: notitle writes nothing and warns of nothing, a text without any
// directive still yields the one length octet 00, and a record that comes first gets that octet
// put before it.
TEST_F(Mktrace, NotitleOrAnEmptyTitle) {
    for (const char* text :
         {"notitle", "\nnotitle\n", "# only a comment\n   \t\nNOTITLE # none\n"}) {
        SCOPED_TRACE(text);
        Result r = run(text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    // Without a title line the trace gets an empty title, and a warning says so.
    for (const char* text : {"", "\n\n", "# only a comment\n   \t\n"}) {
        SCOPED_TRACE(text);
        Result r = run(text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("no title line before the first record: an empty title written"),
                  std::string::npos)
            << r.err;
        // Built by count, because a string made from the literal "\0" would stop at the NUL and be
        // empty.
        EXPECT_EQ(r.out, std::string(1, '\0'));
    }
    Result r = run("# a comment\nrcv : 7e\n");
    EXPECT_EQ(r.status, 0);
    // The warning carries the line of the first record, here 2 as the comment line counts too.
    EXPECT_EQ(r.err, "mktrace: " + input().string() +
                         ":2: no title line before the first record: an empty title written "
                         "(notitle writes none)\n");
    // The leading 00 is the empty title; the record starts at 01, its flags octet.
    EXPECT_EQ(to_hex(r.out), "00 01 00 00 00 00 00 01 00 7e");
}

// The direction fills bits 0 and 1 of the flags (snd 0, rcv 1) and the mode bits 2 and 3 (m8 0,
// m128 1). So dir=2 mode=2 gives 2 + 8 = 0a and rcv m128 gives 1 + 4 = 05. A flags= field replaces
// the whole octet, whatever the other fields say. len= likewise sets only the length field and
// leaves the octets that follow as given.
TEST_F(Mktrace, RecordHeaderFields) {
    // The expected ticks run at about 18.206 a second: 01:00:00.0 is tick 65542, stored as 06 00
    // 01 00. With one decimal the first tick that shows the time is taken; with two, or with +,
    // the nearest one. 0.30 s is 5.46 ticks, hence 05, and +0.3 after tick 100 gives 105, hence
    // 69.
    const Case cases[] = {
        {"rcv : 7e", "01 00 00000000 0100 7e"},
        {"snd : 7e", "00 00 00000000 0100 7e"},
        {"dir=3 : 7e", "03 00 00000000 0100 7e"},
        {"RCV M128 : 7e", "05 00 00000000 0100 7e"},
        {"m8 snd : 7e", "00 00 00000000 0100 7e"},
        {"snd mode=3 : 7e", "0c 00 00000000 0100 7e"},
        {"dir=2 mode=2 : 7e", "0a 00 00000000 0100 7e"},
        {"flags=F0 : 7e", "f0 00 00000000 0100 7e"},
        {"rcv m128 flags=f3 : 7e", "f3 00 00000000 0100 7e"},
        {"snd oct1=A5 : 7e", "00 a5 00000000 0100 7e"},
        {"snd ticks=305419896 : 7e", "00 00 78563412 0100 7e"},
        {"snd ticks=4294967295 : 7e", "00 00 ffffffff 0100 7e"},
        // 9999 shows 00:09:09.2 as well as 10000 does; the smallest is wanted.
        {"00:09:09.2 snd : 7e", "00 00 0f270000 0100 7e"},
        {"snd 01:00:00.0 : 7e", "00 00 06000100 0100 7e"},
        {"snd len=10 : 01 02 03", "00 00 00000000 0a00 010203"},
        {"snd len=0 :", "00 00 00000000 0000"},
        {"snd len=1 : 01 02", "00 00 00000000 0100 0102"},
        {"Flags=01 Oct1=02 Ticks=3 Len=4 : 05", "01 02 03000000 0400 05"},
        // Finer times go to the nearest tick, + times from the record before.
        {"snd 08:00:00.00 : 7e", "00 00 2d000800 0100 7e"},
        {"snd 00:00:00.30 : 7e", "00 00 05000000 0100 7e"},
        {"snd ticks=100 : 7e\nsnd +0.3 : 7f", "00 00 64000000 0100 7e 00 00 69000000 0100 7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The notitle line keeps the title octet out of the output, so the expected octets begin
        // with the record itself.
        Result r = run(std::string("notitle\n") + c.text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(to_hex(r.out), to_hex(hex_string(c.octets)));
    }
}

// Hex digits may be run together or spaced, a repeat count applies to the one octet before it, and
// quoted strings mix with hex and take escapes. The length field counts the octets after all this:
// "AB" 0D "\r\n" makes 5. raw takes the same syntax but writes no header.
TEST_F(Mktrace, OctetSyntax) {
    const Case cases[] = {
        {"snd : 013210", "00 00 00000000 0300 013210"},
        {"snd : 01 32\t10  ", "00 00 00000000 0300 013210"},
        {"snd : aB Cd", "00 00 00000000 0200 abcd"},
        {"snd : 41*3 0d0A", "00 00 00000000 0500 414141 0d0a"},
        {"snd : 7e*1", "00 00 00000000 0100 7e"},
        {"snd:7e", "00 00 00000000 0100 7e"},
        {"snd 08:00:00.0: 7e", "00 00 2d000800 0100 7e"},
        {"snd 08:00:00.0 :7e", "00 00 2d000800 0100 7e"},
        {"raw 01 02 0304", "01020304"},
        {"RAW 00*3 # cut-short header", "000000"},
        {"snd : \"AB\" 0D \"\\r\\n\"", "00 00 00000000 0500 4142 0d 0d0a"},
        {"raw \"#\"", "23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result r = run(std::string("notitle\n") + c.text);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(to_hex(r.out), to_hex(hex_string(c.octets)));
    }
}

// One octet 00 and 65534 of 55 make 65535, the most the two-octet length field can express. The
// different first octet shows that the repeat neither swallows nor moves what stands before it.
TEST_F(Mktrace, LongestRecord) {
    Result r = run("notitle\nrcv : 00 55*65534");
    ASSERT_EQ(r.status, 0) << r.err;
    // An ASSERT, because the checks after it index into the output.
    ASSERT_EQ(r.out.size(), 8u + 65535u);
    EXPECT_EQ(le(r.out, 6, 2), 65535u);
    EXPECT_EQ(r.out[8], '\0');
    EXPECT_EQ(r.out.find_first_not_of('\x55', 9), std::string::npos);
}

TEST_F(Mktrace, DirectivesAreWrittenInTheirOrder) {
    Result r =
        run("# a trace cut short inside its last record\r\n"
            "title \"T\"\r\n"
            "\r\n"
            "rcv m128 00:00:01.0 : 01 3f   # SABME\r\n"
            "raw ff\r\n"
            "snd len=10 : 01 02 03");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(to_hex(r.out), to_hex(hex_string("01 54"
                                               "05 00 13000000 0200 013f"
                                               "ff"
                                               "00 00 00000000 0a00 010203")));
}

// Joins the given number of copies of piece; used to build the very long fields below.
std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A text that must be refused. The members are strings, unlike those of Case, since some texts are
// put together at run time or contain NUL octets.
struct BadCase {
    std::string text;
    // Counted from 1, with comment and empty lines included.
    int line;
    // The message after the program, file and line prefix, without its line end.
    std::string reason;
};

// The whole of standard error is compared, so each text must give exactly one message. Texts such
// as "rcv : G1" have no title line either, yet no missing-title warning may appear beside the
// error.
TEST_F(Mktrace, BadInputIsReportedWithItsLineAndLeavesTheOutputAlone) {
    // One character more than the length octet can count.
    const std::string title256 = "title \"" + std::string(256, 'x') + "\"";
    // Octets are read in pairs of characters within a run: "012 3" takes 01 and fails at '2', and
    // "01,02" takes 01 and fails at ',0'. The 65535 limit is on the octets really given, so len=3
    // does not excuse a longer record. An echoed field is cut after 60 characters, which is what
    // the 30 copies of "1:" stand for.
    const BadCase cases[] = {
        {"rcv : G1", 1, "bad hex octet 'G1'"},
        {"rcv : 0", 1, "bad hex octet '0'"},
        {"rcv : 012 3", 1, "bad hex octet '2'"},
        {"rcv : 01,02", 1, "bad hex octet ',0'"},
        {"rcv : 41*0", 1, "repeat count 0 out of range (1..65535)"},
        {"rcv : 41*65536", 1, "repeat count 65536 out of range (1..65535)"},
        {"rcv : 41*", 1, "missing repeat count value"},
        {"rcv : 41*x", 1, "bad repeat count value 'x'"},
        {"rcv :", 1, "no octets (len=0 makes an empty record)"},
        {"rcv : 00 55*65535", 1, "more than 65535 octets in one record"},
        {"snd len=3 : 41*65535 42*65535", 1, "more than 65535 octets in one record"},
        {"raw 41*65535 42", 1, "more than 65535 octets in one record"},
        // An echoed field is cut, and octets that could act on a terminal are shown as hex.
        {"rcv " + std::string(320000, 'f') + " : 01", 1,
         "unknown field '" + std::string(60, 'f') + "...'"},
        {"rcv " + repeat("1:", 160000) + "1 : 01", 1,
         "bad time '" + repeat("1:", 30) + "...' (HH:MM:SS.T)"},
        {"rcv f\x1B[2Jo\x07 : 01", 1, "unknown field 'f\\x1B[2Jo\\x07'"},
        {std::string("rcv f\0o\xC3 : 01", 14), 1, "unknown field 'f\\x00o\\xC3'"},
        // A CR alone ends a line too.
        {"rcv : 01\rrcv : zz\r", 2, "bad hex octet 'zz'"},
        {"rcv 24:00:00.0 : 01", 1, "time 24:00:00.0 out of range"},
        {"rcv 12:60:00.0 : 01", 1, "time 12:60:00.0 out of range"},
        {"rcv 12:00:60.0 : 01", 1, "time 12:00:60.0 out of range"},
        {"rcv 8:00:00.0 : 01", 1, "bad time '8:00:00.0' (HH:MM:SS.T)"},
        {"rcv 08:00:00 : 01", 1, "bad time '08:00:00' (HH:MM:SS.T)"},
        {"rcv 08:00:00.1234567 : 01", 1,
         "bad time '08:00:00.1234567' (HH:MM:SS.T, with up to 6 decimals, or +S.T)"},
        {"rcv +0.3 : 01", 1, "relative time '+0.3' with no record before it"},
        {"rcv : i ns=9 nr=0", 1, "ns 9 out of range (0..7)"},
        {"notitle\nnotitle", 2, "notitle after the title or the first records"},
        {"dte dce", 1, "dte needs its side: dte rcv or dte snd"},
        {"m128 : 01", 1, "missing direction (rcv, snd or dir=N)"},
        {"rcv snd : 01", 1, "direction given twice"},
        {"m8 mode=1 rcv : 01", 1, "modulo given twice"},
        {"rcv ticks=1 08:00:00.0 : 01", 1, "time given twice"},
        {"rcv len=1 len=1 : 01", 1, "len given twice"},
        {"rcv foo : 01", 1, "unknown field 'foo'"},
        {"rcv size=3 : 01", 1, "unknown field 'size=3'"},
        {"dir=4 : 01", 1, "dir 4 out of range (0..3)"},
        {"rcv mode=4 : 01", 1, "mode 4 out of range (0..3)"},
        {"rcv len=65536 : 01", 1, "len 65536 out of range (0..65535)"},
        {"rcv len= : 01", 1, "missing len value"},
        {"rcv ticks=4294967296 : 01", 1, "ticks 4294967296 out of range (0..4294967295)"},
        {"rcv ticks=99999999999999999999 : 01", 1,
         "ticks 99999999999999999999 out of range (0..4294967295)"},
        {"rcv ticks=-1 : 01", 1, "bad ticks value '-1'"},
        {"rcv oct1=100 : 01", 1, "bad oct1 value '100' (one hex octet)"},
        {"flags=G0 : 01", 1, "bad flags value 'G0' (one hex octet)"},
        {"rcv 01 02", 1, "missing ':' between the fields and the octets"},
        {"frame : 01", 1, "unknown field 'frame'"},
        {"frame 01", 1, "unknown directive 'frame'"},
        {"raw", 1, "raw needs at least one octet"},
        {"raw 01 0", 1, "bad hex octet '0'"},
        {"title", 1, "title needs a quoted string"},
        {"title abc", 1, "title needs a quoted string"},
        {"title \"abc", 1, "unterminated string"},
        {"title \"abc\\\"", 1, "unterminated string"},
        {"title \"a\\q\"", 1,
         "bad escape '\\q' (\\\\, \\\", \\n, \\r, \\t, \\xHH, \\NNN and the other C escapes)"},
        {"title \"a\\x4g\"", 1,
         "bad escape '\\x4g' (\\\\, \\\", \\n, \\r, \\t, \\xHH, \\NNN and the other C escapes)"},
        {"title \"a\" length=256", 1, "length 256 out of range (0..255)"},
        {"title \"a\" length=1 length=1", 1, "length given twice"},
        {"title \"a\" size=3", 1, "unexpected 'size=3' after title"},
        {"title \"a\"b", 1, "unexpected 'b' after title"},
        {title256.c_str(), 1, "title longer than 255 octets"},
        {"title \"x\"\nrcv : 01\n# note\n\nsnd : zz\nrcv : 01", 5, "bad hex octet 'zz'"},
        {"rcv : 01\r\nrcv : 02\r\nrcv ::", 3, "bad hex octet ':'"},
    };
    for (const BadCase& c : cases) {
        // Cut to 80 characters because some texts run to 320000.
        SCOPED_TRACE(c.text.substr(0, 80));
        // Written again for each case, so one case that does overwrite the file cannot make the
        // next ones fail too.
        write_file(output(), "previous trace");
        Result r = run(c.text);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "mktrace: " + input().string() + ":" + std::to_string(c.line) + ": " +
                             c.reason + "\n");
        EXPECT_EQ(r.out, "previous trace");
    }
}

// The first line is valid and only the second is wrong, so a program that created its output on
// the first good record would be caught here. run() has no older file to leave in place this time.
TEST_F(Mktrace, FailedRunCreatesNoOutputFile) {
    Result r = run("rcv : 01\nbogus");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(output()));
}

// No arguments, "-" and "- -" all mean standard input to standard output. These runs use run_with
// directly, so out is what came on standard output.
TEST_F(Mktrace, StandardInputAndOutput) {
    write_file(input(), "title \"S\"\nrcv : 7e\n");
    const std::string expected = hex_string("01 53 01 00 00000000 0100 7e");
    const std::vector<std::string> stdio_args[] = {{}, {"-"}, {"-", "-"}};
    for (const std::vector<std::string>& args : stdio_args) {
        SCOPED_TRACE(args.size());
        // The first member of Redirect names the file for standard input, the second the one for
        // standard output.
        Result r = run_with(args, {input().string(), ""});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(to_hex(r.out), to_hex(expected));
    }

    // Every error is reported, each with its line.
    write_file(input(), "rcv : 7e\nrcv : 7\nsnd : 01\nrcv : i ns=8 nr=0\n");
    Result r = run_with({}, {input().string(), ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "mktrace: standard input:2: bad hex octet '7'\n"
              "mktrace: standard input:4: ns 8 out of range (0..7)\n");
    EXPECT_EQ(r.out, "");
}

// Exit status 1 stands for a wrong command line or a bad text, 2 for a file that cannot be read or
// written.
TEST_F(Mktrace, CommandLine) {
    Result help = run_with({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the rest of the help text free to change.
    EXPECT_EQ(help.out.rfind("usage: mktrace [OPTION]... [INPUT [OUTPUT]]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const std::vector<std::string> bad_args[] = {{"a", "b", "c"}, {"--bogus"}, {"-x", "in.txt"}};
    for (const std::vector<std::string>& args : bad_args) {
        SCOPED_TRACE(args[0]);
        Result r = run_with(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The line end before "Try" requires a message line ahead of the hint, whose wording is
        // left open.
        EXPECT_NE(r.err.find("\nTry 'mktrace --help' for more information.\n"), std::string::npos)
            << r.err;
    }

    Result missing = run_with({path("absent.txt").string()});
    EXPECT_EQ(missing.status, 2);  // a file that cannot be read, as in every tool
    EXPECT_EQ(missing.err,
              "mktrace: " + path("absent.txt").string() + ": No such file or directory\n");
}

TEST_F(Mktrace, WriteFailureExitsWithTwo) {
    write_file(input(), "title \"\"\nrcv : 7e\n");

    // The directories do not exist, so creating the output fails before a single octet is written.
    const std::string nowhere = path("no/such/dir.trc").string();
    Result r = run_with({input().string(), nowhere});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mktrace: " + nowhere + ": No such file or directory\n");

    // GTEST_SKIP returns from the test, which is why the check that needs no device comes first.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill";
    // A full device takes the open and fails the write, which only shows when flushing.
    r = run_with({input().string(), "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mktrace: /dev/full: No space left on device\n");
    // With no output argument the trace goes to standard output, and the message has to name that
    // instead of a file.
    r = run_with({input().string()}, {"", "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "mktrace: standard output: No space left on device\n");
}

// Nothing overwrites its own input: not by the same name, a link, standard input or output.
TEST_F(Mktrace, RefusesToWriteOverItsInput) {
    const std::string text = "title \"S\"\nrcv : 7e\n";
    write_file(input(), text);
    // The link target is relative, so it resolves within the scratch directory, where the link
    // lies.
    fs::create_symlink("in.txt", path("link.txt"));
    // The name in the message is the output argument as typed, even when the input came in through
    // the link or standard input.
    const std::string refused = "mktrace: output 'in.txt' is the text itself\n";
    const std::string try_help = "Try 'mktrace --help' for more information.\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        // Empty members leave that stream as run_in sets it up.
        Redirect redirect;
        std::string err;
    } cases[] = {
        {"the same name", {"in.txt", "in.txt"}, {}, refused},
        {"through a link", {"link.txt", "in.txt"}, {}, refused},
        {"standard input", {"-", "in.txt"}, {input().string(), ""}, refused},
        {"standard output",
         {"in.txt"},
         {"", input().string()},
         "mktrace: standard output is the text itself\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_with(c.args, c.redirect);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err + try_help);
        // The refusal has to come before the output is opened for writing, since opening could
        // already empty the text. In the last case the check also needs the redirect itself to
        // open the file without cutting it.
        EXPECT_EQ(read_file(input()), text);
    }
}

// A write that fails (here a file-size limit, as a full disk would) leaves the old trace as it
// was and no temporary file beside it.
TEST_F(Mktrace, FailedWriteKeepsTheOldTrace) {
    // Makes a record of 4008 octets with its header, more than the limit of two blocks set below,
    // whether the shell counts blocks of 512 or 1024 octets.
    write_file(input(), "notitle\nrcv : 41*4000\n");
    write_file(output(), "important");
    // Going over the limit raises SIGXFSZ, which would kill the program. An ignored signal stays
    // ignored across exec, so the write returns an error instead, and mktrace can report it.
    // MKTRACE_BIN follows the script as $0, which spares quoting its path inside the script.
    const Outcome o =
        run_in(dir_.dir(), "/bin/sh",
               {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" in.txt out.trc", MKTRACE_BIN});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "mktrace: out.trc: File too large\n");
    EXPECT_EQ(read_file(output()), "important");
    // Any other name in the directory would be a leftover of the failed write.
    for (const auto& e : fs::directory_iterator(dir_.dir()))
        EXPECT_TRUE(e.path().filename() == "in.txt" || e.path().filename() == "out.trc")
            << e.path();
}

TEST_F(Mktrace, TextConventions) {
    // "--" ends the options, so a file may be called "-x".
    write_file(path("-x"), "notitle\nrcv : 7e\n");
    Result r = run_with({"--", "-x", "out.trc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(to_hex(read_file(output())), "01 00 00 00 00 00 01 00 7e");

    // A byte-order mark is skipped, with a word; UTF-16 is refused by name.
    write_file(input(), "\xEF\xBB\xBFnotitle\nrcv : 7e\n");
    r = run_with({"in.txt", "out.trc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mktrace: in.txt: a UTF-8 byte-order mark at the start, skipped\n");
    EXPECT_EQ(to_hex(read_file(output())), "01 00 00 00 00 00 01 00 7e");
    // The size is given because the text has NUL octets, at which a plain literal would end. It is
    // the byte-order mark FF FE and then "rcv" with two octets to a character.
    write_file(input(), std::string("\xFF\xFEr\0c\0v\0", 8));
    r = run_with({"in.txt", "out.trc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mktrace: in.txt: UTF-16 text: save it as UTF-8 or ASCII\n");
}

// The trace is binary: written to a terminal it would only garble the screen.
TEST_F(Mktrace, RefusesATerminalForOutput) {
    write_file(input(), "rcv : 7e\n");
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The other end of the pair cannot be opened by name until access is granted and the lock is
    // released, in this order.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The master stays open during the run, as closing it would hang up the terminal that mktrace
    // is given.
    const Result r = run_with({"in.txt"}, {"", ::ptsname(master)});
    ::close(master);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "mktrace: the trace is binary: name an output file or redirect the output\n"
              "Try 'mktrace --help' for more information.\n");
}

// Non-blocking pipes are waited on; a text of big records streams through in little memory.
TEST_F(Mktrace, WaitsOnNonBlockingPipes) {
    // The repeat counts keep the input tiny while the output grows to 240042 octets, more than a
    // pipe usually buffers, so writes will find it full.
    std::string text = "title \"T\"\n";
    for (int i = 0; i < 4; ++i)
        text += "snd : 01 00 AA*60000\n";
    const Outcome o = run_nonblocking(MKTRACE_BIN, {}, text);
    EXPECT_EQ(o.status, 0) << o.err;
    // The title takes 2 octets, and each record takes 8 for its header and 60002 for its content.
    EXPECT_EQ(o.out.size(), 2 + 4 * (8 + 60002u));
}

// Every time written in a record must come back as the same text, at the first tick that shows
// it. The sample covers midnight, every hour boundary, the last tenth of the day and the stretch
// around 06:33:11, where the tick count times 10000 no longer fits in 32 bits.
TEST_F(Mktrace, TimesMapToTheirFirstTick) {
    std::vector<std::string> times;
    // Adds count consecutive times from first_tenth on, counted in tenths of a second since
    // midnight. An hour has 36000 of them and a minute 600: 863999 gives 23, 1439 % 60 = 59, 86399
    // % 60 = 59 and 9, so 23:59:59.9.
    auto add_range = [&](int first_tenth, int count) {
        for (int t = first_tenth; t < first_tenth + count; ++t) {
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d.%d", t / 36000, t / 600 % 60,
                          t / 10 % 60, t % 10);
            times.push_back(text);
        }
    };
    add_range(0, 3000);                    // 00:00:00.0 to 00:04:59.9
    add_range(864000 - 3000, 3000);        // 23:55:00.0 to 23:59:59.9
    add_range(6 * 36000 + 33 * 600, 600);  // 06:33:00.0 to 06:33:59.9
    // Two times for each boundary, the last tenth of one hour and the first of the next, such as
    // 00:59:59.9 and 01:00:00.0. Midnight itself is covered by the first two ranges.
    for (int h = 1; h < 24; ++h)
        add_range(h * 36000 - 1, 2);

    std::string text = "notitle\n";
    for (const std::string& t : times)
        text += "snd " + t + " : 00\n";
    Result r = run(text);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each record is 8 header octets and a single 00, so record k starts at k * 9. The loop below
    // relies on this size when it calls le.
    ASSERT_EQ(r.out.size(), times.size() * 9);

    for (size_t k = 0; k < times.size(); ++k) {
        // The ticks follow the flags and octet 1, hence the offset of 2.
        const uint32_t ticks = le(r.out, k * 9 + 2, 4);
        ASSERT_EQ(time_text(ticks), times[k]) << "ticks " << ticks;
        // Tick 0 has no tick before it, and subtracting 1 would wrap to 4294967295.
        if (ticks > 0) {
            // If the tick before showed the same text, the one written would not be the first.
            // ASSERT ends the test at the first mismatch instead of reporting thousands.
            ASSERT_NE(time_text(ticks - 1), times[k]) << "ticks " << ticks;
        }
    }
}

// The sample has to stay a trace the listing can play to the end: title, then whole records
// in time order, each a LAPB frame to or from one of the two link addresses.
TEST_F(Mktrace, SampleTraceIsWellFormed) {
    const std::string sample = std::string(TEST_DATA_DIR) + "/../examples/sample.trc.txt";
    Result r = run_with({sample, output().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = read_file(output());

    ASSERT_FALSE(trace.empty());
    // Taken as unsigned, or a title of more than 127 octets could give a huge size_t and break the
    // walk.
    const size_t title_length = static_cast<unsigned char>(trace[0]);
    EXPECT_EQ(trace.substr(1, title_length), "Line 2 DTE to PSN, 9600 bit/s");

    size_t at = 1 + title_length;
    uint32_t last_ticks = 0;
    bool saw_modulo_128 = false;
    while (at < trace.size()) {
        // This comes before the header is read, as le does not check its range.
        ASSERT_LE(at + 8, trace.size()) << "record header cut short at " << at;
        const auto flags = static_cast<unsigned char>(trace[at]);
        const uint32_t ticks = le(trace, at + 2, 4);
        const uint32_t length = le(trace, at + 6, 2);
        // A LAPB frame has at least an address and a control octet. Together with the next check
        // this also makes reading the address at offset 8 valid.
        ASSERT_GE(length, 2u) << "at " << at;
        ASSERT_LE(at + 8 + length, trace.size()) << "record cut short at " << at;
        const auto address = static_cast<unsigned char>(trace[at + 8]);
        // 01 and 03 are the two addresses LAPB uses on a single link.
        EXPECT_TRUE(address == 0x01 || address == 0x03) << "at " << at;
        // Equal ticks are allowed, as frames may fall within one tick; going back is not, so the
        // sample cannot run past midnight.
        EXPECT_GE(ticks, last_ticks) << "at " << at;
        // Direction and mode fill only the low four bits.
        EXPECT_EQ(flags & 0xF0, 0) << "at " << at;
        // Bit 2 is the one that m128 sets.
        saw_modulo_128 = saw_modulo_128 || (flags & 0x04) != 0;
        last_ticks = ticks;
        // The checks above keep this from passing the end, so the loop stops exactly where the
        // last record ends.
        at += 8 + length;
    }
    // The sample must go on showing extended frames, not only modulo 8 ones.
    EXPECT_TRUE(saw_modulo_128);
}

}  // namespace
