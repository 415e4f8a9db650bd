// The recorder's clock: tick counts to "HH:MM:SS.T" and to microseconds, and times to ticks.
#include "trace/timestamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string stamp(uint32_t ticks) {
    unsigned char text[14];
    std::memset(text, 0x7E, sizeof text);
    GetTimeStampString(ticks, text);
    EXPECT_EQ(text[10], 0) << ticks;
    EXPECT_EQ(text[11], 0) << ticks;
    EXPECT_EQ(text[12], 0x7E) << "wrote past its twelve octets";
    return reinterpret_cast<const char*>(text);
}

TEST(TimeStamp, Table) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "00:00:00.0"},       {1, "00:00:00.0"},           {2, "00:00:00.1"},
        {18, "00:00:00.9"},      {19, "00:00:01.0"},          {1092, "00:00:59.9"},
        {1093, "00:01:00.0"},    {18206, "00:16:40.0"},       {65541, "00:59:59.9"},
        {65542, "01:00:00.0"},   {1573039, "00:00:02.2"},     {4294967, "17:31:49.4"},
        {4294968, "00:00:00.0"}, {4294967295u, "17:31:49.3"}, {10000, "00:09:09.2"},
        {400000, "06:06:10.7"},
    };
    for (const auto& [ticks, text] : cases)
        EXPECT_EQ(stamp(ticks), text) << ticks;
}

// The recorder's clock counted seconds into minutes and hours one at a time; the listing
// must agree with that counting for every tick count, wrapped products included.
std::string counted(uint32_t ticks) {
    uint32_t seconds = ticks * 1000u / 18206u;
    const uint32_t tenths = (ticks * 10000u - seconds * 182060u) / 18206u;
    uint32_t minutes = 0, hours = 0;
    while (seconds >= 60) {
        seconds -= 60;
        if (++minutes >= 60) {
            minutes -= 60;
            if (++hours > 23) hours = 0;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%u", hours, minutes, seconds, tenths);
    return text;
}

TEST(TimeStamp, AgreesWithCountingAcrossTheWholeRange) {
    for (uint64_t t = 0; t <= 0xFFFFFFFFu; t += 65521) {
        const auto ticks = static_cast<uint32_t>(t);
        ASSERT_EQ(stamp(ticks), counted(ticks)) << ticks;
    }
    for (uint32_t ticks = 1572900; ticks < 1573100; ++ticks) {
        ASSERT_EQ(stamp(ticks), counted(ticks)) << ticks;  // around midnight
    }
}

// The analysis keeps a time of day as tenths from midnight worked out without the text: they
// must be the text's own, wrapped products and the hours after 23 included.
TEST(TimeStamp, TenthsOfDayAreTheTextsTenths) {
    const auto of_text = [](const std::string& t) {
        const auto two = [&](size_t at) { return (t[at] - '0') * 10u + (t[at + 1] - '0'); };
        return ((two(0) * 60 + two(3)) * 60 + two(6)) * 10 + (t[9] - '0');
    };
    const auto agree = [&](uint64_t from, uint64_t to, uint64_t step) {
        for (uint64_t t = from; t <= to; t += step) {
            const auto ticks = static_cast<uint32_t>(t);
            ASSERT_EQ(trace::tenths_of_day(ticks), of_text(stamp(ticks))) << ticks;
        }
    };
    agree(0, 1573100, 1);                // the first day, tick by tick, and past midnight
    agree(429400, 429600, 1);            // ticks * 10000 wraps
    agree(4294900, 4295100, 1);          // ticks * 1000 wraps
    agree(0xFFFFFF00u, 0xFFFFFFFFu, 1);  // the last tick counts
    agree(0, 0xFFFFFFFFu, 65521);        // the whole range
}

TEST(TimeStamp, FieldsWithSeparators) {
    unsigned char field[3];
    const std::tuple<uint8_t, uint8_t, const char*> cases[] = {
        {0, 0, "00:"}, {7, 0, "07:"}, {10, 2, "10."}, {99, 2, "99."}, {5, 1, "05"},
    };
    for (const auto& [value, flag, text] : cases) {
        HexToString(field, value, flag);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field), flag == 1 ? 2 : 3), text);
        if (flag == 1) {
            EXPECT_EQ(field[2], 0);
        }
    }
}

// Every tenth of the day: the tick count found for its text shows that text, is the first
// that does, and its microseconds fall inside that tenth.
TEST(Clock, TicksForEveryTenthOfTheDayRoundTrip) {
    for (uint32_t tenth = 0; tenth < 864000; ++tenth) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%u", tenth / 36000, tenth / 600 % 60,
                      tenth / 10 % 60, tenth % 10);
        uint32_t ticks = 0;
        ASSERT_EQ(trace::ticks_for_time(text, ticks), trace::TimeError::none) << text;
        ASSERT_EQ(stamp(ticks), text);
        if (ticks > 0) {
            ASSERT_NE(stamp(ticks - 1), text);
        }
        ASSERT_EQ(trace::time_of_day_us(ticks) / 100000, tenth) << text;
    }
}

TEST(Clock, BadTimeTexts) {
    using trace::TimeError;
    const std::pair<const char*, TimeError> cases[] = {
        {"", TimeError::shape},           {"1:00:00.0", TimeError::shape},
        {"01:00:00", TimeError::shape},   {"01-00-00.0", TimeError::shape},
        {"01:0x:00.0", TimeError::shape}, {"01:00:00.00", TimeError::shape},
        {"24:00:00.0", TimeError::range}, {"00:60:00.0", TimeError::range},
        {"00:00:60.0", TimeError::range},
    };
    for (const auto& [text, error] : cases) {
        uint32_t ticks = 7;
        EXPECT_EQ(trace::ticks_for_time(text, ticks), error) << text;
        EXPECT_EQ(ticks, 7u) << "left alone on failure: " << text;
    }
}

// Past 2^32 / 1000 ticks the clock's 32-bit product wraps; the microseconds wrap with it, so a
// capture's time stays inside the tenth the listing shows.
TEST(Clock, MicrosecondsFollowTheWrappedListingClock) {
    for (uint32_t ticks : {0u, 1u, 18206u, 1572999u, 4294967u, 4294968u, 4294967295u}) {
        const std::string text = stamp(ticks);
        const uint64_t us = trace::time_of_day_us(ticks);
        ASSERT_LT(us, 86400ull * 1000000);
        const uint64_t tenth = us / 100000;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02u:%02u:%02u.%u",
                      static_cast<unsigned>(tenth / 36000), static_cast<unsigned>(tenth / 600 % 60),
                      static_cast<unsigned>(tenth / 10 % 60), static_cast<unsigned>(tenth % 10));
        EXPECT_EQ(text, expected) << ticks;
    }
}

}  // namespace
