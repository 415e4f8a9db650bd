// lnkview: the list it prints for scripts, against expected files, from a file and from a pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gzip.h"
#include "run.h"
#include "xot_sample.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(TEST_DATA_DIR) / "view";

class View : public ::testing::Test {
   protected:
    fs::path trace(const std::string& text) {
        const fs::path out = dir_ / (fs::path(text).stem().string());
        EXPECT_EQ(run_in(dir_.dir(), MKTRACE_BIN, {text, out.string()}).status, 0);
        return out;
    }
    Scratch dir_;
};

// The sample listed whole and filtered, and a trace that runs past midnight.
TEST_F(View, PrintListsTheRecordsTheFilterKeeps) {
    const fs::path sample = trace(std::string(TEST_DATA_DIR) + "/../examples/sample.trc.txt");
    const fs::path midnight = trace((kData / "midnight.trc.txt").string());
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--print", sample.string()}, "sample.print"},
        {{"-Y", R"(analysis.retransmission || x25.packet == "CLEAR")", sample.string()},
         "sample-filtered.print"},
        {{"--filter=", midnight.string()}, "midnight.print"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const Outcome r = run_in(dir_.dir(), LNKVIEW_BIN, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, read_file(kData / c.expected));
    }
    // Standard input, a pipe, gives the same list.
    const Outcome piped = run_in(dir_.dir(), LNKVIEW_BIN, {"-p", "-"}, sample.string());
    EXPECT_EQ(piped.out, read_file(kData / "sample.print"));
}

std::string text_of(const xotcap::Bytes& b) {
    return std::string(b.begin(), b.end());
}

// An XOT capture as lnkstat reads it: a record per X.25 packet and per fault that ends a
// stream, the same from pcap and pcapng, gzipped or not, from a file or a pipe; the filter knows
// its connections, and that it has no LAPB.
TEST_F(View, PrintListsAnXotCapture) {
    const std::string pcap = text_of(xot_sample());
    write_file(dir_ / "xot.pcap", pcap);
    write_file(dir_ / "xot.pcapng", text_of(xot_sample(capture::Format::pcapng)));
    write_file(dir_ / "xot.pcap.gz", gzip(pcap));
    const std::string warning =
        "lnkview: xot.pcap: connection 2 (192.0.2.1:40002 to 192.0.2.2:1998), record 20: XOT "
        "version 1, not 0; the rest of the initiator's stream is not read\n";
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--print", "xot.pcap"}, "xot.print"},
        {{"--print", "xot.pcapng"}, "xot.print"},
        {{"--print", "xot.pcap.gz"}, "xot.print"},
        {{"-Y", R"(connection == 2 && (x25.name contains "RESET" || !x25))", "xot.pcap"},
         "xot-filtered.print"},
        {{"-Y", "lapb || dir == snd || modulo == 8 || lapb.name == \"info\"", "xot.pcap"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const Outcome r = run_in(dir_.dir(), LNKVIEW_BIN, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string name = c.args.back().substr(0, c.args.back().find('.'));
        std::string want = warning;
        want.replace(want.find("xot.pcap"), 8, c.args.back());
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out, *c.expected == '\0' ? "" : read_file(kData / c.expected));
    }
    const Outcome piped = run_in(dir_.dir(), LNKVIEW_BIN, {"-p"}, (dir_ / "xot.pcap.gz").string());
    EXPECT_EQ(piped.out, read_file(kData / "xot.print"));
}

TEST_F(View, RefusesWhatItCannotRead) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--record=0", "x"}, 1, "lnkview: --record takes a record number, not '0'\n"},
        {{"--dte=both", "x"}, 1, "lnkview: --dte takes snd or rcv, not 'both'\n"},
        {{"-p", "no-such.trc"}, 2, "lnkview: no-such.trc: No such file or directory\n"},
        {{"-p", (fs::path(TEST_DATA_DIR) / "pcap" / "sample-sita.pcap").string()},
         2,
         "carries no IP packets (a capture of LAPB frames becomes a trace with pcap2lnk)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = run_in(dir_.dir(), LNKVIEW_BIN, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
