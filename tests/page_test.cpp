// The page's building blocks: escaping, number forms, the time axis, lanes and occupancy; and
// the browser harness itself, which must see a console error and keep escaped text as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/model.h"
#include "browser.h"
#include "page/html.h"
#include "page/timeline.h"

namespace {

TEST(Escape, MetacharactersControlsAndHighOctets) {
    struct Case {
        std::string in, own, octets;  // escape() and escape_octets()
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b \"q\" 'p'", "a&amp;b &quot;q&quot; &#39;p&#39;", "a&amp;b &quot;q&quot; &#39;p&#39;"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {std::string("n\0l\r\n\x1b\x7f", 7), "n\u2400l\u240D\u240A\u241B\u2421",
         "n\u2400l\u240D\u240A\u241B\u2421"},
        // Our own text is UTF-8; a trace's octets are Latin-1, and C1 has no glyph.
        {"\u00b7 caf\u00e9", "\u00b7 caf\u00e9", "\u00c2\u00b7 caf\u00c3\u00a9"},
        {"\xe9t\xe9 \x85", "\xe9t\xe9 \x85", "\u00e9t\u00e9 \uFFFD"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string own, octets;
        page::escape(own, c.in);
        page::escape_octets(octets, c.in);
        EXPECT_EQ(own, c.own);
        EXPECT_EQ(octets, c.octets);
    }
}

TEST(Numbers, ShortFormsAndGroups) {
    const struct {
        double v;
        int decimals;
        const char* text;
    } numbers[] = {{0, 1, "0"},           {12.5, 1, "12.5"}, {12.04, 1, "12"},   {-0.01, 1, "0"},
                   {1.23456, 3, "1.235"}, {100, 0, "100"},   {-3.25, 2, "-3.25"}};
    for (const auto& n : numbers) {
        std::string out;
        page::number(out, n.v, n.decimals);
        EXPECT_EQ(out, n.text) << n.v;
    }
    EXPECT_EQ(page::grouped(0), "0");
    EXPECT_EQ(page::grouped(999), "999");
    EXPECT_EQ(page::grouped(3120), "3\u202F120");
    EXPECT_EQ(page::grouped(1234567), "1\u202F234\u202F567");
}

TEST(Axis, TicksFallOnRoundTimesOfDay) {
    // 08:14:02.1 for 92 seconds, to 08:15:34.1: ticks every 10 s from 08:14:10 on.
    const page::Axis axis{92, 100, 1000};
    const auto t = page::ticks(axis, 8 * 3600 + 14 * 60 + 2.1, 10);
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(t.front().label, "08:14:10");
    EXPECT_NEAR(t.front().seconds, 7.9, 1e-9);
    EXPECT_EQ(t.back().label, "08:15:30");
    EXPECT_DOUBLE_EQ(axis.x(0), 100);
    EXPECT_DOUBLE_EQ(axis.x(92), 1100);
    EXPECT_DOUBLE_EQ(axis.x(500), 1100);  // clamped to the plot
    EXPECT_DOUBLE_EQ(axis.span(10, 10, 2), 2);

    // A day and a half past midnight: hour steps, labelled by the time of day.
    const page::Axis day{36 * 3600, 0, 1000};
    const auto h = page::ticks(day, 23 * 3600, 10);
    ASSERT_FALSE(h.empty());
    EXPECT_LE(h.size(), 10u);
    EXPECT_EQ(h.front().label, "00:00");
    EXPECT_DOUBLE_EQ(h.front().seconds, 3600);

    const page::Axis none{0, 10, 500};  // a trace of one record
    EXPECT_DOUBLE_EQ(none.x(5), 10);
    EXPECT_EQ(page::ticks(none, 0, 10).size(), 1u);
}

TEST(Lanes, OneEachUntilTooManyThenBands) {
    const auto few = page::plan_lanes({1, 2, 17, 4095});
    ASSERT_EQ(few.size(), 4u);
    EXPECT_EQ(few[2].label, "LCN 17");
    EXPECT_EQ(page::lane_of(few, 4095), 3u);

    std::vector<uint64_t> many;
    for (unsigned lcn = 1; lcn <= 1000; ++lcn)
        many.push_back(lcn);
    const auto bands = page::plan_lanes(many);
    EXPECT_LE(bands.size(), page::kMaxBands);
    EXPECT_EQ(bands.front().first_lcn, 1u);
    EXPECT_EQ(bands.back().last_lcn, 1000u);
    EXPECT_EQ(bands.front().label, "LCN 1\u201316");
    // Every channel in exactly the band that spans it.
    for (uint64_t lcn : many) {
        const auto& b = bands[page::lane_of(bands, lcn)];
        ASSERT_TRUE(b.first_lcn <= lcn && lcn <= b.last_lcn) << lcn;
    }
    std::vector<uint64_t> edge(page::kMaxChannelLanes);
    for (unsigned i = 0; i < edge.size(); ++i)
        edge[i] = i + 1;
    EXPECT_EQ(page::plan_lanes(edge).size(), page::kMaxChannelLanes);
    edge.push_back(9999);
    EXPECT_LT(page::plan_lanes(edge).size(), page::kMaxChannelLanes);
}

TEST(Occupancy, MeanCallsUpPerBin) {
    page::Occupancy o(10, 5);  // bins of 2 s
    o.add(1, 7);               // half of bin 0, bins 1 and 2 whole, half of bin 3
    o.add(2, 4);               // bin 1 whole
    o.add(9.5, 20);            // past the end: the last quarter of bin 4
    o.add(5, 5);               // no time at all
    const std::vector<double> m = o.means();
    const double want[] = {0.5, 2, 1, 0.5, 0.25};
    ASSERT_EQ(m.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(m[i], want[i]) << "bin " << i;
}

// The chart's bins: constant in number, every octet kept as the bins widen.
TEST(Activity, BinsWidenAndKeepEveryOctet) {
    analysis::Activity a;
    a.add_user(0.5, Side::kDte, 10);
    a.add_user(1.5, Side::kDce, 20);
    EXPECT_DOUBLE_EQ(a.bin_s, 1);
    a.add_user(5000, Side::kDte, 7);  // past 2048 one-second bins: twice, to four seconds
    EXPECT_DOUBLE_EQ(a.bin_s, 4);
    ASSERT_LE(a.user_octets.size(), analysis::Activity::kMaxBins);
    EXPECT_EQ(a.user_octets[0][Side::kDte], 10u);
    EXPECT_EQ(a.user_octets[0][Side::kDce], 20u);
    EXPECT_EQ(a.user_octets[1250][Side::kDte], 7u);
    EXPECT_EQ(a.line_octets.size(), a.user_octets.size());
}

// A ladder sums each side's data between two other steps, however the sides interleave, and
// keeps the steps that end a call when it has no room for more.
TEST(Ladder, BurstsAndTheCap) {
    using analysis::StepKind;
    analysis::When at;
    analysis::Ladder l;
    l.add(StepKind::kSetup, Side::kDte, at);
    l.data(Side::kDte, at, 100);
    l.data(Side::kDce, at, 5);
    l.data(Side::kDte, at, 28);
    l.add(StepKind::kReset, Side::kDce, at);
    l.data(Side::kDte, at, 1);
    ASSERT_EQ(l.steps.size(), 5u);
    EXPECT_EQ(l.steps[1].packets, 2u);
    EXPECT_EQ(l.steps[1].octets, 128u);
    EXPECT_EQ(l.steps[2].side, Side::kDce);
    EXPECT_EQ(l.steps[4].octets, 1u);

    for (unsigned i = 0; i < 100; ++i)
        l.add(StepKind::kInterrupt, kBothSides[i % 2], at);
    l.add(StepKind::kClear, Side::kDce, at);
    l.add(StepKind::kConfirmed, Side::kDte, at);
    EXPECT_EQ(l.steps.size(), analysis::Ladder::kMaxSteps + 2);
    EXPECT_EQ(l.dropped, 5u + 100 - analysis::Ladder::kMaxSteps);
    EXPECT_EQ(l.steps.back().kind, StepKind::kConfirmed);
}

// The harness must see what it is there to see: a console error, an uncaught exception, and
// text that stays text.
TEST(Browser, SeesConsoleErrorsAndKeepsEscapedText) {
    const auto chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed";
    Scratch dir;
    const std::string hostile = "<script>document.title='owned'</script><b id=x>&amp;</b>";
    write_file(dir / "quiet.html",
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title></head>"
               "<body><h1 id=\"h\">" +
                   page::escaped(hostile) + "</h1></body></html>");
    write_file(dir / "noisy.html",
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>t</title></head><body>"
               "<script>console.error('boom'); undefined_function();</script></body></html>");

    const PageLoad quiet = load_page(*chromium, dir / "quiet.html");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(quiet.console.empty()) << quiet.console.front();
    EXPECT_NE(quiet.dom.find("<title>t</title>"), std::string::npos) << quiet.dom;
    // The DOM serialises the heading's text with only & < > as references.
    EXPECT_NE(quiet.dom.find("<h1 id=\"h\">&lt;script&gt;document.title='owned'&lt;/script&gt;"
                             "&lt;b id=x&gt;&amp;amp;&lt;/b&gt;</h1>"),
              std::string::npos)
        << quiet.dom;
    EXPECT_EQ(quiet.dom.find("<b id"), std::string::npos);

    const PageLoad noisy = load_page(*chromium, dir / "noisy.html");
    ASSERT_EQ(noisy.console.size(), 2u) << noisy.err;
    EXPECT_NE(noisy.console[0].find("boom"), std::string::npos);
    EXPECT_NE(noisy.console[1].find("undefined_function"), std::string::npos);
}

}  // namespace
