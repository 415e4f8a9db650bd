#include "analysis/clock.h"

#include <algorithm>

#include "trace/timestamp.h"

namespace analysis {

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
    high_ = std::max(high_, day_ * trace::kMicrosPerDay + tod);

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
