// Tick counts to "HH:MM:SS.T".
#include "trace/timestamp.h"

#include <gtest/gtest.h>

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

}  // namespace
