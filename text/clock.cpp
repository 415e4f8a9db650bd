// Times of day in a trace text, read and written.
#include "text/clock.h"

#include <algorithm>
#include <cstdio>

#include "text/lexer.h"
#include "trace/timestamp.h"

namespace text {

namespace {

// Ticks in 1000 seconds, so that the 18.206 ticks a second stay a whole number, 18206. As uint64_t
// it makes the products below 64 bits wide.
constexpr uint64_t kTicksPerKilosecond = trace::kTicksPerKilosecond;

std::string listing_time(uint32_t ticks) {
    // HH:MM:SS.T takes 10 characters. The zero fill ends the string after whatever the call
    // writes.
    unsigned char t[12] = {};
    GetTimeStampString(ticks, t);
    return reinterpret_cast<const char*>(t);
}

uint64_t power_of_ten(size_t n) {
    uint64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// The nearest tick to value / 10^decimals seconds.
uint64_t nearest_tick(uint64_t value, size_t decimals) {
    const uint64_t unit = power_of_ten(decimals) * 1000;
    // Adding half the divisor rounds to nearest instead of down: 0.5 s is value 5 with 1 decimal,
    // (5 * 18206 + 5000) / 10000 = 9 ticks.
    return (value * kTicksPerKilosecond + unit / 2) / unit;
}

// Takes the count in 64 bits so that a sum or product too large for a record is seen here, before
// the cast could cut it.
uint32_t checked_ticks(uint64_t ticks, std::string_view word) {
    if (ticks > UINT32_MAX) fail("time " + quoted(word) + " past the largest tick count");
    return static_cast<uint32_t>(ticks);
}

// The digits after the full stop: 1 to 6 of them (0 allowed when may_be_empty).
uint64_t fraction(std::string_view digits, std::string_view word) {
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), is_digit)) {
        fail("bad time " + quoted(word) + " (HH:MM:SS.T, with up to 6 decimals, or +S.T)");
    }
    // Leading zeros vanish here (05 gives 5), so a caller must scale by the number of digits, not
    // by the value.
    uint64_t v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

// The smallest tick count whose listing shows this time (the trace layer's rule).
uint32_t tenth_ticks(std::string_view text) {
    uint32_t ticks = 0;
    if (trace::ticks_for_time(text, ticks) != trace::TimeError::none) {
        fail("no tick count found for time " + std::string(text));
    }
    return ticks;
}

uint32_t absolute(std::string_view word) {
    // The length is tested first; for a shorter word the && chains here and in the loop stop
    // before indexing past its end.
    bool shape = word.size() >= 10 && word[2] == ':' && word[5] == ':' && word[8] == '.';
    for (size_t k : {0, 1, 3, 4, 6, 7})
        shape = shape && is_digit(word[k]);
    if (!shape) fail("bad time " + quoted(word) + " (HH:MM:SS.T)");
    auto field = [&](size_t at) { return (word[at] - '0') * 10 + (word[at + 1] - '0'); };
    const int hours = field(0), minutes = field(3), seconds = field(6);
    if (hours > 23 || minutes > 59 || seconds > 59) {
        fail("time " + std::string(word) + " out of range");
    }
    const std::string_view decimals = word.substr(9);
    // Checked before the one-digit case returns, so that a bad last character gets this message
    // and not a failed tick search.
    const uint64_t frac = fraction(decimals, word);
    const uint64_t second_of_day = (hours * 60ull + minutes) * 60 + seconds;
    // One decimal names a tenth, which can hold two ticks; the first of them is taken, not the
    // nearest.
    if (decimals.size() == 1) return tenth_ticks(word);
    return checked_ticks(
        nearest_tick(second_of_day * power_of_ten(decimals.size()) + frac, decimals.size()), word);
}

uint32_t relative(std::string_view word, std::optional<uint32_t> previous) {
    if (!previous) fail("relative time " + quoted(word) + " with no record before it");
    const std::string_view number = word.substr(1);
    const size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    // Nine digits and six decimals stay below 10^15, and that times 18206 is about 1.82e19, just
    // under the 2^64 limit of nearest_tick().
    if (whole.empty() || whole.size() > 9 || !std::all_of(whole.begin(), whole.end(), is_digit)) {
        fail("bad time " + quoted(word) + " (+S or +S.T, seconds after the record before)");
    }
    uint64_t value = 0;
    for (char c : whole)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    size_t decimals = 0;
    if (dot != std::string_view::npos) {
        const std::string_view digits = number.substr(dot + 1);
        decimals = digits.size();
        // With too many digits power_of_ten() may wrap, but fraction() throws in the same
        // expression, so the product is not used.
        value = value * power_of_ten(decimals) + fraction(digits, word);
    }
    // The sum is made in 64 bits, so passing the 32-bit limit is reported and does not wrap.
    return checked_ticks(*previous + nearest_tick(value, decimals), word);
}

std::string relative_field(uint32_t delta) {
    // Tries the shortest text first and keeps it if it reads back exactly. For 1 tick, +0.1 gives
    // 2 ticks and is dropped; +0.05 gives 1 and is returned.
    for (size_t decimals = 1; decimals <= 3; ++decimals) {
        const uint64_t scale = power_of_ten(decimals);
        // The nearest decimal of this many places, then back to ticks the way relative() goes.
        const uint64_t value =
            (delta * scale * 1000 + kTicksPerKilosecond / 2) / kTicksPerKilosecond;
        if (nearest_tick(value, decimals) != delta) continue;
        char text[40];
        // The fraction is padded to its full width: value 5 at 2 decimals must print as 0.05, not
        // 0.5.
        std::snprintf(text, sizeof text, "+%llu.%0*llu",
                      static_cast<unsigned long long>(value / scale), static_cast<int>(decimals),
                      static_cast<unsigned long long>(value % scale));
        return text;
    }
    return {};
}

}  // namespace

bool is_time_word(std::string_view word) {
    return !word.empty() && (is_digit(word.front()) || word.front() == '+');
}

uint32_t parse_time(std::string_view word, std::optional<uint32_t> previous) {
    if (!word.empty() && word.front() == '+') return relative(word, previous);
    return absolute(word);
}

std::string time_field(uint32_t ticks, std::optional<uint32_t> previous) {
    // A record earlier than the one before it has no relative form, and the unsigned difference
    // would wrap.
    if (previous && ticks >= *previous) {
        const std::string r = relative_field(ticks - *previous);
        if (!r.empty()) return r;
    }
    const std::string tenth = listing_time(ticks);
    if (ticks == 0 || listing_time(ticks - 1) != tenth) {
        // The first tick of its tenth, unless the listing's clock has wrapped.
        try {
            if (absolute(tenth) == ticks) return tenth;
        } catch (const Error&) {
        }
    }
    // Rounding down loses less than 1 ms, far below half a tick, so it reads back: tick 27 gives
    // 1483 ms, and 1483 ms gives tick 27.
    const uint64_t ms = static_cast<uint64_t>(ticks) * 1000000 / kTicksPerKilosecond;
    // absolute() refuses hours past 23, so from 86400 seconds on the count itself is written.
    if (ms / 1000 < 86400 && nearest_tick(ms, 3) == ticks) {
        char text[20];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", static_cast<unsigned>(ms / 3600000),
                      static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                      static_cast<unsigned>(ms % 1000));
        return text;
    }
    return "ticks=" + std::to_string(ticks);
}

}  // namespace text
