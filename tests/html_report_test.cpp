// lnkstat's HTML report in a real browser (headless chromium), as a reader without scripts sees
// it: it loads with no console message, draws one bar per call of the JSON report, shows the
// JSON report's counts in its cards, reaches for nothing outside the file, keeps a hostile title
// and file name as text, groups a crowded timeline, and shows an XOT capture by its
// connections. The page with its script is driven by tests/browser/page_test.mjs. A screenshot
// of each report is left in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bench/tracegen.h"
#include "bench/xotcap.h"
#include "browser.h"
#include "files.h"
#include "json_flat.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The text of the element with data-card="key".
std::string card(const std::string& dom, const std::string& key) {
    const std::string open = "data-card=\"" + key + "\">";
    const size_t at = dom.find(open);
    if (at == std::string::npos) return "(no card " + key + ")";
    const size_t from = at + open.size();
    return dom.substr(from, dom.find('<', from) - from);
}

// Counts as the page prints them: digits in groups of three, a narrow no-break space between.
std::string grouped(const std::string& digits) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202F";
        out += digits[i];
    }
    return out;
}

// A JSON report's values by path ("calls.#", "lapb.rej.dte"), kept apart from its text.
struct Json {
    std::map<std::string, std::string> values;
    std::string operator[](const std::string& path) const {
        const auto it = values.find(path);
        return it == values.end() ? "(none)" : it->second;
    }
};

std::string sum(const Json& j, const std::string& path) {
    return std::to_string(std::stoull(j[path + ".dte"]) + std::stoull(j[path + ".dce"]));
}

