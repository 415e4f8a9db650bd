// The clock of the analysis: a record's time of day and its seconds since the first record.
//
// A day is added only when the time of day goes back by more than twelve hours: the recording
// ran past midnight. A smaller step back is counted, and the seconds hold where they were until
// the time of day passes its earlier high, so they never run backwards.
#pragma once

#include <cstdint>

#include "analysis/model.h"

namespace analysis {

class Clock {
   public:
    // The When of the next record, numbered from 1.
    When next(uint32_t ticks);
    uint64_t steps_back() const { return steps_back_; }
    // Microseconds since the first record of the last When given.
    uint64_t elapsed_us() const { return high_ - first_; }

   private:
    uint64_t records_ = 0;
    uint64_t day_ = 0;
    uint64_t previous_ = 0;  // the previous record's time of day
    uint64_t first_ = 0, high_ = 0;
    uint64_t steps_back_ = 0;
    uint32_t text_ticks_ = 0;  // the tick count whose time of day is tenths_
    uint32_t tenths_ = 0;
};

}  // namespace analysis
