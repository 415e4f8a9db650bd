// lnkview in a terminal: tmux runs it in a window of its own, the test sends keys and reads the
// screen back with capture-pane, against the screens kept in view/screens/. A screen is read
// until it is the one expected or ten seconds have gone by, since the index and the filter run
// beside the drawing. UPDATE_SCREENS=1 writes the screens read in their place, for review.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "run.h"
#include "xot_sample.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScreens = fs::path(TEST_DATA_DIR) / "view" / "screens";

std::string quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Screen : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!found("tmux")) GTEST_SKIP() << "tmux is not installed";
        const std::string sample = std::string(TEST_DATA_DIR) + "/../examples/sample.trc.txt";
        ASSERT_EQ(run_in(dir_.dir(), MKTRACE_BIN, {sample, trace_.string()}).status, 0);
        socket_ = "lnkview-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (!socket_.empty()) tmux({"kill-server"});
    }

    static bool found(const char* program) {
        return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) ==
               0;
    }

    Outcome tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
        return run_in(dir_.dir(), "/usr/bin/env", prepend("tmux", args));
    }
    static std::vector<std::string> prepend(const std::string& first, std::vector<std::string> v) {
        v.insert(v.begin(), first);
        return v;
    }

    // lnkview with args in a window of its own in the scratch folder, 80x24 unless told, without
    // colour; the shell says how it ended. feed, when given, is a shell command whose output
    // is piped into lnkview.
    void start(const std::vector<std::string>& args, int width = 80, int height = 24,
               const std::string& feed = "") {
        std::string command = feed.empty() ? "" : "(" + feed + ") | ";
        command += "NO_COLOR=1 TERM=xterm " + quote(LNKVIEW_BIN);
        for (const std::string& a : args)
            command += " " + quote(a);
        command += "; echo \"lnkview ended: $?\"; sleep 60";
        ASSERT_EQ(tmux({"new-session", "-d", "-c", dir_.dir().string(), "-x", std::to_string(width),
                        "-y", std::to_string(height), command})
                      .status,
                  0);
    }
    void keys(const std::vector<std::string>& k) {
        std::vector<std::string> args = {"send-keys", "-t", "0"};
        args.insert(args.end(), k.begin(), k.end());
        ASSERT_EQ(tmux(args).status, 0);
    }
    void text(const std::string& t) {
        ASSERT_EQ(tmux({"send-keys", "-t", "0", "-l", t}).status, 0);
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}).out; }

    // The screen, once done(screen) says so (or after ten seconds).
    template <typename Done>
    std::string screen_when(Done done) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            got = screen();
            if (done(got)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        return got;
    }

    // The screen, once it is the one kept in name (or after ten seconds).
    void expect_screen(const std::string& name) {
        const std::string want = read_file(kScreens / (name + ".txt"));
        const std::string got = screen_when([&](const std::string& s) { return s == want; });
        if (std::getenv("UPDATE_SCREENS") != nullptr) write_file(kScreens / (name + ".txt"), got);
        EXPECT_EQ(got, want) << "screen " << name;
    }

    Scratch dir_;
    fs::path trace_ = dir_ / "sample.trc";
    std::string socket_;
};

TEST_F(Screen, ListGoToFilterAndNextEvent) {
    start({"sample.trc"});
    expect_screen("first");
    keys({":", "4", "3", "Enter"});
    expect_screen("goto-43");
    text("/x25.packet == \"CLEAR\" || analysis.retransmission");
    keys({"Enter"});
    expect_screen("filter");
    keys({"g", "n"});
    expect_screen("filter-next");
    keys({"/", "Enter", "g", "n", "n"});
    expect_screen("next-event");
}

TEST_F(Screen, AFilterFaultPointsAtItsPlace) {
    start({"sample.trc"});
    text("/x25.lcm == 1");
    keys({"Enter"});
    expect_screen("filter-fault");
}

TEST_F(Screen, DetailOfACallAndAnFrmr) {
    start({"--record=5", "sample.trc"});
    keys({"Enter"});
    expect_screen("detail-call");
    // The detail follows the cursor: an FRMR, its rejected field and its event.
    keys({":", "3", "3", "Enter"});
    expect_screen("detail-frmr");
}

TEST_F(Screen, CallsAndTheRecordsOfOne) {
    start({"sample.trc"});
    expect_screen("first");
    keys({"c"});
    expect_screen("calls");
    keys({"j", "Enter"});
    expect_screen("call-records");
    // Back to the calls of a trace that has not grown: the same list, at the call chosen.
    keys({"c"});
    expect_screen("calls-again");
}

// An XOT capture: its packets and the fault that ended a stream, a packet's detail under its
// connection, the calls (numbered per connection) and one call's records; F says it follows
// traces only.
TEST_F(Screen, AnXotCapture) {
    const xotcap::Bytes capture = xot_sample();
    write_file(dir_ / "xot.pcap", std::string(capture.begin(), capture.end()));
    start({"xot.pcap"});
    expect_screen("xot-first");
    keys({"Enter"});
    expect_screen("xot-detail-call");
    keys({":", "2", "0", "Enter"});
    expect_screen("xot-detail-fault");
    keys({"Enter", "c"});
    expect_screen("xot-calls");
    keys({"j", "Enter", "F"});
    expect_screen("xot-call-records");
}

