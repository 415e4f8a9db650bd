// The command line as a user meets it: every option and message, the files each command line
// creates, truncates or leaves alone, and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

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
    std::string err = "";
    std::vector<FileCheck> files = {};
    std::string stdin_file = "";
    std::string existing_out = "";  // OUT.LST exists beforehand with this, when not empty
    std::string stdout_file = "";   // standard output opened on this file, as by 1<>FILE
};

// Why a file could not be opened: the second line, on standard error.
std::string why(const std::string& name, const std::string& reason) {
    return "lnkshow: " + name + ": " + reason + "\n";
}
const std::string kMissing = "No such file or directory";
const std::string kOutIsTrace = "lnkshow: dest file standard output is the srce file\n";

const std::string kUsage =
    "usage: lnkshow -isrc_file [-odst_file] [-m0,1,2],[-a],[-h],[-c],[-s]\r\n";
const std::string kInvalid = "invalid option specified\r\n";
const std::string kBadMode = "Invalid decode mode is specifed\r\n";
const std::string kLongName(200, 'n');

const Case kCases[] = {
    {"no arguments", {}, kUsage, 1},
    {"letters in upper case", {"-ITRACE.DAT", "-M1", "-C"}, kFrames, 0},
    {"arguments without a dash are passed over", {"junk", "-iTRACE.DAT", "more"}, kRaw, 0},
    {"the value must touch the letter",
     {"-i", "TRACE.DAT"},
     "Unable to open srce file \r\n",
     1,
     why("an empty file name", kMissing)},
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
     1,
     why("NOPE", kMissing)},
    {"trace is a directory",
     {"-isub"},
     "Unable to open srce file sub\r\n",
     1,
     why("sub", "Is a directory")},
    {"trace name too long",
     {"-i" + std::string(300, 'n')},
     "Unable to open srce file " + std::string(300, 'n') + "\r\n",
     1,
     why(std::string(300, 'n'), "File name too long")},
    {"a line feed in the trace's name",
     {"-iNO\nPE"},
     "Unable to open srce file NO\r\nPE\r\n",
     1,
     why("NO\\nPE", kMissing)},
    {"control octets and broken UTF-8 in the trace's name",
     {"-i\x1B[2J\x9B\xC3\xA9\xC3"},
     "Unable to open srce file \x1B[2J\x9B\xC3\xA9\xC3\r\n",
     1,
     why("\\x1B[2J\\x9B\xC3\xA9\\xC3", kMissing)},
    {"listing in a missing folder",
     {"-iTRACE.DAT", "-oNODIR/OUT.LST"},
     "Unable to open dest file NODIR/OUT.LST\r\n",
     1,
     why("NODIR/OUT.LST", kMissing)},
    {"listing is a directory",
     {"-iTRACE.DAT", "-osub"},
     "Unable to open dest file sub\r\n",
     1,
     why("sub", "Is a directory")},
    {"an error leaves the listing empty",
     {"-oOUT.LST", "-x"},
     kInvalid,
     1,
     "",
     {{"OUT.LST", ""}},
     "",
     "old listing"},
    {"a later error too",
     {"-iTRACE.DAT", "-oOUT.LST", "-m1", "-m2"},
     "decode mode already defined\r\n",
     1,
     "",
     {{"OUT.LST", ""}, {"TRACE.DAT", kTrace}}},
    {"listing to a file", {"-iTRACE.DAT", "-oOUT.LST"}, "", 0, "", {{"OUT.LST", kRaw}}},
    {"listing twice",
     {"-oA.LST", "-oB.LST"},
     "output file already defined\r\n",
     1,
     "",
     {{"A.LST", ""}, {"B.LST", kAbsent}}},
    {"listing over the trace, -i first",
     {"-iTRACE.DAT", "-oTRACE.DAT"},
     "dest file TRACE.DAT is the srce file\r\n",
     1,
     "",
     {{"TRACE.DAT", kTrace}}},
    {"listing over the trace, -o first",
     {"-oTRACE.DAT", "-iTRACE.DAT", "-m1"},
     "dest file TRACE.DAT is the srce file\r\n",
     1,
     "",
     {{"TRACE.DAT", kTrace}}},
    {"listing over the trace by another name",
     {"-i./sub/../TRACE.DAT", "-oLINK.DAT"},
     "dest file LINK.DAT is the srce file\r\n",
     1,
     "",
     {{"TRACE.DAT", kTrace}}},
    {"listing over the trace on standard input",
     {"-oTRACE.DAT"},
     "dest file TRACE.DAT is the srce file\r\n",
     1,
     "",
     {{"TRACE.DAT", kTrace}},
     "TRACE.DAT"},
    {"trace on standard input", {"-m0"}, kRaw, 0, "", {}, "TRACE.DAT"},
    {"file names of any length",
     {"-i" + kLongName, "-o" + kLongName + ".lst", "-m1", "-a"},
     "",
     0,
     "",
     {{kLongName + ".lst", kFramesChars}}},
    {"listing name too long",
     {"-iTRACE.DAT", "-o" + std::string(300, 'o')},
     "Unable to open dest file " + std::string(300, 'o') + "\r\n",
     1,
     why(std::string(300, 'o'), "File name too long")},
    // Standard output on the trace itself, as after 1<>TRACE.DAT or >>TRACE.DAT: nothing is
    // read or written, and the message goes to standard error.
    {"standard output is the trace",
     {"-iTRACE.DAT", "-m1"},
     "",
     1,
     kOutIsTrace,
     {{"TRACE.DAT", kTrace}},
     "",
     "",
     "TRACE.DAT"},
    {"standard output is the trace by another name, with an option error",
     {"-iTRACE.DAT", "-x", "-oOUT.LST"},
     "",
     1,
     kOutIsTrace,
     {{"TRACE.DAT", kTrace}, {"OUT.LST", kAbsent}},
     "",
     "",
     "LINK.DAT"},
    {"standard output is the trace on standard input",
     {"-m0", "-c"},
     "",
     1,
     kOutIsTrace,
     {{"TRACE.DAT", kTrace}},
     "TRACE.DAT",
     "",
     "TRACE.DAT"},
    {"standard output on another file",
     {"-iTRACE.DAT"},
     "",
     0,
     "",
     {{"OUT.LST", kRaw}, {"TRACE.DAT", kTrace}},
     "",
     "",
     "OUT.LST"},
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
        if (!c.stdout_file.empty() && !std::filesystem::exists(dir / c.stdout_file))
            write_file(dir / c.stdout_file, "");

        auto in_dir = [&](const std::string& name) {
            return name.empty() ? "" : (dir / name).string();
        };
        const Outcome r = run_in(dir.dir(), LNKSHOW_BIN, c.args,
                                 Redirect{in_dir(c.stdin_file), in_dir(c.stdout_file)});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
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

    // The same failure through a name that would act on a terminal and break the line.
    std::filesystem::create_symlink("/dev/full", dir / "full\x1B[2J\n.lst");
    r = run_in(dir.dir(), LNKSHOW_BIN, {"-iTRACE.DAT", "-ofull\x1B[2J\n.lst"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lnkshow: full\\x1B[2J\\n.lst: No space left on device\n");

    // The kernel refuses to read this file at offset 0, though it opens.
    r = run_in(dir.dir(), LNKSHOW_BIN, {"-i/proc/self/mem", "-m1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lnkshow: /proc/self/mem: Input/output error\n");
}

// A FIFO named by -o is opened for writing only, so the program waits for a reader instead of
// filling the pipe itself and ending with the listing lost in it.
TEST(CommandLine, ListingToAFifoWaitsForItsReader) {
    Scratch dir;
    make_trace(dir / "TRACE.DAT", kTraceText);
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
    MemFile out, err;
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid =
        start(LNKSHOW_BIN, {"-iTRACE.DAT", "-oFIFO"}, {dir.dir(), in, out.fd, err.fd});
    ::close(in);
    ::usleep(200 * 1000);
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program ended with no reader";

    const int reader = ::open((dir / "FIFO").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string listing;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
        listing.append(buf, static_cast<size_t>(n));
    ::close(reader);
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(listing, kRaw);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

// A file that may be written but not read takes the listing.
TEST(CommandLine, ListingToAWriteOnlyFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may read any file";
    Scratch dir;
    make_trace(dir / "TRACE.DAT", kTraceText);
    write_file(dir / "OUT.LST", "old listing");
    ASSERT_EQ(::chmod((dir / "OUT.LST").c_str(), 0200), 0);
    const Outcome r = run_in(dir.dir(), LNKSHOW_BIN, {"-iTRACE.DAT", "-oOUT.LST"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_EQ(::chmod((dir / "OUT.LST").c_str(), 0600), 0);
    EXPECT_EQ(read_file(dir / "OUT.LST"), kRaw);
}

// Runs lnkshow with its standard output on a terminal in raw mode, so that what the program
// writes arrives unchanged, and returns what it wrote.
std::string listed_on_a_terminal(const Scratch& dir, const std::vector<std::string>& args) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "<no terminal>";
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (terminal < 0 || ::tcgetattr(terminal, &mode) != 0) return "<no terminal>";
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    MemFile err;
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = start(LNKSHOW_BIN, args, {dir.dir(), in, terminal, err.fd});
    ::close(in);
    ::close(terminal);
    std::string shown;
    char buf[4096];
    // The read fails (EIO) once the program has closed the terminal's last descriptor.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, static_cast<size_t>(n));
    ::close(master);
    const int status = finish(pid);
    if (status != 0 || !err.text().empty()) return "<status " + std::to_string(status) + ">";
    return shown;
}

// On a terminal, the title and data shown as characters show each control octet (C0, DEL and
// C1) as '.': a trace can neither drive the terminal nor forge a line. Printable octets, UTF-8
// included, stay; a file gets the exact octets.
TEST(CommandLine, ControlOctetsOnATerminal) {
    Scratch dir;
    make_trace(dir / "TRACE.DAT",
               "title \"Line\\x1B]0;owned\\x07\\x1B[2J\\x0ASnd 08:00:00.0\"\n"
               "rcv 08:00:00.0 : 01 10 41 0A 1B 7F 80 9F A0 C3 A9 42 0D 09\n");
    const std::string data =
        "A.....\xA0\xC3\xA9"
        "B..";
    struct TerminalCase {
        std::vector<std::string> args;
        std::string header, lead_in;
    };
    const TerminalCase cases[] = {
        {{"-iTRACE.DAT", "-m0", "-a"},
         "Dir Time       Size Raw X.25 Data                      ",
         "Rcv 08:00:00.0   14                     \x01\x10"},
        {{"-iTRACE.DAT", "-m1", "-a", "-c"},
         "Dir Time       Size Ad Frame    Nr  Ns P Data     ",
         "Rcv 08:00:00.0   14 01 info      0   0 1 "},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::string lead_in = c.lead_in;
        for (char& ch : lead_in)
            if (ch == '\x01' || ch == '\x10') ch = '.';
        EXPECT_EQ(listed_on_a_terminal(dir, c.args),
                  c.header + "\r\n" + "Play-Back Screen Line.]0;owned..[2J.Snd 08:00:00.0\r\n" +
                      lead_in + data + "\r\n");
        const Outcome to_file = run_in(dir.dir(), LNKSHOW_BIN, c.args);
        EXPECT_EQ(to_file.out,
                  c.header + "\r\n" +
                      "Play-Back Screen Line\x1B]0;owned\a\x1B[2J\r\nSnd 08:00:00.0\r\n" +
                      c.lead_in +
                      "A\r\n\x1B\x7F\x80\x9F\xA0\xC3\xA9"
                      "B\r\t\r\n");
    }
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
