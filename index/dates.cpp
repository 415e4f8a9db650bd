/*
 * Turns dates in text into days since 1970-01-01, and days and instants back into text. Dates read
 * from text pass through date_at, which finds the digits, and days_of, which decides whether they
 * name a real day; parse_date and date_in_name differ in what may stand around them. Instants are
 * split with floor_div, so the time of day is not negative even before 1970.
 */
#include "index/dates.h"

#include <chrono>
#include <cstdio>

#include "trace/names.h"

namespace lnkindex {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

unsigned number(std::string_view s) {
    unsigned n = 0;
    for (const char c : s)
        n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
}

bool all_digits(std::string_view s) {
    for (const char c : s)
        if (!digit(c)) return false;
    return !s.empty();
}

// A date at the start of s, in either form, and its length.
std::optional<int64_t> date_at(std::string_view s, size_t& length) {
    if (s.size() >= 10 && all_digits(s.substr(0, 4)) && s[4] == '-' && all_digits(s.substr(5, 2)) &&
        s[7] == '-' && all_digits(s.substr(8, 2))) {
        length = 10;
        return days_of(static_cast<int>(number(s.substr(0, 4))), number(s.substr(5, 2)),
                       number(s.substr(8, 2)));
    }
    if (s.size() >= 8 && all_digits(s.substr(0, 8))) {
        length = 8;
        return days_of(static_cast<int>(number(s.substr(0, 4))), number(s.substr(4, 2)),
                       number(s.substr(6, 2)));
    }
    return std::nullopt;
}

// Division in C++ cuts towards zero: -1 / 1000 is 0, while this gives -1. With a positive b, the
// remainder a caller works out from it stays within 0 to b - 1.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<int64_t> days_of(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                             std::chrono::day(day)};
    // Without ok(), sys_days would turn 2025-02-29 into 1 March rather than refuse it.
    if (year < 1970 || year > 2099 || !ymd.ok()) return std::nullopt;
    return sys_days(ymd).time_since_epoch().count();
}

std::optional<int64_t> parse_date(std::string_view text) {
    size_t length = 0;
    const std::optional<int64_t> d = date_at(text, length);
    if (!d || length != text.size()) return std::nullopt;
    return d;
}

std::optional<int64_t> date_in_name(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        // Starts only at the first digit of a run, so 14 digits in a row give no date: the first 8
        // are followed by another digit.
        if (!digit(name[i]) || (i > 0 && digit(name[i - 1]))) continue;
        size_t length = 0;
        const std::optional<int64_t> d = date_at(name.substr(i), length);
        if (d && (i + length == name.size() || !digit(name[i + length]))) return d;
    }
    return std::nullopt;
}

std::string date_text(int64_t days) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days(std::chrono::days(days))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::string instant_text(int64_t us) {
    // Rounded before it is split, so that 23:59:59.9996 carries into the next day's 00:00:00.000.
    const int64_t ms = floor_div(us + 500, 1000);
    const int64_t days = floor_div(ms, 86400000);
    const int64_t in_day = ms - days * 86400000;
    char text[40];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%03dZ", date_text(days).c_str(),
                  static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
    return text;
}

std::string mtime_text(int64_t ns) {
    const int64_t s = floor_div(ns, 1000000000);
    const int64_t days = floor_div(s, 86400);
    const int64_t in_day = s - days * 86400;
    char text[48];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%09dZ", date_text(days).c_str(),
                  static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                  static_cast<int>(in_day % 60), static_cast<int>(ns - s * 1000000000));
    return text;
}

constexpr auto kDateSourceNames =
    names::table<DateSource>({"option", "name", "folder", "mtime", "capture"});

const char* date_source_name(DateSource s) {
    return kDateSourceNames[s];
}

int64_t midnight_for_end(int64_t mtime_us, int64_t end_us) {
    // Half a day added before rounding down picks the nearest midnight. A recording that ended 26
    // hours after its midnight, in a file written on the 10th at 02:05, gives 00:05 on the 9th, so
    // the 9th; written at 01:55 it gives 23:55 on the 8th, and still the 9th.
    return floor_div(mtime_us - end_us + kDayUs / 2, kDayUs) * kDayUs;
}

}  // namespace lnkindex