// A record cut short at the end of a trace that no longer grows is listed, marked C, once the
// file has been still for a second; while following, it waits for its octets.
TEST_F(Screen, ARecordCutShortAtTheEnd) {
    const std::string text = (fs::path(TEST_DATA_DIR) / "view" / "cut-short.trc.txt").string();
    ASSERT_EQ(run_in(dir_.dir(), MKTRACE_BIN, {text, (dir_ / "cut.trc").string()}).status, 0);
    start({"--follow", "cut.trc"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    expect_screen("cut-short-following");
    keys({"F"});
    expect_screen("cut-short-end");
    keys({"G", "Enter"});
    expect_screen("cut-short-detail");
}

// The browser's filter keeps the records --print keeps: a filter of decoded fields alone, one of
// the analysis's flags, events and calls (read back from the index) and one of the seconds (the
// analysis run again). The second trace's frames carry addresses their kind overrules: the
// list and the filter take a frame's role as the analysis does.
TEST_F(Screen, TheFilterKeepsWhatPrintKeeps) {
    make_trace(dir_ / "roles.trc", R"(title "roles"
snd 08:00:00.0 : sabm p
rcv +0.1 : ua f
snd +0.2 : i ns=0 nr=0 p addr=3 | data lcn=1 ps=0 pr=0 "A"
rcv +0.3 : rr nr=1 f
snd +0.4 : disc p addr=3
rcv +0.5 : ua f addr=1
)");
    struct Case {
        const char* trace;
        const char* filter;
    };
    const Case cases[] = {
        {"sample.trc", "analysis.retransmission || analysis.window_full"},
        {"sample.trc", "call == 2 && x25.name == \"DATA\""},
        {"sample.trc", "analysis.poll && !analysis.final || analysis.frmr"},
        {"sample.trc", "analysis.new && analysis.packet_counted && x25.lcn == 1"},
        {"sample.trc", "seconds > 60 && analysis.new"},
        {"roles.trc", "lapb.role == \"response\""},
        {"roles.trc", "lapb.role == \"command\" && analysis.new"},
    };
    const std::string socket = socket_;
    int run = 0;
    for (const Case& c : cases) {
        // A server of its own each time: one that is still going away may refuse a new session.
        socket_ = socket + "-" + std::to_string(++run);
        const Outcome print = run_in(dir_.dir(), LNKVIEW_BIN, {"--print", "-Y", c.filter, c.trace});
        ASSERT_EQ(print.status, 0) << print.err;
        size_t lines = 0;
        for (const char ch : print.out)
            lines += ch == '\n';
        ASSERT_GT(lines, 0u) << c.filter;
        start({"-Y", c.filter, c.trace}, 120);
        const std::string want = "kept " + std::to_string(lines) + "  ";
        const std::string got =
            screen_when([&](const std::string& s) { return s.find(want) != std::string::npos; });
        EXPECT_NE(got.find(want), std::string::npos) << c.filter << "\n" << got;
        // The list's lines are --print's, but for the columns a screen leaves out.
        EXPECT_NE(got.find(print.out.substr(0, 20)), std::string::npos) << c.filter << "\n" << got;
        tmux({"kill-server"});
    }
}

TEST_F(Screen, FollowShowsRecordsAppended) {
    fs::copy_file(trace_, dir_ / "growing.trc");
    start({"growing.trc"});
    keys({"F"});
    // The records of a second trace, without its title, appended as a recorder would.
    make_trace(dir_ / "more.trc", read_file(fs::path(TEST_DATA_DIR) / "view" / "midnight.trc.txt"));
    const std::string more = read_file(dir_ / "more.trc");
    const std::string records = more.substr(1 + static_cast<unsigned char>(more[0]));
    write_file(dir_ / "tail", records);
    ASSERT_EQ(std::system(("cat " + quote((dir_ / "tail").string()) + " >> " +
                           quote((dir_ / "growing.trc").string()))
                              .c_str()),
              0);
    expect_screen("follow");
}

TEST_F(Screen, ResizeAndQuitGiveBackTheTerminal) {
    start({"sample.trc"}, 100, 30);
    expect_screen("wide-first");
    keys({"G"});
    expect_screen("wide-end");
    ASSERT_EQ(tmux({"resize-window", "-t", "0", "-x", "80", "-y", "24"}).status, 0);
    expect_screen("resized-end");
    keys({"?"});
    expect_screen("help");
    keys({"x", "q"});
    expect_screen("quit");
}

// A trace through a pipe, read as it arrives, the keys from the terminal.
TEST_F(Screen, StandardInputIsAPipe) {
    start({}, 80, 24, "cat sample.trc");
    expect_screen("pipe-first");
    keys({"G"});
    expect_screen("pipe-end");
}

// A record asked for that the pipe has not brought yet is waited for: the browser opens at it,
// not at the last record there when the screen was first drawn.
TEST_F(Screen, TheRecordAskedForComesLaterThroughThePipe) {
    start({"--record=40"}, 80, 24, "head -c 200 sample.trc; sleep 1; tail -c +201 sample.trc");
    expect_screen("pipe-record-40");
}

TEST_F(Screen, CtrlCGivesBackTheTerminal) {
    start({"sample.trc"});
    expect_screen("first");
    keys({"C-c"});
    expect_screen("quit");
}

}  // namespace
