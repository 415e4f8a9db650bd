/*
 * Turns tick counts into numbered records whose seconds never fall, and writes or reads a time of
 * day to a tenth of a second. Clock::next needs one call for each record, in trace order, because
 * it judges each time of day against the one before.
 */
#include "analysis/clock.h"

#include <algorithm>

#include "trace/timestamp.h"

namespace analysis {

TimeText When::time() const {
    TimeText t{};
    const auto two = [&](size_t at, uint64_t v) {
        t.text[at] = static_cast<char>('0' + v / 10 % 10);
        t.text[at + 1] = static_cast<char>('0' + v % 10);
    };
    const uint64_t s = tenths / 10;
    two(0, s / 3600);
    t.text[2] = ':';
    two(3, s / 60 % 60);
    t.text[5] = ':';
    two(6, s % 60);
    t.text[8] = '.';
    t.text[9] = static_cast<char>('0' + tenths % 10);
    return t;
}

void When::set_time(std::string_view text) {
    const auto digit = [&](size_t i) -> uint32_t {
        return i < text.size() && text[i] >= '0' && text[i] <= '9'
                   ? static_cast<uint32_t>(text[i] - '0')
                   : 0;
    };
    const auto two = [&](size_t i) { return digit(i) * 10 + digit(i + 1); };
    set_tenths(((two(0) * 60 + two(3)) * 60 + two(6)) * 10 + digit(9));
}

When Clock::next(uint32_t ticks) {
    const uint64_t tod = trace::time_of_day_us(ticks);
    if (records_ == 0) {
        first_ = high_ = tod;
    } else {
        switch (trace::step_of(previous_, tod)) {
            case trace::Step::kMidnight:
                ++day_;
                break;
            case trace::Step::kBack:
                ++steps_back_;
                break;
            case trace::Step::kOn:
                break;
        }
    }
    previous_ = tod;
    // After a small step back the lower sum loses to the old high: 100 s, then 97 s, still counts
    // as 100 s.
    high_ = std::max(high_, day_ * trace::kMicrosPerDay + tod);

    When w;
    ++records_;
    // Records of one tick share their time of day: it is worked out when the tick count moves on.
    if (records_ == 1 || ticks != text_ticks_) {
        tenths_ = trace::tenths_of_day(ticks);
        text_ticks_ = ticks;
    }
    w.set_record(records_);
    w.set_tenths(tenths_);
    w.seconds = static_cast<double>(high_ - first_) / 1e6;
    return w;
}

}  // namespace analysis
