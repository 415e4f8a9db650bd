// The command line as a user meets it: every option and message, the files each command line
// creates, truncates or leaves alone, and the exit status.
#include <gtest/gtest.h>

#include <optional>

#include "run.h"

namespace {

const std::string kTraceText =
    "title \"T\"\n"
    "rcv ticks=10000 : 01 10 41 0A\n";

const std::string kRaw =
    "Dir Time       Size Raw X.25 Data                      \r\n"
    "Play-Back Screen T\r\n"
    "Rcv 00:09:09.2    4                     0110410A\r\n";
const std::string kFrames =
    "Dir Time       Size Ad Frame    Nr  Ns P Data     \r\n"
    "Play-Back Screen T\r\n"
    "Rcv 00:09:09.2    4 01 info      0   0 1 410A\r\n";
const std::string kFramesChars =
    "Dir Time       Size Ad Frame    Nr  Ns P Data     \r\n"
    "Play-Back Screen T\r\n"
    "Rcv 00:09:09.2    4 01 info      0   0 1 A\r\n\r\n";

// Markers for what a file must hold after the run.
const std::string kTrace = "<the trace, untouched>";
const std::string kAbsent = "<no such file>";

struct FileCheck {
    std::string name;
    std::string content;  // bytes, kTrace or kAbsent
};

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::vector<FileCheck> files = {};
    std::string stdin_file = "";
    std::string existing_out = "";  // OUT.LST exists beforehand with this, when not empty
};

const std::string kUsage =
    "usage: lnkshow -isrc_file [-odst_file] [-m0,1,2],[-a],[-h],[-c],[-s]\r\n";
const std::string kInvalid = "invalid option specified\r\n";
const std::string kBadMode = "Invalid decode mode is specifed\r\n";
const std::string kLongName(200, 'n');

const Case kCases[] = {
    {"no arguments", {}, kUsage, 1},
    {"letters in upper case", {"-ITRACE.DAT", "-M1", "-C"}, kFrames, 0},
    {"arguments without a dash are passed over", {"junk", "-iTRACE.DAT", "more"}, kRaw, 0},
    {"the value must touch the letter", {"-i", "TRACE.DAT"}, "Unable to open srce file \r\n", 1},
    {"a dash alone", {"-"}, kInvalid, 1},
    {"an unknown letter", {"-x"}, kInvalid, 1},
    {"a digit", {"-1"}, kInvalid, 1},
    {"errors in argument order", {"-x", "-y"}, kInvalid + kInvalid, 1},
    {"length mode twice", {"-iTRACE.DAT", "-c", "-s"}, "length mode specified twice.\r\n", 1},
    {"ascii mode twice", {"-h", "-a"}, "ascii mode specified twice.\r\n", 1},
    {"decode mode 3", {"-m3"}, kBadMode, 1},
    {"decode mode x", {"-mx"}, kBadMode, 1},
    {"decode mode missing", {"-m"}, kBadMode, 1},
    {"decode mode 12 is mode 1", {"-iTRACE.DAT", "-m12"}, kFrames, 0},
    {"characters after a switch are ignored", {"-iTRACE.DAT", "-m1xyz", "-hello"}, kFrames, 0},
    {"decode mode twice", {"-m1", "-m2"}, "decode mode already defined\r\n", 1},
    {"an invalid mode is no earlier mode", {"-m9", "-m1"}, kBadMode, 1},
    {"missing trace, twice",
     {"-iNOPE", "-iNOPE"},
     "Unable to open srce file NOPE\r\ninput file already defined\r\n",
     1},
    {"trace is a directory", {"-isub"}, "Unable to open srce file sub\r\n", 1},
    {"listing in a missing folder",
     {"-iTRACE.DAT", "-oNODIR/OUT.LST"},
     "Unable to open dest file NODIR/OUT.LST\r\n",
     1},
    {"listing is a directory", {"-iTRACE.DAT", "-osub"}, "Unable to open dest file sub\r\n", 1},
    {"an error leaves the listing empty",
     {"-oOUT.LST", "-x"},
     kInvalid,
     1,
     {{"OUT.LST", ""}},
     "",
     "old listing"},
    {"a later error too",
     {"-iTRACE.DAT", "-oOUT.LST", "-m1", "-m2"},
     "decode mode already defined\r\n",
     1,
     {{"OUT.LST", ""}, {"TRACE.DAT", kTrace}}},
    {"listing to a file", {"-iTRACE.DAT", "-oOUT.LST"}, "", 0, {{"OUT.LST", kRaw}}},
    {"listing twice",
     {"-oA.LST", "-oB.LST"},
     "output file already defined\r\n",
     1,
     {{"A.LST", ""}, {"B.LST", kAbsent}}},
    {"listing over the trace, -i first",
     {"-iTRACE.DAT", "-oTRACE.DAT"},
     "dest file TRACE.DAT is the srce file\r\n",
     1,
     {{"TRACE.DAT", kTrace}}},
    {"listing over the trace, -o first",
     {"-oTRACE.DAT", "-iTRACE.DAT", "-m1"},
     "dest file TRACE.DAT is the srce file\r\n",
     1,
     {{"TRACE.DAT", kTrace}}},
    {"listing over the trace by another name",
     {"-i./sub/../TRACE.DAT", "-oLINK.DAT"},
     "dest file LINK.DAT is the srce file\r\n",
     1,
     {{"TRACE.DAT", kTrace}}},
    {"listing over the trace on standard input",
     {"-oTRACE.DAT"},
     "dest file TRACE.DAT is the srce file\r\n",
     1,
     {{"TRACE.DAT", kTrace}},
     "TRACE.DAT"},
    {"trace on standard input", {"-m0"}, kRaw, 0, {}, "TRACE.DAT"},
    {"file names of any length",
     {"-i" + kLongName, "-o" + kLongName + ".lst", "-m1", "-a"},
     "",
     0,
     {{kLongName + ".lst", kFramesChars}}},
};

