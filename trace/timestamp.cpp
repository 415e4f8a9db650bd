// The recorder's clock: ticks to the time-stamp text, to microseconds of the day, and back.
#include "trace/timestamp.h"

void HexToString(unsigned char* buffer, uint8_t value, uint8_t flag) {
    buffer[0] = static_cast<unsigned char>('0' + value / 10 % 10);
    buffer[1] = static_cast<unsigned char>('0' + value % 10);
    buffer[2] = flag == 0 ? ':' : flag == 1 ? '\0' : '.';
}

void GetTimeStampString(uint32_t current_ticks, unsigned char* timer_string) {
    // The arithmetic is 32-bit on purpose: tick counts past 2^32 / 1000 wrap exactly as the
    // recorder's own clock text did, and the listing has to show the same time.
    constexpr uint32_t rate = trace::kTicksPerKilosecond;
    uint32_t seconds = current_ticks * 1000u / rate;
    uint32_t tenth_of_seconds = (current_ticks * 10000u - seconds * (10 * rate)) / rate;

    uint32_t total_minutes = seconds / 60;
    seconds %= 60;
    uint32_t minutes = total_minutes % 60;
    uint32_t hours = total_minutes / 60 % 24;  // the recorder's clock starts again after 23

    unsigned char* p = timer_string;
    HexToString(p, static_cast<uint8_t>(hours), 0);
    p += 3;
    HexToString(p, static_cast<uint8_t>(minutes), 0);
    p += 3;
    HexToString(p, static_cast<uint8_t>(seconds), 2);
    p += 3;
    // The tenths go in as a two-digit field; keep its second digit only.
    HexToString(p, static_cast<uint8_t>(tenth_of_seconds), 1);
    p[0] = p[1];
    p[1] = '\0';
}

namespace trace {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool shows(uint32_t ticks, std::string_view text) {
    unsigned char shown[12] = {};
    GetTimeStampString(ticks, shown);
    return text == reinterpret_cast<const char*>(shown);
}

}  // namespace

uint64_t time_of_day_us(uint32_t ticks) {
    const uint32_t milliticks = ticks * 1000u;
    return static_cast<uint64_t>(milliticks) * 1000000u / kTicksPerKilosecond % kMicrosPerDay;
}

uint32_t tenths_of_day(uint32_t ticks) {
    // The same products as GetTimeStampString, wrapping alike, so the two agree on every count;
    // the tenths are below ten, and the text's hours start again after 23.
    constexpr uint32_t rate = kTicksPerKilosecond;
    const uint32_t seconds = ticks * 1000u / rate;
    const uint32_t tenths = (ticks * 10000u - seconds * (10 * rate)) / rate;
    return seconds % 86400u * 10u + tenths;
}

// A tick is shorter than a tenth, so rounding the start of the tenth up to a whole tick lands
// inside it; the clock text itself has the final word, since its 32-bit arithmetic is what
// the listing will show.
TimeError ticks_for_time(std::string_view text, uint32_t& ticks) {
    bool shape = text.size() == 10 && text[2] == ':' && text[5] == ':' && text[8] == '.';
    for (size_t k : {0, 1, 3, 4, 6, 7, 9})
        shape = shape && is_digit(text[k]);
    if (!shape) return TimeError::shape;

    auto field = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int hours = field(0), minutes = field(3), seconds = field(6), tenths = text[9] - '0';
    if (hours > 23 || minutes > 59 || seconds > 59) return TimeError::range;
    const uint64_t tenths_of_day = ((hours * 60ull + minutes) * 60 + seconds) * 10 + tenths;
    const auto found = static_cast<uint32_t>((tenths_of_day * kTicksPerKilosecond + 9999) / 10000);
    if (!shows(found, text) || (found > 0 && shows(found - 1, text))) return TimeError::no_ticks;
    ticks = found;
    return TimeError::none;
}

}  // namespace trace
