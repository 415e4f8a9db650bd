// The dates and instants of the index. A trace holds only times of day; its date comes from the
// command line, from a date in its file's name or its folder's, or from the file's modification
// time, taken as the end of the recording. Every instant is then UTC, kept as ISO 8601 text
// ("2025-03-03T08:14:09.670Z"), which sorts as it reads and compares with a plain date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lnkindex {

constexpr int64_t kDayUs = 86400LL * 1000000LL;

// Days since 1970-01-01 of a civil date, when it is one; years 1970 to 2099.
std::optional<int64_t> days_of(int year, unsigned month, unsigned day);

// "YYYY-MM-DD" or "YYYYMMDD" as a whole text: days since 1970-01-01.
std::optional<int64_t> parse_date(std::string_view text);

// The first date in a name, as 2025-03-03 or 20250303 with no digit right before or after it.
std::optional<int64_t> date_in_name(std::string_view name);

// "2025-03-03" of days since 1970-01-01.
std::string date_text(int64_t days);

// "2025-03-03T08:14:09.670Z" of microseconds since 1970-01-01 UTC, to the millisecond.
std::string instant_text(int64_t us);

// "2025-03-03T08:14:09.123456789Z" of nanoseconds: a modification time kept exactly.
std::string mtime_text(int64_t ns);

// Where a trace's date came from.
enum class DateSource { kOption, kName, kFolder, kMtime, kCapture };
const char* date_source_name(DateSource s);  // "option", "name", "folder", "mtime", "capture"

// The midnight (microseconds since 1970-01-01 UTC) of the day a recording began, when it ended
// end_us after that midnight and the file was last written at mtime_us: the midnight that puts
// its last record nearest the modification time.
int64_t midnight_for_end(int64_t mtime_us, int64_t end_us);

}  // namespace lnkindex
