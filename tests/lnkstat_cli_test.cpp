// lnkstat and lnk2json as a user runs them: command lines good and bad, their statuses and
// messages, the output file written whole or not at all and never over the trace, and how
// lnk2json holds records back until the sides are known.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/vocabulary.h"
#include "bench/tracegen.h"
#include "gzip.h"
#include "json_flat.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// Tests of behaviour that both programs share loop over this pair. The loops copy each entry into
// a std::string, so a later comparison with LNKSTAT_BIN goes by content and not by pointer.
const char* const kPrograms[] = {LNKSTAT_BIN, LNK2JSON_BIN};

std::string name_of(const std::string& program) {
    return fs::path(program).filename().string();
}

// A SABM, its UA and an I-frame with a CALL REQUEST. The SABM comes from Snd with address 01, so
// record 1 already makes Snd the DTE and nothing is left undecided.
const char kTrace[] =
    "title \"t\"\n"
    "snd : 01 3F\n"
    "rcv : 01 73\n"
    "snd : 01 00 10 01 0B 00 00\n";

// args must hold at least one entry, because args[0] labels a failure. message is searched for
// inside standard error, so it may leave out the program name and whatever follows it.
struct Bad {
    std::vector<std::string> args;
    const char* message;  // what stderr says after "PROGRAM: "
};

TEST(LnkstatCommandLine, BadCommandLinesEndWithStatus1) {
    // The window values sit at the edges of the range: 0 and 128 are the nearest numbers outside 1
    // to 127, and 7x checks that a number with text after it is refused as a whole and not read as
    // 7.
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
        // The name out is relative to the scratch directory. Both programs write to it in turn, so
        // on the second pass an existing file must be replaced whole: the tail of a longer,
        // earlier output left behind would fail the comparison.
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

        // Linux's /dev/full can be opened but fails writes with ENOSPC, so the failure comes from
        // writing the output and not from the trace.
        r = run_in(dir.dir(), program, {"-o", "/dev/full", "t.trc"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, name + ": /dev/full: No space left on device\n");

        // An error leaves an output file as it was, and makes none.
        write_file(dir / "old", "old report\n");
        // The old file is written afresh for each program, just before the run that must leave it
        // alone. A program that emptied its output before reading the trace would have lost the
        // old report by the time the read fails.
        r = run_in(dir.dir(), program, {"-o", "old", "folder"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(dir / "old"), "old report\n");
        r = run_in(dir.dir(), program, {"-o", "new", "folder"});
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(dir / "new"));
        // The three entries are t.trc, folder and old. Anything more is an output left under some
        // other name, which the check for new alone would not see. The count holds on the second
        // pass too, as old is overwritten and not added.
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
        // Three ways to name one file: its own name, a symbolic link and a path with ./ in front.
        // Comparing the names as text would catch only the first, so the program has to find out
        // that two names lead to the same file.
        for (const char* out : {"t.trc", "link.trc", "./t.trc"}) {
            SCOPED_TRACE(name_of(program) + " -o " + out);
            const Outcome r = run_in(dir.dir(), program, {"-o", out, "t.trc"});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(name_of(program) + ": "), std::string::npos);
            EXPECT_EQ(read_file(dir / "t.trc"), trace);
        }
        // Standard input that is the output file, too.
        const Outcome r = run_in(dir.dir(), program, {"-o", "t.trc"}, (dir / "t.trc").string());
        // Here no argument names the trace: it arrives as an open standard input, so the clash
        // shows only if the output is compared with that open file. The status is 1, as for a bad
        // command line, and not the 2 of a failed write.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir / "t.trc"), trace);
    }
}

// A capture is read for X.25 over TCP; this one, of link type 0, holds no packet at all.
TEST(LnkstatCommandLine, ACaptureIsReadForXot) {
    Scratch dir;
    // The length 8 is passed because the literal holds zero octets: without it the string would
    // end before the first one, after 5 octets. With the 16 that follow it makes 24, the size of a
    // pcap file header, and no packet record comes after it.
    write_file(dir / "c.pcap",
               std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(16, '\0'));
    for (const std::string program : kPrograms) {
        const Outcome r = run_in(dir.dir(), program, {"c.pcap"});
        EXPECT_EQ(r.status, 0) << name_of(program);
        EXPECT_NE(r.err.find("c.pcap: no TCP segment on an XOT port"), std::string::npos) << r.err;
    }
}

