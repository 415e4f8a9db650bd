// The filter language: a table of expressions with the records each keeps from the sample, the
// faults with the place their caret points at, and one filter keeping the same records in every
// tool that takes it.
#include "filter/filter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "records.h"
#include "run.h"
#include "trace/record.h"
#include "xot_sample.h"

namespace {

// Checks the filter language from two sides over one trace, which mktrace builds afresh from the
// sample text in a scratch folder for each test. In process, kept() compiles an expression and
// runs it over every record after the analysis has seen that record, and the tables compare the
// record numbers or the fault's reason and position. As processes, the tools get the same
// expressions, and their outputs are compared with one another or with an unfiltered run. The
// caret's drawing is tested apart, without a trace.
class Filter : public ::testing::Test {
   protected:
    // A fatal failure here keeps gtest from running the test's body, so no test reads a trace that
    // was not built.
    void SetUp() override {
        const std::string sample = std::string(TEST_DATA_DIR) + "/../examples/sample.trc.txt";
        ASSERT_EQ(run_in(dir_.dir(), MKTRACE_BIN, {sample, trace_.string()}).status, 0);
    }

    // The numbers of the records that expression keeps, read in process.
    std::vector<uint64_t> kept(const std::string& expression) {
        filter::Error e;
        // compile returns null for a faulty expression and leaves the reason in e.
        const std::unique_ptr<filter::Filter> f = filter::Filter::compile(expression, e);
        if (!f) {
            // ASSERT_ macros cannot be used in a function that returns a value. The recorded
            // failure matters, because the empty list returned next would pass for a case that
            // expects no records.
            ADD_FAILURE() << expression << ": " << e.reason;
            return {};
        }
        const std::string file = read_file(trace_);
        MemoryTrace t(file);
        analysis::Options o;
        o.keep_calls = false;
        analysis::Analysis a(o);
        std::vector<uint64_t> out;
        for (trace::Record r; t.next(r);) {
            const analysis::Input in = filter::input_of(r.header, Octets{r.octets, r.size});
            // Every record goes through the analysis in file order, also those the filter drops.
            // Retransmissions, sequence errors and calls depend on what came before, so matching
            // first and analysing only the kept records would change the results.
            const analysis::RecordResult& result = a.add(in);
            // The header's length is handed over apart from the octets, as a record's length field
            // can differ from the count of octets present.
            if (f->matches(filter::Record(in, r.header.length, result)))
                out.push_back(result.at.record);
        }
        return out;
    }

