// The analysis's own parts, fed directly: the delay counts behind the medians, a restart
// across the whole channel table, a model without its timeline giving the same reports, and
// the timeline's bins covering the whole trace; and of the text report, a long report handed on
// in blocks, its figures and their widths, and each call's set-up line.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/packets.h"
#include "bench/tracegen.h"
#include "json_check.h"
#include "records.h"
#include "report/cells.h"
#include "report/printers.h"
#include "trace/record.h"

namespace {

// The median of an even count is the mean of the middle two; every value is kept exactly,
// however many distinct values make the table grow and however they collide in it.
TEST(Delays, MedianAndMaxAreExact) {
    struct Case {
        const char* name;
        std::vector<uint64_t> values;
    };
    std::vector<uint64_t> many;  // 5000 distinct values, each twice, and a long tail
    for (uint64_t i = 0; i < 5000; ++i)
        many.insert(many.end(), {i * 54925, i * 54925});
    many.push_back(1ull << 40);
    std::vector<uint64_t> scattered;  // values with no pattern, so some share a slot
    for (uint64_t i = 0, x = 1; i < 3000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        scattered.push_back(x >> 34);
    }
    const Case cases[] = {
        {"one value", {7}},
        {"zero delays", {0, 0, 0}},
        {"even count", {549269, 1373174}},
        {"many distinct values", many},
        {"scattered values", scattered},
    };
    for (const Case& c : cases) {
        analysis::Delays d;
        for (const uint64_t v : c.values)
            d.add(v);
        std::vector<uint64_t> sorted = c.values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        const double median =
            (static_cast<double>(sorted[(n - 1) / 2]) + static_cast<double>(sorted[n / 2])) / 2e6;
        EXPECT_EQ(d.n, n) << c.name;
        EXPECT_DOUBLE_EQ(d.median_s(), median) << c.name;
        EXPECT_EQ(d.max_us, sorted.back()) << c.name;
    }
}

// The packet level alone, fed one packet at a time at the record `at`.
struct PacketLevel {
    analysis::Report report;
    const analysis::Options options;
    analysis::PacketAnalysis a{report, options};
    analysis::When at;

