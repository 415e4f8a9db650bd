// lnkstat and lnk2json as a user runs them: command lines good and bad, their statuses and
// messages, the output file written whole or not at all and never over the trace, and how
// lnk2json holds records back until the sides are known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json_flat.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {LNKSTAT_BIN, LNK2JSON_BIN};

std::string name_of(const std::string& program) {
    return fs::path(program).filename().string();
}

const char kTrace[] =
    "title \"t\"\n"
    "snd : 01 3F\n"
    "rcv : 01 73\n"
    "snd : 01 00 10 01 0B 00 00\n";

struct Bad {
    std::vector<std::string> args;
    const char* message;  // what stderr says after "PROGRAM: "
};

TEST(LnkstatCommandLine, BadCommandLinesEndWithStatus1) {
    const Bad kCases[] = {
        {{"--dte", "both", "t.trc"}, "--dte takes snd or rcv, not 'both'"},
        {{"--window", "0", "t.trc"}, "--window takes 1 to 127, not '0'"},
        {{"--window", "128", "t.trc"}, "--window takes 1 to 127, not '128'"},
        {{"--window", "7x", "t.trc"}, "--window takes 1 to 127, not '7x'"},
        {{"t.trc", "u.trc"}, "too many arguments"},
        {{"--frobnicate", "t.trc"}, "unknown option '--frobnicate'"},
    };
    Scratch dir;
    make_trace(dir / "t.trc", kTrace);
    for (const std::string program : kPrograms) {
        for (const Bad& c : kCases) {
            SCOPED_TRACE(name_of(program) + " " + c.args[0]);
            const Outcome r = run_in(dir.dir(), program, c.args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind(name_of(program) + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    const Bad kStatOnly[] = {
        {{"--format", "xml", "t.trc"}, "unknown format 'xml' (text, json or html)"},
        {{"--bps", "fast", "t.trc"}, "--bps takes a speed in bit/s, not 'fast'"},
        {{"--bps", "0", "t.trc"}, "--bps takes a speed in bit/s, not '0'"},
    };
    for (const Bad& c : kStatOnly) {
        SCOPED_TRACE(c.args[0]);
        const Outcome r = run_in(dir.dir(), LNKSTAT_BIN, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(LnkstatCommandLine, HelpAndVersion) {
    for (const std::string program : kPrograms) {
        Scratch dir;
        const std::string name = name_of(program);
        Outcome r = run_in(dir.dir(), program, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: " + name + " [OPTION]... [TRACE]\n", 0), 0u) << r.out;
        r = run_in(dir.dir(), program, {"-V"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, name + " " + LNK_VERSION + "\n");
    }
}

TEST(LnkstatCommandLine, StandardInputAndFilesGiveTheSameReport) {
    Scratch dir;
    make_trace(dir / "t.trc", kTrace);
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(name_of(program));
        const Outcome named = run_in(dir.dir(), program, {"t.trc"});
        const Outcome piped = run_in(dir.dir(), program, {}, (dir / "t.trc").string());
        const Outcome dash = run_in(dir.dir(), program, {"-"}, (dir / "t.trc").string());
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.out, dash.out);
        const Outcome to_file = run_in(dir.dir(), program, {"-o", "out", "t.trc"});
        EXPECT_EQ(to_file.status, 0);
        EXPECT_EQ(to_file.out, "");
        EXPECT_EQ(read_file(dir / "out"), named.out);
        EXPECT_EQ(named.out.find('\r'), std::string::npos);  // plain LF line ends
        EXPECT_EQ(named.out.back(), '\n');
        if (program == LNKSTAT_BIN) {
            EXPECT_NE(named.out.find("  file            t.trc\n"), std::string::npos);
            EXPECT_NE(piped.out.find("  file            standard input\n"), std::string::npos);
        } else {
            EXPECT_EQ(piped.out, named.out);  // lnk2json names no file
        }
    }
}

TEST(LnkstatCommandLine, ReadAndWriteFailuresEndWithStatus2) {
    Scratch dir;
    make_trace(dir / "t.trc", kTrace);
    fs::create_directory(dir / "folder");
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(name_of(program));
        const std::string name = name_of(program);
        Outcome r = run_in(dir.dir(), program, {"missing.trc"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, name + ": missing.trc: No such file or directory\n");

        r = run_in(dir.dir(), program, {"-o", "/dev/full", "t.trc"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, name + ": /dev/full: No space left on device\n");

        // An error leaves an output file as it was, and makes none.
        write_file(dir / "old", "old report\n");
        r = run_in(dir.dir(), program, {"-o", "old", "folder"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(dir / "old"), "old report\n");
        r = run_in(dir.dir(), program, {"-o", "new", "folder"});
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(dir / "new"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 3)
            << "a temporary file was left behind";
    }
}

TEST(LnkstatCommandLine, AnOutputThatIsTheTraceIsRefused) {
    Scratch dir;
    make_trace(dir / "t.trc", kTrace);
    const std::string trace = read_file(dir / "t.trc");
    fs::create_symlink("t.trc", dir / "link.trc");
    for (const std::string program : kPrograms) {
        for (const char* out : {"t.trc", "link.trc", "./t.trc"}) {
            SCOPED_TRACE(name_of(program) + " -o " + out);
            const Outcome r = run_in(dir.dir(), program, {"-o", out, "t.trc"});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(name_of(program) + ": "), std::string::npos);
            EXPECT_EQ(read_file(dir / "t.trc"), trace);
        }
        // Standard input that is the output file, too.
        const Outcome r = run_in(dir.dir(), program, {"-o", "t.trc"}, (dir / "t.trc").string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "t.trc"), trace);
    }
}

// A capture is read for X.25 over TCP; this one, of link type 0, holds no packet at all.
TEST(LnkstatCommandLine, ACaptureIsReadForXot) {
    Scratch dir;
    write_file(dir / "c.pcap",
               std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(16, '\0'));
    for (const std::string program : kPrograms) {
        const Outcome r = run_in(dir.dir(), program, {"c.pcap"});
        EXPECT_EQ(r.status, 0) << name_of(program);
        EXPECT_NE(r.err.find("c.pcap: no TCP segment on an XOT port"), std::string::npos) << r.err;
    }
}

std::vector<JsonFlat> lines_of(const std::string& out) {
    std::vector<JsonFlat> lines;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.emplace_back(out.substr(at, nl - at));
    EXPECT_EQ(at, out.size()) << "the last line has no line feed";
    return lines;
}

// Records from Rcv, then a SABM from Rcv with the DTE's command address: Rcv is the DTE.
std::string rcv_frames_then_sabm(size_t frames) {
    std::string text = "title \"t\"\n";
    for (size_t i = 0; i < frames; ++i)
        text += "rcv : 01 01\n";
    return text + "rcv : 01 3F\n";
}

TEST(Lnk2json, HoldsRecordsBackUntilTheSidesAreDecided) {
    Scratch dir;
    make_trace(dir / "t.trc", rcv_frames_then_sabm(9999));
    const Outcome r = run_in(dir.dir(), LNK2JSON_BIN, {"t.trc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<JsonFlat> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines[0]["record"], "1");
    EXPECT_EQ(lines[0]["side"], "\"dte\"");  // decided by record 10000, for record 1 too
    EXPECT_EQ(lines[0]["dir"], "\"Rcv\"");
    EXPECT_EQ(lines[0]["lapb.role"], "\"command\"");
    EXPECT_EQ(lines[9999]["record"], "10000");
    EXPECT_EQ(lines[9999]["side"], "\"dte\"");
}

// The deciding record comes after record 10,000. Every tool that decides the sides reads a file
// ahead to it and takes Rcv as the DTE; from a pipe, each holds 10,000 records, takes Snd and
// says so.
TEST(Sides, DecidedOneWayByEveryToolFromAFileAndFromAPipe) {
    Scratch dir;
    make_trace(dir / "t.trc", rcv_frames_then_sabm(10000));
    const std::string warning = ": no record of the first 10000 decides the sides";
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        const auto run = [&](const std::string& program, const std::string& args) {
            const std::string input = pipe ? "cat t.trc | " : "< t.trc ";
            return run_in(dir.dir(), "/bin/sh",
                          {"-c", input + program + " " + args + " 2>&1 >out; cat out"});
        };
        // Each tool's standard error comes first, then its output.
        const Outcome stat = run(LNKSTAT_BIN, "--format json -");
        const Outcome lines = run(LNK2JSON_BIN, "-");
        const Outcome text = run(LNK2TEXT_BIN, "-");
        const Outcome edit = run(LNKEDIT_BIN, "--side=dte - edited.trc");
        for (const Outcome* r : {&stat, &lines, &text, &edit}) {
            EXPECT_EQ(r->status, 0) << r->out;
            EXPECT_EQ(r->out.find(warning) != std::string::npos, pipe) << r->out;
        }
        const std::string json = stat.out.substr(stat.out.find('{'));
        EXPECT_EQ(JsonFlat(json)["sides.dte"], pipe ? "\"snd\"" : "\"rcv\"");
        EXPECT_EQ(JsonFlat(json)["sides.decided_by"], pipe ? "null" : "10001");
        const std::string first = lines.out.substr(lines.out.find('{'));
        EXPECT_EQ(JsonFlat(first.substr(0, first.find('\n')))["side"],
                  pipe ? "\"dce\"" : "\"dte\"");
        EXPECT_EQ(text.out.find("\ndte rcv ") != std::string::npos, !pipe);
        // The DTE's frames: every record from the file, none from the pipe.
        const Outcome listed = run_in(dir.dir(), LNK2JSON_BIN, {"edited.trc"});
        EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), pipe ? 0 : 10001);
    }
}

TEST(Lnk2json, FieldsTheFrameHasNoOctetForAreLeftOut) {
    Scratch dir;
    make_trace(dir / "t.trc",
               "title \"t\"\n"
               "snd : 01 3F\n"
               "rcv : 01 73\n"
               "snd m128 : 01 00          # modulo 128 I-frame with one control octet\n"
               "rcv : 01 87 A1            # FRMR with one octet of its field\n"
               "snd len=6 : 01 02 10 01   # cut short: two octets of packet are there\n");
    const Outcome r = run_in(dir.dir(), LNK2JSON_BIN, {"t.trc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<JsonFlat> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2]["lapb.ns"], "0");
    EXPECT_EQ(lines[2]["lapb.nr"], "(none)");
    EXPECT_EQ(lines[2]["lapb.pf"], "(none)");
    EXPECT_EQ(lines[3]["lapb.frmr.rejected_control"], "161");
    EXPECT_EQ(lines[3]["lapb.frmr.vs"], "(none)");
    EXPECT_EQ(lines[3]["lapb.frmr.cut_short"], "true");
    EXPECT_EQ(lines[4]["cut_short"], "true");
    EXPECT_EQ(lines[4]["length"], "6");
    EXPECT_EQ(lines[4]["octets"], "\"01021001\"");
    EXPECT_EQ(lines[4]["lapb.info_length"], "2");
    EXPECT_EQ(lines[4]["x25"], "(none)");  // two octets cannot hold a packet header
    EXPECT_EQ(lines[1]["analysis.final"], "true");
    EXPECT_EQ(lines[2]["analysis.new"], "true");
}

}  // namespace