// Whatever would make the browser fetch something or leave the file: in the markup (text is
// escaped, so every "<" left is a tag), a source, an element that loads one, or a link with a
// scheme; in the style, a URL or an import.
std::vector<std::string> external_references(const std::string& html) {
    static const std::regex tag("<[^>]*>");
    static const std::regex fetch(
        R"(^<(?:link|img|iframe|object|embed|audio|video|source|base)\b)"
        R"(|\s(?:src|srcset|action|background|poster)\s*=)"
        R"(|\s(?:href|xlink:href)\s*=\s*["']?\s*(?:[a-z][a-z0-9+.-]*:|//))",
        std::regex::icase);
    static const std::regex style(R"(url\(\s*["']?\s*(?!#)|@import)", std::regex::icase);
    std::vector<std::string> found;
    for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it)
        if (std::regex_search(it->str(), fetch)) found.push_back(it->str());
    for (std::sregex_iterator it(html.begin(), html.end(), style), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

TEST(ExternalReferences, FoundInMarkupAndStyleOnly) {
    const struct {
        const char* html;
        bool external;
    } cases[] = {
        {"<img alt=\"\" src=x>", true},
        {"<a href=\"https://example.org/\">", true},
        {"<a href='//example.org/x'>", true},
        {"<link rel=\"stylesheet\" href=\"a.css\">", true},
        {"<script src=\"a.js\"></script>", true},
        {"<style>body{background:url( 'http://x/a.png')}</style>", true},
        {"<style>@import \"a.css\";</style>", true},
        {"<a href=\"#call-1\">", false},
        {"<a href=\"day.json\">day.json</a>", false},
        {"<h1>&lt;img src=x onerror=alert(1)&gt;</h1>", false},
        {"<rect style=\"fill:url(#hatch)\"/>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!external_references(c.html).empty(), c.external) << c.html;
}

class HtmlReport : public ::testing::Test {
   protected:
    void SetUp() override {
        chromium_ = find_chromium();
        if (!chromium_) GTEST_SKIP() << "chromium is not installed";
    }

    // lnkstat's JSON and HTML reports of trace, the page as a browser without scripts shows
    // it (load), and the page with its script (live).
    struct Reports {
        Json json;
        std::string html;
        PageLoad load, live;
    };

    // Headless chromium draws nothing with scripts disabled, so the copy does what a browser
    // without scripts does: it runs no script, and reads what is inside <noscript> as markup.
    static std::string without_scripts(std::string html) {
        for (size_t at; (at = html.find("<script")) != std::string::npos;)
            html.erase(at, html.find("</script>", at) + 9 - at);
        for (const std::string tag : {"<noscript>", "</noscript>"})
            for (size_t at; (at = html.find(tag)) != std::string::npos;)
                html.erase(at, tag.size());
        return html;
    }
    Reports report(const fs::path& trace, const std::string& shot_name,
                   const std::vector<std::string>& extra = {}) {
        Reports r;
        std::vector<std::string> args{"--format", "json", trace.filename().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome json = run_in(trace.parent_path(), LNKSTAT_BIN, args);
        EXPECT_EQ(json.status, 0) << json.err;
        r.json.values = JsonFlat(json.out).values();
        args[1] = "html";
        args.insert(args.end(), {"-o", "report.html"});
        const Outcome html = run_in(trace.parent_path(), LNKSTAT_BIN, args);
        EXPECT_EQ(html.status, 0) << html.err;
        const fs::path page = trace.parent_path() / "report.html";
        r.html = read_file(page);
        r.live = load_page(*chromium_, page);
        EXPECT_EQ(r.live.status, 0) << r.live.err;
        const fs::path plain = trace.parent_path() / "plain.html";
        write_file(plain, without_scripts(r.html));
        r.load = load_page(*chromium_, plain);
        EXPECT_EQ(r.load.status, 0) << r.load.err;
        // Screenshots to look at: the page as it opens without scripts, and with its first call
        // opened.
        std::string opened = without_scripts(r.html);
        if (const size_t at = opened.find("<details class=\"call "); at != std::string::npos)
            opened.insert(at + 8, " open");
        write_file(trace.parent_path() / "opened.html", opened);
        fs::create_directories(PAGE_SHOTS_DIR);
        for (const auto& [suffix, file] :
             {std::pair<const char*, const char*>{"-noscript", "plain.html"},
              {"-noscript-call", "opened.html"}}) {
            const fs::path png = fs::path(PAGE_SHOTS_DIR) / (shot_name + suffix + ".png");
            fs::remove(png);
            LoadOptions how;
            how.screenshot = png;
            if (*suffix != '\0') how.height = 2400;
            load_page(*chromium_, trace.parent_path() / file, how);
            EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n") << png;
        }
        return r;
    }

    // The checks every report must pass, against the figures of its JSON report.
    void expect_sound(const Reports& r) {
        expect_sound_page(r);
        EXPECT_EQ(card(r.load.dom, "records"), grouped(r.json["trace.records"]));
        EXPECT_EQ(card(r.load.dom, "rej"), grouped(sum(r.json, "lapb.rej")));
        const std::string busy = sum(r.json, "lapb.busy_periods");
        EXPECT_EQ(card(r.load.dom, "rnr"), grouped(busy) + (busy == "1" ? " period" : " periods"));
        EXPECT_EQ(card(r.load.dom, "invalid_nr"), grouped(sum(r.json, "lapb.invalid_nr")));
        EXPECT_EQ(card(r.load.dom, "unanswered_polls"),
                  grouped(sum(r.json, "lapb.unanswered_polls")));
        EXPECT_EQ(card(r.load.dom, "window_full"), grouped(sum(r.json, "lapb.window_full")));
        EXPECT_EQ(card(r.load.dom, "diagnostics"), grouped(r.json["packets.diagnostics"]));
        EXPECT_EQ(card(r.load.dom, "collisions"), grouped(r.json["packets.collisions"]));
        EXPECT_EQ(card(r.load.dom, "frmr"), grouped(r.json["lapb.frmr"]));
        EXPECT_EQ(card(r.load.dom, "retransmissions"),
                  grouped(sum(r.json, "lapb.retransmissions")));
        EXPECT_EQ(card(r.load.dom, "sequence_errors"),
                  grouped(sum(r.json, "lapb.sequence_errors")));
        EXPECT_EQ(card(r.load.dom, "link"),
                  grouped(r.json["lapb.link_ups"]) + " / " + grouped(r.json["lapb.link_downs"]));
    }

    // What a trace's report and a capture's share: no console message, nothing external, a
    // bar and a row (with its detail) per call of the JSON report, and its count of calls.
    void expect_sound_page(const Reports& r) {
        EXPECT_TRUE(r.load.console.empty()) << r.load.console.front();
        EXPECT_TRUE(r.live.console.empty()) << r.live.console.front();
        EXPECT_EQ(external_references(r.html), std::vector<std::string>{});
        EXPECT_EQ(external_references(r.load.dom), std::vector<std::string>{});
        EXPECT_EQ(external_references(r.live.dom), std::vector<std::string>{});
        const std::string calls = r.json["calls.#"];
        EXPECT_EQ(count_of(r.load.dom, "<rect class=\"call "), std::stoul(calls));
        EXPECT_EQ(count_of(r.load.dom, "<details class=\"call "), std::stoul(calls));
        EXPECT_EQ(card(r.load.dom, "calls"), grouped(calls));
    }

    std::optional<std::string> chromium_;
};

TEST_F(HtmlReport, Sample) {
    Scratch dir;
    make_trace(dir / "sample.trc", read_file(SAMPLE_TEXT));
    const Reports r = report(dir / "sample.trc", "sample", {"--bps", "9600"});
    expect_sound(r);
    ASSERT_NE(r.json["calls.#"], "0");
    // Each call's ladder: set-up first, and the data summed into bursts.
    EXPECT_NE(r.load.dom.find(">CALL REQUEST<"), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.load.dom, std::regex(">[0-9]+ DATA, [0-9\u202F]+ octets<")));
    // With --bps the line-use chart joins the octets chart.
    EXPECT_NE(r.load.dom.find(">Line use<"), std::string::npos);
    EXPECT_LT(r.html.size(), 200u * 1024);

    // The page's data is there once, as base64 only.
    EXPECT_EQ(count_of(r.html, "id=\"lnk-data\""), 1u);
    const size_t data = r.html.find("id=\"lnk-data\">") + 15;
    const std::string b64 = r.html.substr(data, r.html.find('<', data) - data);
    EXPECT_EQ(
        b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    // Without scripts an opened call shows its detail (look at the screenshot), with only the
    // figures that are not zero: the sample's calls have no interrupts.
    EXPECT_NE(r.load.dom.find("<th>Data packets</th>"), std::string::npos);
    EXPECT_EQ(r.load.dom.find("<th>Interrupts</th>"), std::string::npos);
}

TEST_F(HtmlReport, GeneratedTrace) {
    Scratch dir;
    tracegen::Totals totals;
    const std::vector<unsigned char> trace = tracegen::make_trace(400 * 1024, 7, &totals);
    write_file(dir / "generated.trc", std::string(trace.begin(), trace.end()));
    const Reports r = report(dir / "generated.trc", "generated");
    expect_sound(r);
    EXPECT_GT(std::stoul(r.json["calls.#"]), 10u);
    EXPECT_EQ(r.json["trace.records"], std::to_string(totals.records));
}

// A title, a file name and call user data full of HTML metacharacters stay text: no element,
// no script, no attribute comes from the trace.
TEST_F(HtmlReport, MetacharactersStayText) {
    Scratch dir;
    const std::string name = "a<b>&'\".trc";
    make_trace(
        dir / name,
        "title \"<script>document.title='owned'</script><img src=x onerror=alert(1)>&amp;\"\n"
        "snd 08:00:00.0 : 01 3F\n"
        "rcv 08:00:00.1 : 01 73\n"
        // A call whose user data is "<i>x</i>".
        "snd 08:00:01.0 : 01 00 10 01 0B 00 00 3C 69 3E 78 3C 2F 69 3E\n"
        "rcv 08:00:02.0 : 03 22 10 01 0F\n");
    const Reports r = report(dir / name, "metacharacters");
    expect_sound(r);
    EXPECT_EQ(count_of(r.live.dom, "<script"), 2u);  // the page's data and its script
    for (const std::string& dom : {r.load.dom, r.live.dom}) {
        EXPECT_EQ(count_of(dom, "<img"), 0u);
        EXPECT_EQ(count_of(dom, "<i>"), 0u);
        EXPECT_EQ(dom.find("<title>owned"), std::string::npos);
    }
    EXPECT_NE(r.load.dom.find("<h1>&lt;script&gt;document.title='owned'&lt;/script&gt;&lt;img "
                              "src=x onerror=alert(1)&gt;&amp;amp;</h1>"),
              std::string::npos);
    EXPECT_NE(r.load.dom.find("a&lt;b&gt;&amp;'\".trc"), std::string::npos);
}

// Thousands of calls on hundreds of channels: the timeline groups channels into bands and
// draws occupancy instead of bars, and the table lists the first calls and points to the JSON.
TEST_F(HtmlReport, CrowdedTraceGroups) {
    constexpr unsigned kCalls = 3200, kChannels = 260;
    std::string text = "title \"crowded\"\nsnd 08:00:00.0 : 01 3F\nrcv 08:00:00.1 : 01 73\n";
    unsigned vs[2] = {0, 0};
    unsigned ticks = 8 * 3600 * 18206 / 1000 + 10;
    const auto iframe = [&](unsigned side, const std::string& packet) {
        char head[80];
        std::snprintf(head, sizeof head, "%s ticks=%u : %s %02X ", side == 0 ? "snd" : "rcv",
                      ticks += 2, side == 0 ? "01" : "03", vs[1 - side] << 5 | vs[side] << 1);
        vs[side] = (vs[side] + 1) % 8;
        text += head + packet + "\n";
    };
    for (unsigned i = 0; i < kCalls; ++i) {
        const unsigned lcn = 1 + i % kChannels;
        char gl[8];
        std::snprintf(gl, sizeof gl, "%02X %02X", 0x10 | lcn >> 8, lcn & 0xFF);
        iframe(0, std::string(gl) + " 0B 00 00");
        iframe(1, std::string(gl) + " 0F");
        if (i + kChannels < kCalls) {  // the last round of calls stays open
            iframe(1, std::string(gl) + " 13 05 00");
            iframe(0, std::string(gl) + " 17");
        }
    }
    Scratch dir;
    make_trace(dir / "crowded.trc", text);
    const Reports r = report(dir / "crowded.trc", "crowded");
    EXPECT_TRUE(r.load.console.empty()) << r.load.console.front();
    EXPECT_EQ(r.json["calls.#"], std::to_string(kCalls));
    EXPECT_EQ(card(r.load.dom, "calls"), grouped(std::to_string(kCalls)));
    EXPECT_EQ(count_of(r.load.dom, "<rect class=\"call "), 0u);
    EXPECT_GT(count_of(r.load.dom, "<path class=\"occ\""), 0u);
    EXPECT_LE(count_of(r.load.dom, "<path class=\"occ\""), 64u);
    EXPECT_NE(r.load.dom.find(">LCN 1\u2013"), std::string::npos);
    EXPECT_EQ(count_of(r.load.dom, "<details class=\"call "), 200u);
    EXPECT_NE(
        r.load.dom.find(grouped(std::to_string(kCalls - 200)) + " more are in the JSON report"),
        std::string::npos);
    EXPECT_NE(r.load.dom.find("<a href=\"report.json\">"), std::string::npos);
}

// More link events than the analysis keeps in its list: the link lane and the REJ row are
// drawn from its time bins and reach the end of the trace, with no note that they stop.
TEST_F(HtmlReport, LinkLaneCoversALongTrace) {
    constexpr unsigned kCycles = 4000;  // three link events each: up, REJ, down
    std::string text = "title \"flapping\"\n";
    unsigned ticks = 8 * 3600 * 18206 / 1000;
    for (unsigned i = 0; i < kCycles; ++i)
        for (const char* frame : {"snd %u : 01 3F", "rcv %u : 01 73", "rcv %u : 03 09",
                                  "snd %u : 01 53", "rcv %u : 01 73"}) {
            char line[40];
            std::snprintf(line, sizeof line, frame, ticks += 9);
            text += std::string(line).replace(4, 0, "ticks=") + "\n";
        }
    text += "snd ticks=" + std::to_string(ticks + 9) + " : 01 3F\n";  // up to the end
    text += "rcv ticks=" + std::to_string(ticks + 18) + " : 01 73\n";
    text += "snd ticks=" + std::to_string(ticks + 40) + " : 01 01\n";
    Scratch dir;
    make_trace(dir / "flapping.trc", text);
    const Reports r = report(dir / "flapping.trc", "flapping");
    expect_sound(r);
    ASSERT_EQ(r.json["lapb.link_ups"], std::to_string(kCycles + 1));
    ASSERT_GT(std::stoul(r.json["link_events_total"]), 10000u);
    // Every event is in the JSON report, however many.
    ASSERT_EQ(r.json["link_events.#"], r.json["link_events_total"]);
    // The right end of each class's columns: "M x y v-h h w v h z", one after another.
    const auto right_end = [&](const std::string& cls) {
        const std::string open = "<path class=\"" + cls + "\" d=\"";
        const size_t at = r.load.dom.find(open);
        if (at == std::string::npos) return 0.0;
        const size_t from = at + open.size();
        const std::string d = r.load.dom.substr(from, r.load.dom.find('"', from) - from);
        static const std::regex column(R"(M([0-9.]+) [0-9.]+v-?[0-9.]+h([0-9.]+))");
        double end = 0;
        for (std::sregex_iterator it(d.begin(), d.end(), column), e; it != e; ++it)
            end = std::max(end, std::stod((*it)[1]) + std::stod((*it)[2]));
        return end;
    };
    const double axis_end = 1200 - 14;  // the timeline's width less its right margin
    EXPECT_NEAR(right_end("l-up"), axis_end, 0.01);
    EXPECT_GT(right_end("l-down"), axis_end - 4);
    EXPECT_GT(right_end("m-rej"), axis_end - 4);
    EXPECT_NE(r.load.dom.find("link up " + grouped(std::to_string(kCycles + 1)) + " times"),
              std::string::npos);
    EXPECT_NE(r.load.dom.find(grouped(std::to_string(kCycles)) + " REJ, at most "),
              std::string::npos);
    EXPECT_EQ(r.load.dom.find("the rest only counted"), std::string::npos);
    // The events table still says it holds only the first events.
    const size_t events = r.load.dom.find("id=\"link-events\"");
    ASSERT_NE(events, std::string::npos);
    EXPECT_NE(r.load.dom.find(grouped(r.json["link_events_total"]), events), std::string::npos);
}

// An XOT capture: sides named initiator and responder, a row per connection with both ends,
// the capture's cards and no LAPB ones, a bar per call in its connection's lane (one closed
// under its call), and a filter button for every kind of packet event, the stream faults too.
TEST_F(HtmlReport, XotCapture) {
    using namespace xotcap;
    std::vector<Capture> conns(5);
    for (size_t i = 0; i < conns.size(); ++i) {
        conns[i].port_a = static_cast<uint16_t>(40001 + i);
        conns[i].handshake();
    }
    const Bytes call = framed("10 01 0B 44 12 34 56 78 00 01 00 00 00");
    // 1: a whole call, cleared by the initiator.
    for (const auto& [a, p] :
         std::vector<std::pair<bool, Bytes>>{{true, call},
                                             {false, framed("10 01 0F")},
                                             {true, framed("10 01 00 48 49 4A")},
                                             {false, framed("10 01 00 4F 4B")},
                                             {true, framed("10 01 13 00 00")},
                                             {false, framed("10 01 17")}})
        conns[0].send(a, p);
    // 2: a call the TCP close ends.
    conns[1].send(true, call);
    conns[1].send(false, framed("10 01 0F"));
    // 3: the responder calls, and clears with cause 05, after a reset.
    conns[2].send(false, call);
    conns[2].send(true, framed("10 01 0F"));
    conns[2].send(false, framed("10 01 1B 05 00"));
    conns[2].send(true, framed("10 01 1F"));
    conns[2].send(false, framed("10 01 13 05 2A"));
    conns[2].send(true, framed("10 01 17"));
    // 4: a call, then an XOT header of version 1 from the responder, and a restart.
    conns[3].send(true, call);
    conns[3].send(true, framed("10 00 FB 07 00"));
    conns[3].send(false, framed("10 01 0F", 1));
    // 5: a PVC set-up, and a gap in the initiator's stream the capture never fills.
    conns[4].send(true, framed("10 01 F5 00 00 00 00 01 00 01 02 02 07 07"));
    conns[4].segment(true, conns[4].sent(true) + 10, framed("10 01 00 41"));
    for (size_t i = 0; i < 3; ++i)
        conns[i].close();
    std::vector<const Capture*> in_turn;
    for (const Capture& c : conns)
        in_turn.push_back(&c);
    const Bytes file = Capture::file_of(in_turn);
    Scratch dir;
    write_file(dir / "xot.pcap", std::string(file.begin(), file.end()));
    const Reports r = report(dir / "xot.pcap", "xot");
    expect_sound_page(r);
    ASSERT_EQ(r.json["calls.#"], "4");
    EXPECT_EQ(card(r.load.dom, "records"), grouped(r.json["trace.records"]));
    EXPECT_EQ(card(r.load.dom, "connections"), r.json["connections.#"]);
    EXPECT_EQ(card(r.load.dom, "resets"), r.json["packets.resets"]);
    EXPECT_EQ(card(r.load.dom, "restarts"), r.json["packets.restarts"]);
    for (const char* lapb : {"link", "rej", "rnr", "frmr", "retransmissions", "sequence_errors"})
        EXPECT_EQ(card(r.load.dom, lapb), std::string("(no card ") + lapb + ")");
    // (A cause's name may still say "DTE originated".)
    for (const char* trace_only : {"DTE is the", "DTE data", ">DTE<", "DTE octets"})
        EXPECT_EQ(r.load.dom.find(trace_only), std::string::npos) << trace_only;
    EXPECT_EQ(r.load.dom.find(">Link<"), std::string::npos);
    EXPECT_EQ(r.load.dom.find("id=\"link-events\""), std::string::npos);
    EXPECT_NE(r.load.dom.find(">Initiator data<"), std::string::npos);
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(r.load.dom.find("<td>192.0.2.1:4000" + std::to_string(i) +
                                  "</td><td>192.0.2.2:1998</td>"),
                  std::string::npos)
            << i;
    EXPECT_NE(r.load.dom.find(">Conn 3<"), std::string::npos);
    EXPECT_EQ(count_of(r.load.dom, "<rect class=\"call o-closed\""), 1u);
    EXPECT_NE(r.load.dom.find("</i>connection closed</li>"), std::string::npos);
    // One filter button per kind of packet event in the JSON report, besides "all".
    std::set<std::string> kinds;
    for (size_t i = 0; i < std::stoul(r.json["packet_events.#"]); ++i) {
        const std::string quoted = r.json["packet_events." + std::to_string(i) + ".event"];
        kinds.insert(quoted.substr(1, quoted.size() - 2));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"restart", "pvc_setup", "bad_xot_version", "stream_gap",
                                            "reset"}));
    const size_t from = r.load.dom.find("<section id=\"packet-events\"");
    const std::string events = r.load.dom.substr(from, r.load.dom.find("</section>", from) - from);
    EXPECT_EQ(count_of(events, "type=\"radio\""), kinds.size() + 1);
    for (const char* name : {"restart", "reset", "PVC set-up", "bad XOT version", "TCP stream gap"})
        EXPECT_NE(events.find(std::string("> ") + name + " (1)</label>"), std::string::npos)
            << name;
    EXPECT_NE(events.find("version 1; "), std::string::npos);
    EXPECT_NE(events.find("10 octets missing"), std::string::npos);
}

}  // namespace