// Splits lnk2json's output into one object per line. at stands just past the last line feed found:
// for two lines of 10 octets plus their feeds it goes 0, 11, 22 and ends at the size. Text after
// the last feed would leave it short. Empty output gives an empty vector and passes.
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
    // JsonFlat gives values as JSON text: strings keep their quotes, numbers stand bare, and a
    // path that isn't there reads as (none).
    EXPECT_EQ(lines[0]["record"], "1");
    EXPECT_EQ(lines[0]["side"], "\"dte\"");  // decided by record 10000, for record 1 too
    EXPECT_EQ(lines[0]["dir"], "\"Rcv\"");
    // The role rests on the side: address 01 marks a command from the DTE and a response from the
    // DCE. Had Rcv been left as the DCE, this RR would read as a response.
    EXPECT_EQ(lines[0]["lapb.role"], "\"command\"");
    EXPECT_EQ(lines[9999]["record"], "10000");
    EXPECT_EQ(lines[9999]["side"], "\"dte\"");
}

// The deciding record comes after record 10,000. Every tool that decides the sides reads a file
// ahead to it and takes Rcv as the DTE, gzip data in a file too; from a pipe, each holds 10,000
// records, takes Snd and says so.
TEST(Sides, DecidedOneWayByEveryToolFromAFileAndFromAPipe) {
    Scratch dir;
    // 10000 RRs put the SABM at record 10001, one past what is held from a pipe. With one RR
    // fewer, the pipe would give the same result as the file.
    make_trace(dir / "t.trc", rcv_frames_then_sabm(10000));
    write_file(dir / "t.trc.gz", gzip(read_file(dir / "t.trc")));
    const std::string warning = ": no record of the first 10000 decides the sides";
    // input goes in front of the program in a shell command. Redirection gives the tool a file it
    // can read ahead in and return to, while cat gives it a pipe that can be read only once.
    const struct {
        const char* name;
        const char* input;  // the shell's standard input of each tool
        bool pipe;
    } inputs[] = {
        {"file", "< t.trc ", false},
        {"gzip file", "< t.trc.gz ", false},
        {"pipe", "cat t.trc | ", true},
    };
    for (const auto& [name, input, pipe] : inputs) {
        SCOPED_TRACE(name);
        const auto run = [&](const std::string& program, const std::string& args) {
            // Redirections apply left to right: 2>&1 first ties standard error to what run_in
            // captures, then >out sends standard output alone to a file. The other way round both
            // would land in out. cat then prints the output after the messages, in a fixed order.
            return run_in(dir.dir(), "/bin/sh",
                          {"-c", input + program + " " + args + " 2>&1 >out; cat out"});
        };
        // Each tool's standard error comes first, then its output.
        const Outcome stat = run(LNKSTAT_BIN, "--format json -");
        const Outcome lines = run(LNK2JSON_BIN, "-");
        const Outcome text = run(LNK2TEXT_BIN, "-");
        const Outcome edit = run(LNKEDIT_BIN, "--side=dte - edited.trc");
        const Outcome view = run(LNKVIEW_BIN, "--print -");
        for (const Outcome* r : {&stat, &lines, &text, &edit, &view}) {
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
        EXPECT_NE(view.out.find(pipe ? " dce Rcv " : " dte Rcv "), std::string::npos) << view.out;
        // The DTE's frames: every record from the file, none from the pipe.
        const Outcome listed = run_in(dir.dir(), LNK2JSON_BIN, {"edited.trc"});
        // lnk2json writes one line for a record, so line feeds count records. From the files Rcv
        // is the DTE, and its 10000 RRs and one SABM are kept; from the pipe Snd is the DTE, and
        // it sent nothing.
        EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), pipe ? 0 : 10001);
    }
}

