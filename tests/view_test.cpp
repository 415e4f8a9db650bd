// lnkview: the list it prints for scripts, against expected files, from a file and from a pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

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
         "a capture: lnkview reads line traces only\n"},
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
