/*
 * Turns trace time into page positions, chooses round tick times, groups channels into lanes and
 * averages how many calls are up per bin. plan_lanes() keeps its input's ascending order, and
 * lane_of() relies on that order to bisect. Occupancy::add() splits an interval into seconds in
 * its two end bins and a mark for the bins between; means() combines both without changing them,
 * so more calls can be added afterwards.
 */
#include "page/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace page {

double Axis::x(double seconds) const {
    if (duration <= 0) return left;
    return left + width * std::clamp(seconds / duration, 0.0, 1.0);
}

double Axis::span(double from, double to, double min) const {
    return std::max(x(to) - x(from), min);
}

std::vector<Tick> ticks(const Axis& axis, double first_time_of_day, size_t max_ticks) {
    static const double steps[] = {1,     2,     5,     10,    15,     30,    60,
                                   120,   300,   600,   900,   1800,   3600,  7200,
                                   10800, 21600, 43200, 86400, 172800, 604800};
    std::vector<Tick> out;
    if (max_ticks == 0) return out;
    double step = steps[std::size(steps) - 1];
    for (double s : steps) {
        // The smallest step that fits wins: 3600 s with max_ticks 10 rejects 300 (12) and takes
        // 600 (6). If none fits, the week stays.
        if (axis.duration / s <= static_cast<double>(max_ticks)) {
            step = s;
            break;
        }
    }
    // Ticks fall on round times of day, not on round offsets from the first record.
    const double first = std::ceil(first_time_of_day / step) * step - first_time_of_day;
    // With a first record at 08:07:30 and a step of 600, first is 150, labelled 08:10. The
    // tolerance keeps a tick at the very end despite rounding.
    for (double t = first; t <= axis.duration + 1e-9; t += step) {
        const auto of_day = static_cast<long long>(std::llround(first_time_of_day + t)) % 86400;
        char label[16];
        if (step < 60) {
            std::snprintf(label, sizeof label, "%02lld:%02lld:%02lld", of_day / 3600,
                          of_day / 60 % 60, of_day % 60);
        } else {
            std::snprintf(label, sizeof label, "%02lld:%02lld", of_day / 3600, of_day / 60 % 60);
        }
        out.push_back({t, label});
    }
    return out;
}

std::vector<Lane> plan_lanes(const std::vector<uint64_t>& lcns, const std::string& what) {
    std::vector<Lane> lanes;
    // Rounds up: 201 channels give 4 per band, so 51 bands, the last holding one channel.
    const size_t per_band =
        lcns.size() <= kMaxChannelLanes ? 1 : (lcns.size() + kMaxBands - 1) / kMaxBands;
    for (size_t i = 0; i < lcns.size(); i += per_band) {
        const size_t last = std::min(i + per_band, lcns.size()) - 1;
        Lane lane{lcns[i], lcns[last], what + " " + std::to_string(lcns[i])};
        if (last != i) lane.label += "\u2013" + std::to_string(lcns[last]);
        lanes.push_back(lane);
    }
    return lanes;
}

size_t lane_of(const std::vector<Lane>& lanes, uint64_t lcn) {
    // An lcn in a gap between lanes goes to the next lane, and one past the end to the last.
    const auto it = std::partition_point(lanes.begin(), lanes.end(),
                                         [lcn](const Lane& l) { return l.last_lcn < lcn; });
    return it == lanes.end() ? lanes.size() - 1 : static_cast<size_t>(it - lanes.begin());
}

Occupancy::Occupancy(double duration, size_t bins)
    : duration_(duration > 0 ? duration : 1),
      bin_s_(duration_ / static_cast<double>(std::max<size_t>(bins, 1))),
      bins_(std::max<size_t>(bins, 1)),
      part_(bins_, 0.0),
      whole_(bins_ + 1, 0.0) {}

void Occupancy::add_part(size_t bin, double seconds) {
    if (bin < bins_ && seconds > 0) part_[bin] += seconds;
}

void Occupancy::add(double from, double to) {
    from = std::clamp(from, 0.0, duration_);
    to = std::clamp(to, from, duration_);
    const auto bin = [this](double t) {
        // A time equal to duration_ would index one past the end, so it counts in the last bin.
        return std::min(static_cast<size_t>(t / bin_s_), bins_ - 1);
    };
    const size_t a = bin(from), b = bin(to);
    if (a == b) return add_part(a, to - from);
    add_part(a, static_cast<double>(a + 1) * bin_s_ - from);
    add_part(b, to - static_cast<double>(b) * bin_s_);
    // With 10 s bins, add(5, 32) puts 5 s in bin 0, 2 s in bin 3, and +1 at 1, -1 at 3; means()
    // gives 0.5, 1, 1, 0.2. For adjacent bins the two marks cancel.
    whole_[a + 1] += 1;
    whole_[b] -= 1;
}

std::vector<double> Occupancy::means() const {
    std::vector<double> out(bins_);
    double covering = 0;
    for (size_t i = 0; i < bins_; ++i) {
        covering += whole_[i];
        out[i] = covering + part_[i] / bin_s_;
    }
    return out;
}

}  // namespace page
