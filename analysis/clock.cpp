#include "analysis/clock.h"

#include <algorithm>

#include "trace/timestamp.h"

namespace analysis {

namespace {

constexpr uint64_t kDayUs = 86400ull * 1000000ull;
constexpr uint64_t kHalfDayUs = kDayUs / 2;

}  // namespace

When Clock::next(uint32_t ticks) {
    const uint64_t tod = trace::time_of_day_us(ticks);
    if (records_ == 0) {
        first_ = high_ = tod;
    } else if (tod < previous_) {
        if (previous_ - tod > kHalfDayUs) {
            ++day_;
        } else {
            ++steps_back_;
        }
    }
    previous_ = tod;
    high_ = std::max(high_, day_ * kDayUs + tod);

    When w;
    w.record = ++records_;
    // Records of one tick share their text: it is worked out when the tick count moves on.
    if (records_ == 1 || ticks != text_ticks_) {
        unsigned char text[12];
        GetTimeStampString(ticks, text);
        std::copy(text, text + 10, text_);
        text_[10] = '\0';
        text_ticks_ = ticks;
    }
    std::copy(text_, text_ + sizeof text_, w.time);
    w.seconds = static_cast<double>(high_ - first_) / 1e6;
    return w;
}

}  // namespace analysis