    // A packet on a channel: GFI modulo 8, the channel, the type, then the rest.
    void add(Side side, unsigned lcn, std::vector<unsigned char> rest) {
        std::vector<unsigned char> p = {static_cast<unsigned char>(0x10 | lcn >> 8),
                                        static_cast<unsigned char>(lcn & 0xFF)};
        p.insert(p.end(), rest.begin(), rest.end());
        a.add(at, side, Octets{p.data(), p.size()});
    }
    void finish() { a.finish(at); }
};

// A restart ends the calls on every channel, the first and the last and either side of a
// word of the table's bits, and leaves the channels free for the calls after it.
TEST(PacketAnalysis, RestartEndsTheCallOnEveryChannel) {
    PacketLevel l;
    const analysis::Report& report = l.report;
    l.at.record = 1;  // records count from 1
    const unsigned lcns[] = {1, 63, 64, 65, 4095};
    for (const unsigned lcn : lcns)
        l.add(Side::kDte, lcn, {0x0B, 0x00, 0x00});  // CALL REQUEST
    l.add(Side::kDce, 64, {0x13, 0x01, 0x00});       // CLEAR INDICATION on 64
    l.at.record = 9;
    l.add(Side::kDce, 0, {0xFB, 0x07, 0x00});  // RESTART INDICATION
    l.at.record = 10;
    l.add(Side::kDte, 63, {0x00});  // DATA on 63: a call begun before it
    l.finish();

    ASSERT_EQ(report.calls.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        const analysis::Call& c = report.calls[i];
        EXPECT_EQ(c.lcn, lcns[i]);
        EXPECT_EQ(c.end, c.lcn == 64 ? analysis::Ending::kCleared : analysis::Ending::kRestart)
            << "LCN " << c.lcn;
        ASSERT_TRUE(c.ended) << "LCN " << c.lcn;
        EXPECT_EQ(c.ended->record, 9u);
    }
    EXPECT_EQ(report.calls[5].lcn, 63u);
    EXPECT_EQ(report.calls[5].direction, analysis::Direction::kUnknown);
    EXPECT_EQ(report.calls[5].end, analysis::Ending::kOpen);
}

// A channel keeps its call and its P(S) count while calls on higher channels make the table
// grow, and a packet on a channel past the table's end finds no call there.
TEST(PacketAnalysis, ChannelsKeepTheirStateAsTheTableGrows) {
    PacketLevel l;
    const analysis::Report& report = l.report;
    l.at.record = 1;                              // records count from 1
    l.add(Side::kDte, 1, {0x0B, 0x00, 0x00});     // CALL REQUEST on 1
    l.add(Side::kDte, 1, {0x00});                 // DATA P(S) 0
    l.add(Side::kDte, 4095, {0x0B, 0x00, 0x00});  // CALL REQUEST on 4095: the table grows
    l.add(Side::kDte, 1, {0x02});                 // DATA P(S) 1: in sequence
    l.add(Side::kDte, 1, {0x06});                 // DATA P(S) 3: out of sequence
    l.add(Side::kDce, 4094, {0x17});              // CLEAR CONFIRMATION, no call on 4094
    l.finish();

    ASSERT_EQ(report.calls.size(), 3u);
    EXPECT_EQ(report.calls[0].lcn, 1u);
    EXPECT_EQ(report.calls[0].data_packets[Side::kDte], 3u);
    EXPECT_EQ(report.calls[0].ps_errors, 1u);
    EXPECT_TRUE(report.calls[0].start.has_value());
    EXPECT_EQ(report.calls[1].lcn, 4095u);
    EXPECT_EQ(report.calls[1].end, analysis::Ending::kOpen);
    EXPECT_EQ(report.calls[2].lcn, 4094u);
    EXPECT_FALSE(report.calls[2].start.has_value());
    EXPECT_EQ(report.calls[2].end, analysis::Ending::kCleared);
}

// Without the calls' figures every record keeps its flags, events and call, and every call its
// number, ending and duration; only the calls' packet counts and P(S) errors are left at 0.
TEST(Analysis, CallFiguresOffChangesNoRecordAndNoCall) {
    const std::vector<unsigned char> trace = tracegen::make_trace(600'000, 11);
    analysis::Options with, without;
    without.call_figures = false;
    analysis::Analysis full(with), lean(without);
    const auto seen = [](const analysis::RecordResult& r) {
        const analysis::RecordFlags& f = r.flags;
        return std::vector<uint64_t>{r.call,           r.link_events,    r.packet_events,
                                     r.packet_counted, f.is_new,         f.retransmission,
                                     f.recovered,      f.sequence_error, f.invalid_nr,
                                     f.poll,           f.final,          f.window_full};
    };
    MemoryTrace t(trace);
    ASSERT_TRUE(t.title_read());
    uint64_t n = 0;
    for (trace::Record r; t.next(r);) {
        const analysis::Input in = analysis::input_of(r.header, {r.octets, r.size});
        const std::vector<uint64_t> want = seen(full.add(in));
        ASSERT_EQ(seen(lean.add(in)), want) << "record " << ++n;
    }
    const analysis::Report a = full.finish(false), b = lean.finish(false);
    ASSERT_EQ(b.calls.size(), a.calls.size());
    uint64_t data = 0;
    for (size_t i = 0; i < a.calls.size(); ++i) {
        EXPECT_EQ(b.calls[i].id, a.calls[i].id);
        EXPECT_EQ(b.calls[i].end, a.calls[i].end);
        EXPECT_EQ(b.calls[i].duration_s, a.calls[i].duration_s);
        EXPECT_EQ(b.calls[i].data_packets[Side::kDte] + b.calls[i].ps_errors, 0u);
        data += a.calls[i].data_packets[Side::kDte];
    }
    EXPECT_GT(data, 0u);
}

// Without keep_calls, the calls let go as they end and those left at the end are the very calls
// keep_calls keeps, once each: in the order of their first records, with their endings,
// durations and causes; calls cleared, superseded, won and lost in a collision, ended by a
// restart, cleared and never confirmed, and begun before the trace among them.
TEST(PacketAnalysis, TheCallsLetGoAreTheCallsKept) {
    const auto calls = [](bool keep, size_t& let_go) {
        analysis::Options o;
        o.keep_calls = keep;
        o.timeline = false;
        std::vector<analysis::Call> got;
        if (!keep) o.let_go = [&](const analysis::Call& c) { got.push_back(c); };
        analysis::Report report;
        analysis::PacketAnalysis a(report, o);
        analysis::When at;
        uint64_t record = 0;
        const auto add = [&](Side side, unsigned lcn, std::vector<unsigned char> rest) {
            at.set_record(++record);
            at.seconds = static_cast<double>(record) * 0.25;
            std::vector<unsigned char> p = {static_cast<unsigned char>(0x10 | lcn >> 8),
                                            static_cast<unsigned char>(lcn & 0xFF)};
            p.insert(p.end(), rest.begin(), rest.end());
            a.add(at, side, Octets{p.data(), p.size()});
        };
        for (unsigned i = 0; i < 6000; ++i) {
            const unsigned lcn = 1 + i % 37;
            switch (i % 6) {
                case 0:  // called, connected, cleared with a cause and confirmed
                    add(Side::kDte, lcn, {0x0B, 0x00, 0x00});
                    add(Side::kDce, lcn, {0x0F});
                    add(Side::kDce, lcn, {0x13, static_cast<unsigned char>(i % 5), 0x00});
                    add(Side::kDte, lcn, {0x17});
                    break;
                case 1:  // an incoming call crossed by a call request, which wins
                    add(Side::kDce, lcn, {0x0B, 0x00, 0x00});
                    add(Side::kDte, lcn, {0x0B, 0x00, 0x00});
                    break;
                case 2:  // superseded by the next call on the channel
                    add(Side::kDte, lcn, {0x0B, 0x00, 0x00});
                    break;
                case 3:  // data on a channel with no call: one begun before the trace
                    add(Side::kDte, 200 + lcn, {0x00});
                    break;
                case 4:  // cleared, never confirmed
                    add(Side::kDce, lcn, {0x13, 0x09, 0x00});
                    break;
                default:
                    if (i % 120 == 5) add(Side::kDce, 0, {0xFB, 0x07, 0x00});  // RESTART
            }
        }
        let_go = got.size();
        a.finish(at);
        for (const analysis::Call& c : report.calls)
            got.push_back(c);
        std::stable_sort(got.begin(), got.end(), [](const auto& x, const auto& y) {
            return x.first_seen.record < y.first_seen.record;
        });
        return got;
    };
    size_t none = 0, let_go = 0;
    const std::vector<analysis::Call> kept = calls(true, none);
    const std::vector<analysis::Call> gone = calls(false, let_go);
    ASSERT_GT(kept.size(), 4000u);
    EXPECT_GT(let_go, kept.size() / 2);
    ASSERT_EQ(gone.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const analysis::Call &k = kept[i], &g = gone[i];
        SCOPED_TRACE("call " + std::to_string(k.id));
        EXPECT_EQ(g.id, k.id);
        EXPECT_EQ(g.lcn, k.lcn);
        EXPECT_FALSE(g.collided);
        EXPECT_EQ(g.first_seen.record, k.first_seen.record);
        EXPECT_EQ(g.start.has_value(), k.start.has_value());
        EXPECT_EQ(g.end, k.end);
        EXPECT_EQ(g.duration_s, k.duration_s);
        ASSERT_EQ(g.clear.has_value(), k.clear.has_value());
        if (k.clear) {
            EXPECT_EQ(g.clear->cause.cause.value, k.clear->cause.cause.value);
        }
    }
}

analysis::Report analyse(const std::vector<unsigned char>& trace, const analysis::Options& o) {
    analysis::Analysis a(o);
    MemoryTrace t(trace);
    EXPECT_TRUE(t.title_read());
    for (trace::Record r; t.next(r);)
        a.add(analysis::input_of(r.header, {r.octets, r.size}));
    return a.finish(false);
}

// Without the timeline the model keeps no ladder and no activity, and the text and JSON
// reports, which print neither, are the same to the octet.
TEST(Analysis, TimelineOffChangesNoReport) {
    const std::vector<unsigned char> trace = tracegen::make_trace(600'000, 11);
    analysis::Options with, without;
    without.timeline = false;
    const analysis::Report full = analyse(trace, with), lean = analyse(trace, without);
    ASSERT_GT(full.calls.size(), 10u);
    EXPECT_FALSE(full.activity.line_octets.empty());
    const analysis::Ladder* first = full.ladder_of(full.calls[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->steps.empty());
    EXPECT_TRUE(lean.activity.line_octets.empty());
    EXPECT_TRUE(std::all_of(lean.calls.begin(), lean.calls.end(),
                            [&](const analysis::Call& c) { return lean.ladder_of(c) == nullptr; }));
    const report::Settings s;
    EXPECT_EQ(report::text(lean, s), report::text(full, s));
    EXPECT_EQ(report::json(lean, s), report::json(full, s));
}

// Without the acknowledgement delays the model times no acknowledgement, and changes nothing
// else: given the delays back, the text and JSON reports are the same to the octet.
TEST(Analysis, AckDelaysOffChangesNothingElse) {
    const std::vector<unsigned char> trace = tracegen::make_trace(600'000, 11);
    analysis::Options with, without;
    without.ack_delays = false;
    const analysis::Report full = analyse(trace, with);
    analysis::Report lean = analyse(trace, without);
    for (const Side side : kBothSides) {
        EXPECT_GT(full.lapb.ack_delay[side].n, 0u);
        EXPECT_EQ(lean.lapb.ack_delay[side].n, 0u);
    }
    lean.lapb.ack_delay = full.lapb.ack_delay;
    const report::Settings s;
    EXPECT_EQ(report::text(lean, s), report::text(full, s));
    EXPECT_EQ(report::json(lean, s), report::json(full, s));
}

// The rows of the text report's calls table, head first: the lines from "Calls" up to its
// legend, without the notes under the rows.
std::vector<std::string_view> call_rows(std::string_view text) {
    std::vector<std::string_view> rows;
    size_t at = text.find("\nCalls\n");
    if (at == std::string_view::npos) return rows;
    at += 7;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with("  dir:") || end == std::string_view::npos) break;
        if (!line.starts_with("      ")) rows.push_back(line);
        at = end + 1;
    }
    return rows;
}

// A long report goes out in blocks of a bounded size, and the calls table stays aligned to its
// widest cell, though that cell is in the last row, many blocks after the first.
TEST(Report, LongReportGoesOutInAlignedBlocks) {
    analysis::Options o;
    o.timeline = false;
    analysis::Report model = analyse(tracegen::make_trace(2'000'000, 11), o);
    ASSERT_GT(model.calls.size(), 500u);
    model.calls.back().data_octets[Side::kDte] = 123456789012345;  // the widest cell of its column
    const report::Settings s;
    for (const bool json : {false, true}) {
        std::vector<std::string> blocks;
        const report::Write keep = [&](std::string_view b) {
            blocks.emplace_back(b);
            return true;
        };
        ASSERT_TRUE(json ? report::json(model, s, keep) : report::text(model, s, keep));
        EXPECT_GT(blocks.size(), 3u) << (json ? "json" : "text");
        std::string whole;
        for (const std::string& b : blocks) {
            EXPECT_LT(b.size(), 80u * 1024) << (json ? "json" : "text");
            whole += b;
        }
        if (json) {
            EXPECT_EQ(json_check::fault(whole), "");
            continue;
        }
        const std::vector<std::string_view> rows = call_rows(whole);
        ASSERT_EQ(rows.size(), model.calls.size() + 1);
        EXPECT_NE(rows.back().find("/123456789012345"), std::string_view::npos);
        const size_t end = rows[0].rfind("end");  // the last column, left-aligned
        for (const std::string_view row : rows) {
            ASSERT_GT(row.size(), end) << row;
            EXPECT_EQ(row.substr(end - 2, 2), "  ") << row;
            EXPECT_NE(row[end], ' ') << row;
        }
    }
}

// A write that fails ends the report: the printer says so and hands on nothing more.
TEST(Report, FailedWriteStopsTheReport) {
    const analysis::Report model = analyse(tracegen::make_trace(600'000, 11), {});
    const report::Settings s;
    for (const bool json : {false, true}) {
        int writes = 0;
        const report::Write refuse = [&](std::string_view) { return ++writes, false; };
        EXPECT_FALSE(json ? report::json(model, s, refuse) : report::text(model, s, refuse));
        EXPECT_EQ(writes, 1) << (json ? "json" : "text");
    }
}

// The timeline's bins cover the whole trace whatever the events lists keep: the seconds in each
// link state add up to the time from each change to the next, and to the trace's end; the
// trouble counted matches the report's totals, with the bins merged many times over.
TEST(Analysis, TimelineBinsCoverTheWholeTrace) {
    const std::vector<unsigned char> trace = tracegen::make_trace(4'000'000, 5);
    analysis::Options all, few;
    all.max_events = SIZE_MAX;
    few.max_events = 50;
    const analysis::Report r = analyse(trace, all), cut = analyse(trace, few);
    const analysis::Activity& a = r.activity;
    ASSERT_GT(r.trace.duration_s, 2 * analysis::Activity::kMaxBins);  // widened twice at least
    ASSERT_GE(a.bin_s, 4);
    ASSERT_LT(cut.link_events.size(), cut.link_events_total);
    ASSERT_GT(r.lapb.link_ups, 2u);
    ASSERT_GT(r.lapb.disconnected_modes, 0u);
    EXPECT_LE(a.link_s.size(), analysis::Activity::kMaxBins);
    EXPECT_EQ(a.link_s.size(), a.line_octets.size());
    EXPECT_EQ(a.trouble.size(), a.line_octets.size());

    // The seconds in each state by the full list of link events.
    std::array<double, analysis::kLinkStates> want{};
    std::optional<size_t> state;
    double since = 0;
    for (const auto& e : r.link_events) {
        std::optional<size_t> next;
        if (e.kind == analysis::LinkEventKind::kLinkUp) next = 0;
        if (e.kind == analysis::LinkEventKind::kLinkDown) next = 1;
        if (e.kind == analysis::LinkEventKind::kDisconnectedMode) next = 2;
        if (!next) continue;
        if (state) want[*state] += e.at.seconds - since;
        state = next, since = e.at.seconds;
    }
    ASSERT_TRUE(state);
    want[*state] += r.trace.duration_s - since;
    for (const analysis::Report* m : {&r, &cut}) {
        std::array<double, analysis::kLinkStates> got{};
        for (const auto& bin : m->activity.link_s)
            for (size_t s = 0; s < analysis::kLinkStates; ++s)
                got[s] += bin[s];
        for (size_t s = 0; s < analysis::kLinkStates; ++s)
            EXPECT_NEAR(got[s], want[s], 1e-6 * r.trace.duration_s) << "state " << s;
    }

    using T = analysis::Trouble;
    const auto& l = r.lapb;
    const std::pair<T, uint64_t> totals[] = {
        {T::kRej, l.rej[Side::kDte] + l.rej[Side::kDce]},
        {T::kBusy, l.busy_periods[Side::kDte] + l.busy_periods[Side::kDce]},
        {T::kRetransmission, l.retransmissions[Side::kDte] + l.retransmissions[Side::kDce]},
        {T::kSequenceError, l.sequence_errors[Side::kDte] + l.sequence_errors[Side::kDce]},
        {T::kReset, r.packets.resets},
        {T::kRestart, r.packets.restarts},
        {T::kLinkReset, l.link_resets},
        {T::kFrmr, l.frmr},
    };
    for (const auto& [kind, total] : totals) {
        uint64_t got = 0;
        for (const auto& bin : cut.activity.trouble)
            got += bin[static_cast<size_t>(kind)];
        EXPECT_EQ(got, total) << "trouble " << static_cast<int>(kind);
    }
    EXPECT_EQ(cut.activity.trouble, a.trouble);
}

// Bins that merge keep each state's seconds and each count, and a span that crosses bins is
// split between them.
TEST(Activity, LinkStatesAndTroubleSurviveWidening) {
    analysis::Activity a;
    a.link_state(0.5, analysis::LinkState::kUp);
    a.count(0.7, analysis::Trouble::kRej);
    a.link_state(2.25, analysis::LinkState::kDisconnected);  // up across bins 0, 1 and 2
    ASSERT_GE(a.link_s.size(), 3u);
    EXPECT_DOUBLE_EQ(a.link_s[0][0], 0.5);
    EXPECT_DOUBLE_EQ(a.link_s[1][0], 1);
    EXPECT_DOUBLE_EQ(a.link_s[2][0], 0.25);
    a.count(3.5, analysis::Trouble::kRej);
    a.link_state(3000, analysis::LinkState::kUp);  // past 2048 one-second bins: to two seconds
    a.count(6000, analysis::Trouble::kFrmr);       // and to four
    a.link_end(6000.5);
    EXPECT_DOUBLE_EQ(a.bin_s, 4);
    ASSERT_LE(a.link_s.size(), analysis::Activity::kMaxBins);
    EXPECT_DOUBLE_EQ(a.link_s[0][0], 1.75);
    EXPECT_DOUBLE_EQ(a.link_s[0][2], 1.75);
    EXPECT_EQ(a.trouble[0][static_cast<size_t>(analysis::Trouble::kRej)], 2u);
    EXPECT_EQ(a.trouble[1500][static_cast<size_t>(analysis::Trouble::kFrmr)], 1u);
    double up = 0, dm = 0;
    for (const auto& bin : a.link_s)
        up += bin[0], dm += bin[2];
    EXPECT_DOUBLE_EQ(up, 1.75 + 3000.5);
    EXPECT_DOUBLE_EQ(dm, 3000 - 2.25);
}

// Seconds with three decimals are the general conversion's, ties in the fourth decimal, a
// value exact in binary that rounds to even, negative values and -0, NaN and values too large
// for the integer path included; then every microsecond of the first second, as the clock
// makes them, and a stride through a long day's.
TEST(Cells, SecondsAreWrittenAsToCharsWritesThem) {
    const auto general = [](double v) {
        char buf[64];
        return std::string(
            buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3).ptr);
    };
    const auto fast = [](double v) { return std::string(report::Cell::seconds(v)); };
    const double kCases[] = {0,
                             0.0005,
                             0.0015,
                             1.0005,
                             0.0625,
                             0.1875,
                             2.5e-4,
                             0.9995,
                             9.9995,
                             59.9999,
                             1e9,
                             1099511627.7755,
                             1099511627.776,
                             1e12,
                             -0.0,
                             -1.5,
                             -0.0004,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             123456.7895};
    for (const double v : kCases)
        EXPECT_EQ(fast(v), general(v)) << v;
    for (uint64_t us = 0; us < 1'000'000; ++us)
        ASSERT_EQ(fast(static_cast<double>(us) / 1e6), general(static_cast<double>(us) / 1e6))
            << us << " us";
    for (uint64_t us = 10'000'000; us < 400'000'000'000; us += 9'999'991)
        ASSERT_EQ(fast(static_cast<double>(us) / 1e6), general(static_cast<double>(us) / 1e6))
            << us << " us";
}

// A width is its cell's length: numbers on each side of every power of ten, the two sides'
// figures, and seconds.
TEST(Cells, WidthIsTheLengthOfTheCell) {
    std::vector<uint64_t> numbers = {0, 1, std::numeric_limits<uint64_t>::max()};
    for (uint64_t p = 10; p <= 10'000'000'000'000'000'000u; p *= 10) {
        numbers.insert(numbers.end(), {p - 1, p, p + 1});
        if (p > std::numeric_limits<uint64_t>::max() / 10) break;
    }
    for (const uint64_t a : numbers) {
        EXPECT_EQ(std::string_view(report::Width(a)).size(),
                  std::string_view(report::Cell(a)).size())
            << a;
        for (const uint64_t b : {uint64_t{0}, uint64_t{99}, a})
            EXPECT_EQ(std::string_view(report::Width(a, b)).size(),
                      std::string_view(report::Cell(a, b)).size())
                << a << "/" << b;
    }
    for (const double v : {0.0, 9.9995, 99.9996, 1234.5, -0.0, -12.25})
        EXPECT_EQ(std::string_view(report::Width::seconds(v)).size(),
                  std::string_view(report::Cell::seconds(v)).size())
            << v;
}

// The set-up lines of a text report, each with the lines it wraps onto.
std::vector<std::string> setup_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        if (line.find(" set-up:") != std::string_view::npos) {
            lines.emplace_back(line);
        } else if (line.starts_with("     ") && !lines.empty()) {
            lines.back() += "\n" + std::string(line);
        }
        at = end + 1;
    }
    return lines;
}

// Each call's set-up line gives its own facilities and user data, though calls share them in
// part or in whole, and though more calls differ than the report keeps put in words; a call
// whose address block is cut short has none.
TEST(Report, EachCallHasItsOwnSetUpLine) {
    PacketLevel l;
    l.at.record = 1;
    // CALL REQUEST: called 1234, calling 56, then the facility field and the user data.
    const auto call = [&](unsigned lcn, std::vector<unsigned char> rest) {
        std::vector<unsigned char> p = {0x0B, 0x24, 0x12, 0x34, 0x56};
        p.insert(p.end(), rest.begin(), rest.end());
        l.add(Side::kDte, lcn, p);
        ++l.at.record;
    };
    const std::vector<unsigned char> size128 = {0x03, 0x42, 0x07, 0x07};
    const std::vector<unsigned char> window2 = {0x03, 0x43, 0x02, 0x02};
    const auto with = [](std::vector<unsigned char> a, std::vector<unsigned char> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    call(1, with(size128, {0x01, 0x00, 0x00, 0x00}));
    call(2, with(size128, {0xC0}));
    call(3, with(window2, {0x01, 0x00, 0x00, 0x00}));
    call(4, with(size128, {0x01, 0x00, 0x00, 0x00}));
    l.add(Side::kDte, 5, {0x0B, 0x24, 0x12});  // the address block cut short
    ++l.at.record;
    constexpr unsigned kMany = 5000;
    for (unsigned i = 0; i < kMany; ++i)
        call(6 + i,
             {0x00, 0xC0, static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)});
    l.finish();
    ASSERT_EQ(l.report.calls.size(), 5 + kMany);

    const std::vector<std::string> lines = setup_lines(report::text(l.report, report::Settings{}));
    ASSERT_EQ(lines.size(), 4 + kMany);
    const std::string size = "packet size: from called 128 octets, from calling 128 octets;";
    const std::string x29 = "user data: 01000000 (X.29 PAD)";
    EXPECT_EQ(lines[0], "  call 1 set-up: " + size + "\n      " + x29);
    EXPECT_EQ(lines[1], "  call 2 set-up: " + size + " user data: c0");
    EXPECT_EQ(lines[2], "  call 3 set-up: window size: from called 2, from calling 2; " + x29);
    EXPECT_EQ(lines[3], "  call 4 set-up: " + size + "\n      " + x29);
    for (unsigned i = 0; i < kMany; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "c0%04x", i);
        ASSERT_EQ(lines[4 + i], "  call " + std::to_string(6 + i) + " set-up: user data: " + hex)
            << i;
    }
}

}  // namespace
