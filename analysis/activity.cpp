#include <algorithm>

#include "analysis/model.h"

namespace analysis {

namespace {

// Pairs of bins become one: the sums of both, in the first half of the vector.
template <typename Bin>
void merge_pairs(std::vector<Bin>& bins) {
    const size_t merged = (bins.size() + 1) / 2;
    for (size_t i = 0; i < merged; ++i) {
        Bin sum = bins[2 * i];
        if (2 * i + 1 < bins.size()) {
            auto next = bins[2 * i + 1].begin();
            for (auto& v : sum)
                v += *next++;
        }
        bins[i] = sum;
    }
    bins.resize(merged);
}

}  // namespace

size_t Activity::bin(double seconds) {
    if (seconds < 0) seconds = 0;
    while (seconds >= bin_s * static_cast<double>(kMaxBins)) {
        // Halve the resolution: pairs of bins become one of twice the width.
        merge_pairs(user_octets);
        merge_pairs(line_octets);
        merge_pairs(link_s);
        merge_pairs(trouble);
        bin_s *= 2;
    }
    const auto i = static_cast<size_t>(seconds / bin_s);
    if (i >= user_octets.size()) {
        user_octets.resize(i + 1, PerSide<uint64_t>{});
        line_octets.resize(i + 1, PerSide<uint64_t>{});
        link_s.resize(i + 1, std::array<double, kLinkStates>{});
        trouble.resize(i + 1, std::array<uint64_t, kTroubles>{});
    }
    return i;
}

void Activity::add_line(double seconds, Side side, uint64_t octets) {
    line_octets[bin(seconds)][side] += octets;
}

void Activity::add_user(double seconds, Side side, uint64_t octets) {
    user_octets[bin(seconds)][side] += octets;
}

void Activity::count(double seconds, Trouble kind) {
    ++trouble[bin(seconds)][static_cast<size_t>(kind)];
}

void Activity::link_end(double seconds) {
    if (!state_ || seconds <= since_) return;
    // Widen first, so both ends fall in bins of the same width.
    const size_t last = bin(seconds);
    const auto s = static_cast<size_t>(*state_);
    for (size_t i = bin(since_); i <= last; ++i) {
        const double from = std::max(since_, bin_s * static_cast<double>(i));
        const double to = std::min(seconds, bin_s * static_cast<double>(i + 1));
        if (to > from) link_s[i][s] += to - from;
    }
    since_ = seconds;
}

void Activity::link_state(double seconds, LinkState state) {
    link_end(seconds);
    state_ = state;
    since_ = std::max(since_, seconds);
}

void Ladder::add(StepKind kind, Side side, const When& at) {
    const bool final_step =
        kind == StepKind::kClear || kind == StepKind::kConfirmed || kind == StepKind::kRestart;
    if (steps.size() >= kMaxSteps && !final_step) {
        ++dropped;
        return;
    }
    steps.push_back({kind, side, at, at.seconds, 1, 0});
}

void Ladder::data(Side side, const When& at, uint64_t octets) {
    // Between two other steps, each side's data make one burst, however the two sides' packets
    // interleave.
    for (auto it = steps.rbegin(); it != steps.rend() && it->kind == StepKind::kData; ++it) {
        if (it->side != side) continue;
        ++it->packets;
        it->octets += octets;
        it->last_s = at.seconds;
        return;
    }
    if (steps.size() >= kMaxSteps) {
        ++dropped;
        return;
    }
    steps.push_back({StepKind::kData, side, at, at.seconds, 1, octets});
}

}  // namespace analysis