    // Must stay declared before trace_, whose initializer uses it: members are initialized in the
    // order of declaration.
    Scratch dir_;
    std::filesystem::path trace_ = dir_ / "sample.trc";
};

// The sample, by record (lnk2json prints the same flags and calls): 1 SABM, 3-4 restart on LCN 0, 5
// CALL REQUEST 20400145 from 204002, 22 and 50 out of sequence, 24-25 and 52-53 retransmitted, 27
// RESET (cause 7), 30 CLEAR INDICATION, 32 an invalid N(R), 33 FRMR, 34 DISC, 36-39 modulo-128
// set-up, 40 RESTART INDICATION (cause 7), 43 a second call to 20400146, 55 CLEAR REQUEST, 58 DISC.
TEST_F(Filter, ExpressionsKeepTheirRecords) {
    // A comparison on an absent field is false, for != too: "x25.lcn != 1" keeps only 3, 4, 40 and
    // 41, not the frames without a packet. Negating a comparison turns that false into true, which
    // is why "!(x25.lcn == 1)" needs "x25 &&" beside it to keep the same four. The row without
    // parentheses shows that ! takes in the whole comparison, not just the field.
    const struct {
        // Names compare without regard to case, octets with it: "clear indication" finds record
        // 30, while user data holding "END OF" is not found by "end of".
        const char* expression;
        // In file order, counted from 1, and compared whole, so an extra, missing or misplaced
        // record fails the row. For example 0x38 is 56, and of the 59 records "record > 0x38"
        // leaves 57, 58 and 59.
        std::vector<uint64_t> kept;
    } cases[] = {
        {"record <= 3", {1, 2, 3}},
        {"record > 0x38", {57, 58, 59}},
        {R"(x25.name == "CLEAR INDICATION")", {30}},
        {R"(x25.name == "clear indication")", {30}},
        {R"(x25.name contains "CLEAR")", {30, 31, 55, 56}},
        {R"(x25.packet == "CLEAR")", {30, 55}},
        {R"(x25.packet != "DATA" && x25.packet != "RR" && x25.lcn == 1 && record < 30)",
         {5, 6, 17, 27, 28}},
        {"analysis.retransmission", {24, 25, 52, 53}},
        {"analysis.sequence_error or analysis.invalid_nr", {22, 32, 50}},
        {"x25 and not analysis.new", {22, 24, 25, 50, 52, 53}},
        {"x25.cause == 7", {27, 40}},
        {R"(x25.cause == "network congestion")", {27}},
        {R"(x25.cause == "DTE originated")", {30, 55}},
        {R"(x25.cause_name contains "restart")", {3}},
        {R"(x25.called.digits == "20400146")", {43}},
        {R"(x25.calling.digits contains "2040" && x25.called.length == 8)", {5, 43}},
        {R"(x25.user_data contains "\x01\x00")", {5, 43}},
        {R"(x25.user_data contains "END OF")", {20, 50, 53}},
        {R"(x25.user_data contains "end of")", {}},
        {"call == 2 && x25.packet != \"data\"", {43, 44, 49, 55, 56}},
        // Frames sent again belong to their channel's call, their packets not counted again.
        {"call && analysis.retransmission", {24, 25, 52, 53}},
        {"call == 2 && analysis.retransmission", {52, 53}},
        {"analysis.recovered_frame", {24, 52}},
        {"analysis.link_up || analysis.link_down || analysis.disconnected_mode",
         {2, 35, 37, 39, 59}},
        {"analysis.frmr || analysis.busy || analysis.rej", {13, 23, 33, 51}},
        {"analysis.reset || analysis.restart", {3, 27, 40}},
        {R"(x25.name == "RESTART CONFIRMATION" || x25.packet == "restart_confirmation")", {4, 41}},
        {R"(x25.diagnostic_name contains "no additional" && !x25.dte_originated)", {27, 40}},
        {R"(lapb.name == "frmr" || lapb.name == "disc")", {33, 34, 58}},
        {R"(side == dce && lapb.kind == "S")", {14, 18, 42}},
        {"dir == snd && lapb.pf", {1, 15, 34, 36, 38, 58}},
        {R"(lapb.nr > 5 && lapb.kind == "s")", {13, 15, 16, 23, 54, 57}},
        {"x25 && !(x25.lcn == 1)", {3, 4, 40, 41}},
        {"!x25.lcn == 1 && x25", {3, 4, 40, 41}},
        {"x25.lcn != 1", {3, 4, 40, 41}},
        {"time >= 09:41:28 and time < 09:41:28.4", {51, 52, 53}},
        {"seconds > 5246.1 && modulo == 128 && (analysis.final || lapb.name == \"rr\")",
         {54, 57, 59}},
        {"analysis.poll == 1 || (analysis.final == 1 && time < 08:15:00)", {2, 14}},
        {"lapb.frmr && lapb.frmr.rejected_control == 0xA1", {33}},
        {"lapb.frmr.rejected_control != 0xA1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(kept(c.expression), c.kept);
    }
    // An empty or blank expression is no fault: it compiles to a filter that keeps all 59 records.
    EXPECT_EQ(kept("").size(), 59u);
    EXPECT_EQ(kept("  ").size(), 59u);
}

// A packet's fields ("x25." and the rest of the name) are absent on every record that carries no
// packet: the evaluator passes over them there without reading them.
TEST_F(Filter, PacketFieldsAreAbsentWithoutAPacket) {
    const std::string file = read_file(trace_);
    MemoryTrace t(file);
    analysis::Analysis a(analysis::Options{});
    size_t without = 0;
    for (trace::Record r; t.next(r);) {
        const analysis::Input in = filter::input_of(r.header, Octets{r.octets, r.size});
        const filter::Record rec(in, r.header.length, a.add(in));
        if (rec.has_packet()) continue;
        ++without;
        for (const filter::FieldDef& f : filter::fields()) {
            // get is called directly, not through an expression, so this tests the fields
            // themselves, on which the evaluator's shortcut rests.
            if (filter::of_packet(f)) {
                EXPECT_FALSE(f.get(rec).present) << f.name << ", record " << rec.result().at.record;
            }
        }
    }
    // Keeps the test from passing idly: with a packet on every record the loop above would check
    // nothing.
    EXPECT_GT(without, 10u);
}

TEST_F(Filter, FaultsPointAtTheirPlace) {
    const struct {
        const char* expression;
        // Octets from the start of the expression, counted from 0. A missing piece is placed at
        // the end: "x25.lcn == " is 11 octets long, so its missing value is at 11. An unclosed
        // parenthesis or string is placed where it opens, and a bad number at its first digit, not
        // at the digit that spoils it.
        size_t position;
        const char* reason;
    } cases[] = {
        {"x25.lcm == 1", 0, "no field 'x25.lcm'; did you mean 'x25.lcn'?"},
        {"lcn == 1", 0, "no field 'lcn'; did you mean 'x25.lcn'?"},
        {"x25 && analysis.retransmision", 7,
         "no field 'analysis.retransmision'; did you mean 'analysis.retransmission'?"},
        {"zzzzzzzzzz", 0, "no field 'zzzzzzzzzz'"},
        {"x25.lcn == ", 11, "expected a value: x25.lcn is a number"},
        {"x25.lcn = 1", 8, "'=' is no operator: '==' compares"},
        {"x25 & lapb", 4, "'&' is no operator: '&&' is and"},
        {"x25 x25", 4, "expected '&&', '||' or the end, not 'x25'"},
        {"(x25 || lapb", 0, "a '(' without its ')'"},
        {"x25)", 3, "a ')' without its '('"},
        {"x25 &&", 6, "expected a field name, not the end"},
        {R"(x25.lcn contains "1")", 8, "'contains' is for text and octets; x25.lcn is a number"},
        {R"(x25.name < "A")", 9, "text and octets take ==, != and contains"},
        {"x25.name == CLEAR", 12, "a string goes in double quotes: \"CLEAR\""},
        {R"(x25.name == "CLEAR)", 12, "a string without its closing quote"},
        {R"(x25.name == "\q")", 13, R"(an unknown escape: \" \\ \n \r \t or \xHH)"},
        {"x25.lcn == 0x1G", 11, "not a number: 0x and hex digits, or decimal digits"},
        {"side == snd", 8, "side is a side: compare it with dte or dce"},
        {"x25 && dte", 7, "compare a side: side == dte"},
        {"time > 25:00:00", 7, "not a time: HH:MM:SS or HH:MM:SS.T"},
        {"time > 8", 7, "time is a time of day: compare it with HH:MM:SS or HH:MM:SS.T"},
        {"analysis.poll == 2", 17,
         "analysis.poll is true or false: use it bare, or compare it with 0 or 1"},
        {"dir < rcv", 4, "dir takes == and !="},
        {"x25 # comment", 4, "unexpected character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // Fresh for each row, so a reason left by the row before cannot satisfy this one.
        filter::Error e;
        EXPECT_EQ(filter::Filter::compile(c.expression, e), nullptr);
        EXPECT_EQ(e.reason, c.reason);
        EXPECT_EQ(e.position, c.position);
    }
}

TEST_F(Filter, NestingAndLengthAreBounded) {
    filter::Error e;
    // 99 parentheses stay within the bound of 100 and must still compile.
    EXPECT_NE(filter::Filter::compile(std::string(99, '(') + "x25" + std::string(99, ')'), e),
              nullptr);
    EXPECT_EQ(filter::Filter::compile(std::string(101, '!') + "x25", e), nullptr);
    EXPECT_EQ(e.reason, "nested more than 100 deep");
    // Counted from 0, position 100 is the 101st '!', the first one past the bound.
    EXPECT_EQ(e.position, 100u);
    std::string long_chain = "x25";
    for (int i = 0; i < 600; ++i)
        long_chain += " && x25";
    // The chain has 601 fields, fewer than 1000, so the operators count as terms as well: with the
    // 600 && it comes to 1201.
    EXPECT_EQ(filter::Filter::compile(long_chain, e), nullptr);
    EXPECT_EQ(e.reason, "more than 1000 terms");
}

TEST(Caret, SitsUnderTheCharacterWithControlOctetsShownAsDots) {
    // The expression is indented by two columns, so position 4 puts the caret after 2 + 4 = 6
    // spaces.
    EXPECT_EQ(filter::caret("x25.lcm == 1", 4), "  x25.lcm == 1\n      ^\n");
    // "é" is two octets and one column; a tab is one octet shown as '.'.
    EXPECT_EQ(filter::caret("x25.name == \"\xC3\xA9\"\t&& foo", 20),
              "  x25.name == \"\xC3\xA9\".&& foo\n                     ^\n");
    // A position equal to the length is valid: the caret stands one column past the last
    // character, after 2 + 6 = 8 spaces.
    EXPECT_EQ(filter::caret("x25 &&", 6), "  x25 &&\n        ^\n");
}

// lnk2json, lnkedit and lnkview keep the same records for the same filter: the octets of
// lnk2json's objects against the records lnkedit wrote, and the numbers of lnk2json's objects
// against those of lnkview's list.
TEST_F(Filter, ToolsKeepTheSameRecords) {
    const char* filters[] = {
        "analysis.retransmission || analysis.sequence_error",
        R"(side == dce && x25.name contains "INDICATION")",
        "x25.lcn == 0 || !x25",
        "call == 2",
    };
    // The first member named key of each object: the record's own, before its packet's.
    const auto field = [](const std::string& json, const std::string& key, bool quoted) {
        std::vector<std::string> values;
        const std::string start = "\"" + key + "\":" + (quoted ? "\"" : "");
        std::istringstream objects(json);
        for (std::string line; std::getline(objects, line);) {
            size_t at = line.find(start);
            // An object without the key adds nothing, so the list comes out shorter and the
            // comparison with the other tool fails.
            if (at == std::string::npos) continue;
            at += start.size();
            // A quoted value ends at the next quote, which suits hex digits but not text with
            // escapes. A number ends at the next comma, so it must not be the last member of its
            // object, or the closing brace would come along.
            values.push_back(line.substr(at, line.find_first_of(quoted ? "\"" : ",", at) - at));
        }
        return values;
    };
    for (const char* f : filters) {
        SCOPED_TRACE(f);
        const Outcome json = run_in(dir_.dir(), LNK2JSON_BIN, {"--filter", f, trace_.string()});
        ASSERT_EQ(json.status, 0) << json.err;
        const Outcome edit =
            run_in(dir_.dir(), LNKEDIT_BIN, {"--filter", f, trace_.string(), "kept.trc"});
        ASSERT_EQ(edit.status, 0) << edit.err;
        const Outcome view = run_in(dir_.dir(), LNKVIEW_BIN, {"--print", "-Y", f, trace_.string()});
        ASSERT_EQ(view.status, 0) << view.err;

        std::vector<std::string> from_edit, from_view;
        for (const Rec& r : records_of(read_file(dir_ / "kept.trc"))) {
            std::string hex;
            for (const char c : r.octets) {
                char two[3];
                // The cast keeps an octet of 0x80 or more from being sign-extended where char is
                // signed: 0x9F would print as ffffff9f, and the three-character buffer would keep
                // just "ff".
                std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
                hex += two;
            }
            from_edit.push_back(hex);
        }
        std::istringstream lines(view.out);
        for (std::string number; lines >> number;) {
            // The record's number is the first word of each line of the list; the rest of the
            // line, up to 1000 characters, is skipped.
            from_view.push_back(number);
            lines.ignore(1000, '\n');
        }
        // Three empty lists would agree, so each filter here has to keep something.
        EXPECT_FALSE(from_edit.empty());
        // Compared by octets, since a record's place in kept.trc is not its number in the sample:
        // record 43 may come first there.
        EXPECT_EQ(from_edit, field(json.out, "octets", true));
        EXPECT_EQ(from_view, field(json.out, "record", false));
    }
}

// On an XOT capture lnk2json --filter keeps the very lines it writes without one, the packets'
// seconds still counted from the capture's first; a fault's warning goes to standard error
// whether or not its line is kept; lnkview --print keeps the same records.
TEST_F(Filter, Lnk2jsonAndLnkviewFilterAnXotCapture) {
    const xotcap::Bytes capture = xot_sample();
    write_file(dir_ / "x.pcap", std::string(capture.begin(), capture.end()));
    const Outcome all = run_in(dir_.dir(), LNK2JSON_BIN, {"x.pcap"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> lines;
    std::istringstream in(all.out);
    // getline drops the line feed; it is put back so that joined lines can be compared with the
    // raw output.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    // Fatal, because the rows below index these lines up to 10.
    ASSERT_EQ(lines.size(), 11u);
    const struct {
        const char* expression;
        std::vector<size_t> kept;  // of the lines without a filter, from 0
    } cases[] = {
        {"connection == 2 && x25.name contains \"RESET\"", {8, 9}},
        {"call == 1 && side == dce && seconds > 0.3", {3, 5, 7, 8}},
        {"x25.cause == \"network congestion\" || !x25", {4, 10}},
        {"record > 16 && !analysis.bad_xot_version", {7, 8, 9}},
        {"lapb || dir == rcv || modulo == 8", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const Outcome json = run_in(dir_.dir(), LNK2JSON_BIN, {"--filter", c.expression, "x.pcap"});
        // A filter that keeps nothing, as in the last row, is still a success.
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.err, all.err);
        std::string want;
        for (const size_t k : c.kept)
            want += lines[k];
        EXPECT_EQ(json.out, want);
        const Outcome view = run_in(dir_.dir(), LNKVIEW_BIN, {"-p", "-Y", c.expression, "x.pcap"});
        std::vector<std::string> records, from_view;
        // The number is cut from the start of the line, where {"record": takes 10 characters. With
        // the first comma at 12, 12 - 10 = 2 digits are taken. This needs "record" to stay the
        // first member.
        for (const size_t k : c.kept)
            records.push_back(lines[k].substr(10, lines[k].find(',') - 10));
        std::istringstream list(view.out);
        for (std::string number; list >> number; list.ignore(1000, '\n'))
            from_view.push_back(number);
        EXPECT_EQ(from_view, records);
    }
}

TEST_F(Filter, ToolsRefuseABadFilterWithTheCaret) {
    // The program comes first, then its arguments. lnkview is run without --print, so it too must
    // refuse the filter before it shows anything.
    const std::vector<std::vector<std::string>> runs = {
        {LNK2JSON_BIN, "--filter", "x25.lcm == 1", trace_.string()},
        {LNKEDIT_BIN, "--filter", "x25.lcm == 1", trace_.string(), "out.trc"},
        {LNKVIEW_BIN, "-Y", "x25.lcm == 1", trace_.string()},
    };
    for (const std::vector<std::string>& run : runs) {
        SCOPED_TRACE(run[0]);
        const Outcome r =
            run_in(dir_.dir(), run[0], std::vector<std::string>(run.begin() + 1, run.end()));
        EXPECT_EQ(r.status, 1);
        // Searched for, not compared whole, as text may stand before the first colon. The message
        // says --filter for lnkview too, although it was given -Y. The field starts at position 0,
        // so the caret has only the two columns of indent before it.
        EXPECT_NE(r.err.find(": --filter: no field 'x25.lcm'; did you mean 'x25.lcn'?\n"
                             "  x25.lcm == 1\n"
                             "  ^\n"),
                  std::string::npos)
            << r.err;
        // The fault belongs on standard error alone; a reader of the output must not get a message
        // in place of records.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
