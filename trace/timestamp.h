// The recorder's clock: a record's time of day is a count of PC timer ticks, 18.206 a second,
// from midnight. These turn it into the listing's time-stamp text, into microseconds of the day,
// and back from a time text.
#pragma once

#include <cstdint>
#include <string_view>

// Writes the ten-character text "HH:MM:SS.T" and two zero bytes into timer_string[0..11].
void GetTimeStampString(uint32_t current_ticks, unsigned char* timer_string);

// Writes the two decimal digits of value (0 to 99) and the separator chosen by flag
// (0 ':', 1 a zero byte, anything else '.') at buffer[0..2].
void HexToString(unsigned char* buffer, uint8_t value, uint8_t flag);

namespace trace {

// The recorder's clock rate, 18.206 ticks a second, as the ticks of 1000 seconds.
constexpr uint32_t kTicksPerKilosecond = 18206;
constexpr uint64_t kMicrosPerDay = 86400ull * 1000000ull;

// How one record's time of day follows the one before. A step back of more than twelve hours is
// midnight: the recording ran into the next day. A smaller step back is the recorder's clock
// set back, or records out of order, and the day stays.
enum class Step { kOn, kBack, kMidnight };
constexpr Step step_of(uint64_t previous_us, uint64_t us) {
    if (us >= previous_us) return Step::kOn;
    return previous_us - us > kMicrosPerDay / 2 ? Step::kMidnight : Step::kBack;
}

// Microseconds after midnight of the time the listing shows for a tick count. The listing's
// clock multiplies in 32 bits, so a count past 2^32 / 1000 wraps there; wrapping the same way
// puts every instant inside the tenth of a second its listing entry shows.
uint64_t time_of_day_us(uint32_t ticks);

// Tenths of a second after midnight of the time-stamp text of a tick count, by the text's own
// 32-bit arithmetic, without writing the text.
uint32_t tenths_of_day(uint32_t ticks);

enum class TimeError {
    none,
    shape,     // not HH:MM:SS.T
    range,     // hours past 23, minutes or seconds past 59
    no_ticks,  // no tick count shows this time (cannot happen for a well-formed time; checked)
};

// The smallest tick count whose time-stamp text is text ("HH:MM:SS.T").
TimeError ticks_for_time(std::string_view text, uint32_t& ticks);

}  // namespace trace
