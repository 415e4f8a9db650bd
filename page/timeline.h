// The geometry of the report's timeline: where a moment of the trace falls on the page, the
// axis ticks, which channels share a lane, and how a lane too full for one bar per call is
// drawn as occupancy. Pure arithmetic on seconds since the first record: no model, no HTML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace page {

// Seconds since the first record onto x from left to left + width.
struct Axis {
    double duration = 0;  // seconds from the first record to the last
    double left = 0, width = 0;

    double x(double seconds) const;
    // The width of an interval, at least `min` so a short one still shows.
    double span(double from, double to, double min = 0) const;
};

struct Tick {
    double seconds;     // since the first record
    std::string label;  // the time of day there: "08:15" or "08:15:30"
};

// Ticks at a round step (1 s up to a day) with no more than max_ticks of them, labelled with
// the time of day, given the first record's time of day in seconds.
std::vector<Tick> ticks(const Axis& axis, double first_time_of_day, size_t max_ticks);

// A lane of the timeline: one channel, or a band of consecutive channels once there are too
// many for a lane each. A capture's lanes are its connections, each one virtual circuit.
struct Lane {
    uint64_t first_lcn = 0, last_lcn = 0;
    std::string label;  // "LCN 17" or "LCN 16-31"; "Conn 3"
};

// Limits above which the timeline groups: channels into bands, bars into occupancy.
constexpr size_t kMaxChannelLanes = 200;
constexpr size_t kMaxBands = 64;
constexpr size_t kMaxCallBars = 3000;

// The lanes for the channels seen (ascending, no repeats): a lane each up to
// kMaxChannelLanes, else no more than kMaxBands bands of equal numbers of channels. The
// labels start with `what`.
std::vector<Lane> plan_lanes(const std::vector<uint64_t>& lcns, const std::string& what = "LCN");

// The lane that holds lcn (lanes as plan_lanes gives them, lcn one of its channels).
size_t lane_of(const std::vector<Lane>& lanes, uint64_t lcn);

// Time-weighted occupancy of a lane in equal bins over the trace: for each bin, the mean
// number of calls up. add() takes calls in any order; every call costs O(1) besides the bins
// it only partly covers.
class Occupancy {
   public:
    Occupancy(double duration, size_t bins);
    void add(double from, double to);
    std::vector<double> means() const;  // calls up, on average, in each bin
    size_t bins() const { return bins_; }

   private:
    void add_part(size_t bin, double seconds);
    double duration_, bin_s_;
    size_t bins_;
    std::vector<double> part_;   // seconds of calls in a bin they only partly cover
    std::vector<double> whole_;  // difference array of bins that calls cover whole
};

}  // namespace page
