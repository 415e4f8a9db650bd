// The tool kit's pieces that every tool's messages and input checks rest on.
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

TEST(Escape, ShowsWhatCouldActOnATerminalAsHex) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, even \\ and 'quotes'", "plain text, even \\ and 'quotes'"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"cr\rlf\ntab\t", "cr\\x0Dlf\\x0Atab\\x09"},
        {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"del\x7F", "del\\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                             // C1 CSI, in UTF-8
        {"\xC2\xA0", "\xC2\xA0"},                      // the first character past C1
        {"half \xC3", "half \\xC3"},                   // cut short at the end
        {"\xC3(", "\\xC3("},                           // a lead octet without its tail
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(toolkit::escape(in), out) << in;
}

TEST(Clip, CutsLongFieldsOnCharacterBoundaries) {
    EXPECT_EQ(toolkit::clip("short"), "short");
    EXPECT_EQ(toolkit::clip(std::string(60, 'x')), std::string(60, 'x'));
    EXPECT_EQ(toolkit::clip(std::string(61, 'x')), std::string(60, 'x') + "...");
    EXPECT_EQ(toolkit::clip(std::string(320000, 'x')), std::string(60, 'x') + "...");
    std::string accents;
    for (int i = 0; i < 70; ++i)
        accents += "\xC3\xA9";
    EXPECT_EQ(toolkit::clip(accents, 3), "\xC3\xA9\xC3\xA9\xC3\xA9...");
}

// Option values: digits only, the bounds inclusive, and no wrap-around near the top of 64 bits.
TEST(ParseNumber, TakesDecimalDigitsWithinTheBounds) {
    struct Case {
        const char* text;
        uint64_t min, max;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"7", 1, 127, true, 7},
        {"127", 1, 127, true, 127},
        {"128", 1, 127, false, 0},
        {"0", 1, 127, false, 0},
        {"007", 1, 127, true, 7},
        {"", 0, 127, false, 0},
        {"+3", 1, 127, false, 0},
        {"-3", 1, 127, false, 0},
        {" 3", 1, 127, false, 0},
        {"0x10", 0, 127, false, 0},
        {"18446744073709551615", 0, UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, false, 0},
        {"99999999999999999999999", 0, UINT64_MAX, false, 0},
        {"1000000000000", 1, 1000000000000ull, true, 1000000000000ull},
        {"1000000000001", 1, 1000000000000ull, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 12345;
        EXPECT_EQ(toolkit::parse_number(c.text, c.min, c.max, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(Sniff, NamesWhatAnInputIs) {
    using toolkit::Sniffed;
    const std::pair<std::string, Sniffed> cases[] = {
        {std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8), Sniffed::pcap},
        {std::string("\xA1\xB2\xC3\xD4\x00\x02\x00\x04", 8), Sniffed::pcap},
        {std::string("\x4D\x3C\xB2\xA1\x02\x00\x04\x00", 8), Sniffed::pcap},  // nanoseconds
        {std::string("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00\x4D\x3C\x2B\x1A", 12), Sniffed::pcapng},
        {std::string("\xD4\xC3\xB2\xA1\x05\x00", 6), Sniffed::unknown},  // a trace's title
        {"title \"Line 2\"\nsnd 00:00:00.0 : 01 3F\n", Sniffed::trace_text},
        {"  # a comment\n", Sniffed::trace_text},
        {"TITLE \"x\"\n", Sniffed::trace_text},
        {std::string("\x05title\x01\x00\x10\x27\x00\x00\x02\x00\x01\x3F", 16), Sniffed::unknown},
        {std::string("#abc\x01\x00", 6), Sniffed::unknown},  // a title of 35 octets, then records
        {"\xEF\xBB\xBFtitle \"x\"\n", Sniffed::utf8_bom},
        {"\xFF\xFEt\0i\0", Sniffed::utf16},
        {std::string("t\0i\0t\0l\0", 8), Sniffed::utf16},
        {std::string("\0t\0i\0t\0l", 8), Sniffed::utf16},
        {"", Sniffed::unknown},
    };
    for (const auto& [in, kind] : cases) {
        EXPECT_EQ(toolkit::sniff(reinterpret_cast<const unsigned char*>(in.data()), in.size()),
                  kind)
            << toolkit::escape(in);
    }
}

TEST(Guarded, RunningOutOfMemoryIsOneLineAndStatus2) {
    toolkit::set_program("tool", "1");
    testing::internal::CaptureStderr();
    const int status = toolkit::guarded([]() -> int { throw std::bad_alloc(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: out of memory\n");
    EXPECT_EQ(status, toolkit::kExitIo);
    EXPECT_EQ(toolkit::guarded([] { return 7; }), 7);
}

}  // namespace