TEST(CommandLine, EveryCase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        make_trace(dir / "TRACE.DAT", kTraceText);
        const std::string trace = read_file(dir / "TRACE.DAT");
        std::filesystem::create_hard_link(dir / "TRACE.DAT", dir / "LINK.DAT");
        std::filesystem::create_directory(dir / "sub");
        write_file(dir / kLongName, trace);
        if (!c.existing_out.empty()) write_file(dir / "OUT.LST", c.existing_out);

        const std::string in = c.stdin_file.empty() ? "" : (dir / c.stdin_file).string();
        const Outcome r = run_in(dir.dir(), LNKSHOW_BIN, c.args, in);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        for (const FileCheck& f : c.files) {
            SCOPED_TRACE(f.name);
            if (f.content == kAbsent) {
                EXPECT_FALSE(std::filesystem::exists(dir / f.name));
            } else {
                ASSERT_TRUE(std::filesystem::exists(dir / f.name));
                EXPECT_EQ(read_file(dir / f.name), f.content == kTrace ? trace : f.content);
            }
        }
    }
}

// A listing that cannot be written, or a trace that cannot be read, is a failure: one line on
// standard error, naming the file and the reason, and status 2.
TEST(CommandLine, InputOutputFailures) {
    Scratch dir;
    make_trace(dir / "TRACE.DAT", kTraceText);

    Outcome r = run_in(dir.dir(), LNKSHOW_BIN, {"-iTRACE.DAT", "-o/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lnkshow: /dev/full: No space left on device\n");

    // The kernel refuses to read this file at offset 0, though it opens.
    r = run_in(dir.dir(), LNKSHOW_BIN, {"-i/proc/self/mem", "-m1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lnkshow: /proc/self/mem: Input/output error\n");
}

}  // namespace

namespace {

// The head of the listing: the column header of the mode, with its trailing spaces, then the
// same title line whatever the mode.
TEST(CommandLine, HeadOfTheListingInEveryMode) {
    Scratch dir;
    make_trace(dir / "TRACE.DAT", "title \"Line 7, node B\"\nrcv 08:00:00.0 : 01 00 10 01 21\n");
    const std::pair<const char*, size_t> headers[] = {
        {"Dir Time       Size Raw X.25 Data                      ", 55},
        {"Dir Time       Size Ad Frame    Nr  Ns P Data     ", 50},
        {"Dir Time       Size  LCN Packet    Pr  Ps QDM Data", 50},
    };
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        const Outcome r =
            run_in(dir.dir(), LNKSHOW_BIN, {"-iTRACE.DAT", "-m" + std::to_string(mode)});
        ASSERT_EQ(r.status, 0);
        const std::string head =
            std::string(headers[mode].first) + "\r\n" + "Play-Back Screen Line 7, node B\r\n";
        EXPECT_EQ(std::string(headers[mode].first).size(), headers[mode].second);
        EXPECT_EQ(r.out.substr(0, head.size()), head);
    }
}

}  // namespace
