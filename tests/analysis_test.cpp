// The analysis's own parts, fed directly: the delay counts behind the medians, a restart
// across the whole channel table, and a model without its timeline giving the same reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/link.h"
#include "analysis/packets.h"
#include "bench/tracegen.h"
#include "report/report.h"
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

// A packet on a channel: GFI modulo 8, the channel, the type, then the rest.
Octets packet(std::vector<unsigned char>& buf, unsigned lcn, std::vector<unsigned char> rest) {
    buf = {static_cast<unsigned char>(0x10 | lcn >> 8), static_cast<unsigned char>(lcn & 0xFF)};
    buf.insert(buf.end(), rest.begin(), rest.end());
    return Octets{buf.data(), buf.size()};
}

// A restart ends the calls on every channel, the first and the last and either side of a
// word of the table's bits, and leaves the channels free for the calls after it.
TEST(PacketAnalysis, RestartEndsTheCallOnEveryChannel) {
    analysis::Report report;
    const analysis::Options options;
    analysis::PacketAnalysis a(report, options);
    std::vector<unsigned char> buf;
    analysis::When at;
    const unsigned lcns[] = {1, 63, 64, 65, 4095};
    for (const unsigned lcn : lcns)
        a.add(at, 0, packet(buf, lcn, {0x0B, 0x00, 0x00}));  // CALL REQUEST
    a.add(at, 1, packet(buf, 64, {0x13, 0x01, 0x00}));       // CLEAR INDICATION on 64
    at.record = 9;
    a.add(at, 1, packet(buf, 0, {0xFB, 0x07, 0x00}));  // RESTART INDICATION
    at.record = 10;
    a.add(at, 0, packet(buf, 63, {0x00}));  // DATA on 63: a call begun before it
    a.finish(at);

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

analysis::Report analyse(const std::vector<unsigned char>& trace, const analysis::Options& o) {
    analysis::Analysis a(o);
    std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::MemorySource source(trace.data(), trace.size());
    trace::Reader<trace::MemorySource> reader(source, frame.data());
    trace::Title title;
    EXPECT_TRUE(reader.title(title));
    for (trace::Record r; reader.next(r);)
        a.add({r.header.received(), r.header.mode_bits(), r.header.ticks, {r.octets, r.size}});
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
    EXPECT_FALSE(full.calls[0].ladder.steps.empty());
    EXPECT_TRUE(lean.activity.line_octets.empty());
    EXPECT_TRUE(std::all_of(lean.calls.begin(), lean.calls.end(),
                            [](const analysis::Call& c) { return c.ladder.steps.empty(); }));
    const report::Settings s;
    EXPECT_EQ(report::text(lean, s), report::text(full, s));
    EXPECT_EQ(report::json(lean, s), report::json(full, s));
}

}  // namespace
