#include "analysis/model.h"

namespace analysis {

size_t Activity::bin(double seconds) {
    if (seconds < 0) seconds = 0;
    while (seconds >= bin_s * static_cast<double>(kMaxBins)) {
        // Halve the resolution: pairs of bins become one of twice the width.
        const size_t merged = (user_octets.size() + 1) / 2;
        for (size_t i = 0; i < merged; ++i)
            for (unsigned s = 0; s < kSides; ++s) {
                const size_t a = 2 * i, b = 2 * i + 1;
                user_octets[i][s] =
                    user_octets[a][s] + (b < user_octets.size() ? user_octets[b][s] : 0);
                line_octets[i][s] =
                    line_octets[a][s] + (b < line_octets.size() ? line_octets[b][s] : 0);
            }
        user_octets.resize(merged);
        line_octets.resize(merged);
        bin_s *= 2;
    }
    const auto i = static_cast<size_t>(seconds / bin_s);
    if (i >= user_octets.size()) {
        user_octets.resize(i + 1, PerSide<uint64_t>{});
        line_octets.resize(i + 1, PerSide<uint64_t>{});
    }
    return i;
}

void Activity::add_line(double seconds, unsigned side, uint64_t octets) {
    line_octets[bin(seconds)][side % kSides] += octets;
}

void Activity::add_user(double seconds, unsigned side, uint64_t octets) {
    user_octets[bin(seconds)][side % kSides] += octets;
}

void Ladder::add(StepKind kind, unsigned side, const When& at) {
    const bool final_step =
        kind == StepKind::kClear || kind == StepKind::kConfirmed || kind == StepKind::kRestart;
    if (steps.size() >= kMaxSteps && !final_step) {
        ++dropped;
        return;
    }
    steps.push_back({kind, side, at, at.seconds, 1, 0});
}

void Ladder::data(unsigned side, const When& at, uint64_t octets) {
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