// A file that no record decides is read to its end: Snd is the DTE, with nothing to warn of.
TEST(Sides, AFileThatNothingDecidesNeedsNoWarning) {
    Scratch dir;
    std::string text = "title \"t\"\n";
    for (size_t i = 0; i < 10001; ++i)
        text += "rcv : 01 01\n";
    make_trace(dir / "t.trc", text);
    const Outcome stat = run_in(dir.dir(), LNKSTAT_BIN, {"-f", "json", "t.trc"});
    const Outcome lines = run_in(dir.dir(), LNK2JSON_BIN, {"t.trc"});
    EXPECT_EQ(stat.err, "");
    EXPECT_EQ(lines.err, "");
    EXPECT_EQ(JsonFlat(stat.out)["sides.by"], "\"default\"");
    EXPECT_EQ(lines_of(lines.out)[0]["side"], "\"dce\"");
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
    // In modulo 128 N(S) is in the first control octet, while N(R) and P are in the second, which
    // this frame lacks. So N(S) is given as 0 and the other two are left out, not shown as 0.
    EXPECT_EQ(lines[2]["lapb.ns"], "0");
    EXPECT_EQ(lines[2]["lapb.nr"], "(none)");
    EXPECT_EQ(lines[2]["lapb.pf"], "(none)");
    EXPECT_EQ(lines[3]["lapb.frmr.rejected_control"], "161");
    EXPECT_EQ(lines[3]["lapb.frmr.vs"], "(none)");
    EXPECT_EQ(lines[3]["lapb.frmr.cut_short"], "true");
    EXPECT_EQ(lines[4]["cut_short"], "true");
    // length is what the record states, 6. The information length is counted from what is there: 4
    // octets less address and control leave 2, not 6 less 2.
    EXPECT_EQ(lines[4]["length"], "6");
    EXPECT_EQ(lines[4]["octets"], "\"01021001\"");
    EXPECT_EQ(lines[4]["lapb.info_length"], "2");
    EXPECT_EQ(lines[4]["x25"], "(none)");  // two octets cannot hold a packet header
    EXPECT_EQ(lines[1]["analysis.final"], "true");
    EXPECT_EQ(lines[2]["analysis.new"], "true");

    // lnkstat's link event of the FRMR holds the very same object.
    const Outcome stat = run_in(dir.dir(), LNKSTAT_BIN, {"-f", "json", "t.trc"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    const JsonFlat report(stat.out);
    std::map<std::string, std::string> in_line, in_event;
    // The prefixes are cut off, 10 characters here and 6 below, so both maps are keyed by bare
    // field names. Comparing whole maps also catches a field that only one tool gives. The trace
    // has a single FRMR, so no other event's fields get mixed in.
    for (const auto& [path, value] : lines[3].values())
        if (path.rfind("lapb.frmr.", 0) == 0) in_line[path.substr(10)] = value;
    for (const auto& [path, value] : report.values()) {
        const size_t at = path.find(".frmr.");
        if (path.rfind("link_events.", 0) == 0 && at != std::string::npos)
            in_event[path.substr(at + 6)] = value;
    }
    EXPECT_EQ(in_event, in_line);
}

// lnkstat's events at each record, by record: link and packet events by their JSON names.
std::map<std::string, std::set<std::string>> events_by_record(const JsonFlat& j) {
    std::map<std::string, std::set<std::string>> events;
    for (const char* list : {"link_events", "packet_events"}) {
        const size_t n = std::stoul(j[std::string(list) + ".#"]);
        for (size_t i = 0; i < n; ++i) {
            const std::string at = std::string(list) + "." + std::to_string(i) + ".";
            const std::string name = j[at + "event"];
            // Keys are record numbers as text, the form in which lnk2json's lines give them too.
            // The quotes are stripped from the name. A set drops repeats, so two events of one
            // kind at one record count once, just as a flag is either there or not.
            events[j[at + "record"]].insert(name.substr(1, name.size() - 2));
        }
    }
    return events;
}

// One analysis serves both tools: a record's flags in lnk2json are exactly lnkstat's events at
// that record, and a call's number is the same in both. The small trace is the case where an
// invalid N(R) from the DTE moves the DCE's A back, so that the DCE's window fills at the DTE's
// record.
TEST(Lnk2json, FlagsAndCallsAreLnkstatsEventsAndCalls) {
    Scratch dir;
    const std::vector<unsigned char> generated = tracegen::make_trace(600'000, 3);
    write_file(dir / "generated.trc", std::string(generated.begin(), generated.end()));
    make_trace(dir / "window.trc",
               "title \"w\"\n"
               "snd : 01 3F\nrcv : 01 73\n"  // link up
               "rcv : 03 00\n"               // DCE I 0
               "snd : 03 21\n"               // RR N(R)1
               "rcv : 03 02\n"               // DCE I 1
               "snd : 03 01\n");             // RR N(R)0: invalid, A back to 0
    const std::set<std::string> not_events = {"new", "poll", "final", "packet_counted"};
    for (const char* name : {"generated.trc", "window.trc"}) {
        SCOPED_TRACE(name);
        // Both tools get the same window, because window_full depends on it. In window.trc the
        // DCE's V(S) is 2 after record 5 and its A is 1. N(R)0 at record 6 puts A back to 0, and 2
        // - 0 reaches the window of 2.
        const Outcome stat = run_in(dir.dir(), LNKSTAT_BIN, {"--window", "2", "-f", "json", name});
        const Outcome lines = run_in(dir.dir(), LNK2JSON_BIN, {"--window", "2", name});
        ASSERT_EQ(stat.status, 0) << stat.err;
        ASSERT_EQ(lines.status, 0) << lines.err;
        const JsonFlat report(stat.out);
        const auto events = events_by_record(report);
        std::map<std::string, std::string> call_of_start;
        // Maps the record that starts a call to the call's number. A call begun before the trace
        // has a null start, so its start.record reads as (none); such calls share that one key,
        // which the count at the end takes off again.
        for (size_t i = 0; i < std::stoul(report["calls.#"]); ++i) {
            const std::string at = "calls." + std::to_string(i) + ".";
            call_of_start[report[at + "start.record"]] = report[at + "id"];
        }
        size_t flagged = 0, numbered = 0;
        for (const JsonFlat& line : lines_of(lines.out)) {
            std::set<std::string> flags;
            for (const auto& [path, value] : line.values()) {
                if (path.rfind("analysis.", 0) != 0 || path == "analysis.#") continue;
                if (!not_events.count(path.substr(9))) flags.insert(path.substr(9));
            }
            const auto it = events.find(line["record"]);
            EXPECT_EQ(flags, it == events.end() ? std::set<std::string>{} : it->second)
                << "record " << line["record"];
            flagged += flags.size();
            if (line["x25.packet"] == "\"call\"" && call_of_start.count(line["record"])) {
                EXPECT_EQ(line["call"], call_of_start[line["record"]]) << line["record"];
                ++numbered;
            }
        }
        EXPECT_GT(flagged, 0u);
        if (std::string(name) == "window.trc") {
            EXPECT_EQ(events.at("6"), (std::set<std::string>{"invalid_nr", "window_full"}));
        } else {
            EXPECT_EQ(numbered, call_of_start.size() - call_of_start.count("(none)"));
            EXPECT_GT(numbered, 10u);
        }
    }
}

// Every event kind and ending has one JSON name and one name in words, and the text report,
// the page and both JSON outputs use them.
TEST(Vocabulary, OneNameForEachThingInEveryOutput) {
    std::set<std::string> json, words;
    for (size_t k = 0; k < vocab::kLinkEvents; ++k) {
        const vocab::Name& n = vocab::link_event(static_cast<analysis::LinkEventKind>(k));
        EXPECT_TRUE(json.insert(n.json).second) << n.json;
        EXPECT_TRUE(words.insert(n.words).second) << n.words;
        // back starts as the kind numbered 0, so for k = 0 the value alone would match even if the
        // lookup failed; the returned bool is needed as well.
        analysis::LinkEventKind back{};
        EXPECT_TRUE(vocab::link_event_of(n.json, back) && static_cast<size_t>(back) == k);
    }
    for (size_t k = 0; k < vocab::kPacketEvents; ++k) {
        const vocab::Name& n = vocab::packet_event(static_cast<analysis::PacketEventKind>(k));
        // The prefix lets a packet event share its JSON name with a link event. The words get no
        // prefix, so those must differ across both kinds.
        EXPECT_TRUE(json.insert(std::string("packet ") + n.json).second) << n.json;
        EXPECT_TRUE(words.insert(n.words).second) << n.words;
    }
    std::set<std::string> endings;
    for (size_t k = 0; k < vocab::kEndings; ++k)
        EXPECT_TRUE(endings.insert(vocab::ending(static_cast<analysis::Ending>(k)).json).second);

    Scratch dir;
    const std::vector<unsigned char> generated = tracegen::make_trace(600'000, 5);
    write_file(dir / "g.trc", std::string(generated.begin(), generated.end()));
    const Outcome j = run_in(dir.dir(), LNKSTAT_BIN, {"-f", "json", "g.trc"});
    const Outcome t = run_in(dir.dir(), LNKSTAT_BIN, {"g.trc"});
    const Outcome h = run_in(dir.dir(), LNKSTAT_BIN, {"-f", "html", "g.trc"});
    const JsonFlat report(j.out);
    size_t kinds = 0;
    for (const auto& [record, names] : events_by_record(report)) {
        for (const std::string& name : names) {
            analysis::LinkEventKind link{};
            analysis::PacketEventKind packet{};
            const char* said = vocab::link_event_of(name, link) ? vocab::link_event(link).words
                               : vocab::packet_event_of(name, packet)
                                   ? vocab::packet_event(packet).words
                                   : nullptr;
            ASSERT_NE(said, nullptr) << name;
            EXPECT_NE(t.out.find(std::string("  ") + said), std::string::npos) << said;
            EXPECT_NE(h.out.find(said), std::string::npos) << said;
            ++kinds;
        }
    }
    EXPECT_GT(kinds, 100u);
    for (size_t i = 0; i < std::stoul(report["calls.#"]); ++i) {
        const std::string end = report["calls." + std::to_string(i) + ".end"];
        EXPECT_TRUE(endings.count(end.substr(1, end.size() - 2))) << end;
    }
}

// A record of length 0 ends the trace for both tools, which say so, and the report says where.
TEST(LnkstatCommandLine, ARecordOfLengthZeroStopsTheTraceAndIsReported) {
    Scratch dir;
    // The zero header stands where record 3 would, and a good frame follows it. Were reading to go
    // on past the header, that frame would show up in the counts below.
    make_trace(dir / "z.trc",
               "title \"z\"\nsnd : 01 3F\nrcv : 01 73\n"
               "raw 00 00 00 00 00 00 00 00\n"  // a header of length 0
               "snd : 01 01\n");
    const Outcome stat = run_in(dir.dir(), LNKSTAT_BIN, {"-f", "json", "z.trc"});
    const Outcome text = run_in(dir.dir(), LNKSTAT_BIN, {"z.trc"});
    const Outcome lines = run_in(dir.dir(), LNK2JSON_BIN, {"z.trc"});
    const std::string said = "z.trc: record 3 has length 0: the trace ends there\n";
    for (const Outcome* r : {&stat, &text, &lines}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_NE(r->err.find(said), std::string::npos) << r->err;
    }
    const JsonFlat report(stat.out);
    EXPECT_EQ(report["trace.records"], "2");
    EXPECT_EQ(report["trace.stopped_at.record"], "3");
    EXPECT_EQ(report["trace.stopped_at.reason"], "\"length 0\"");
    EXPECT_NE(text.out.find("  stopped at      record 3, length 0\n"), std::string::npos);
    EXPECT_EQ(lines_of(lines.out).size(), 2u);
    // A trace with no finding says so in one line.
    EXPECT_NE(text.out.find("Findings\n  none: no figure is past its threshold\n"),
              std::string::npos);
}

}  // namespace
