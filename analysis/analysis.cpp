// The analysis of a whole trace: the clock and the summary, and the link analysis of each way
// the sides may lie until a record decides them.
#include "analysis/analysis.h"

#include <memory>
#include <utility>

namespace analysis {

Analysis::Analysis(const Options& options) : options_(options) {
    if (options_.dte_received) {
        sides_.dte_received = *options_.dte_received;
        sides_.by = !options_.read_ahead       ? SidesBy::kOption
                    : options_.decided_by != 0 ? SidesBy::kTrace
                                               : SidesBy::kDefault;
        sides_.decided_by = options_.decided_by;
        ways_[sides_.dte_received] = std::make_unique<Way>(options_, sides_.dte_received);
    } else {
        ways_[0] = std::make_unique<Way>(options_, false);
        ways_[1] = std::make_unique<Way>(options_, true);
    }
}

void Analysis::title(std::string_view title) {
    summary_.title.assign(title);
}

const RecordResult& Analysis::add(const Input& in) {
    const uint64_t steps_back = clock_.steps_back();
    const When at = clock_.next(in.ticks);
    if (clock_.steps_back() != steps_back) {
        for (auto& way : ways_) {
            if (way) way->link.time_went_back(at, in.received);
        }
    }
    if (summary_.records == 0) summary_.first = at;
    ++summary_.records;
    last_ = at;
    octets_[in.received ? 1 : 0] += in.frame.size;
    const unsigned modulo = lapb::modulo_of_mode(in.mode_bits);
    (modulo == 128 ? summary_.modulo128 : summary_.modulo8) = true;

    const lapb::Lapb f = lapb::decode_lapb(in.frame, modulo);
    if (ways_[0] && ways_[1]) {  // not yet decided
        if (const std::optional<bool> dte_received = decides_sides(f, in.received)) {
            sides_ = Sides{*dte_received, SidesBy::kTrace, at.record};
            ways_[!*dte_received].reset();
        } else if (summary_.records >= options_.side_hold) {
            // As long as a tool that cannot read ahead holds records: Snd is the DTE.
            sides_.by = SidesBy::kHeld;
            held_out_ = true;
            ways_[1].reset();
        }
    }
    const RecordResult* result = nullptr;
    for (size_t k = ways_.size(); k-- > 0;) {
        if (ways_[k]) result = &ways_[k]->link.add(at, clock_.elapsed_us(), in, f);
    }
    return *result;  // ways_[0] when both run: Snd is the DTE until decided
}

void Analysis::stopped(uint64_t record, std::string_view reason) {
    summary_.stopped_at = record;
    summary_.stop_reason.assign(reason);
}

Report Analysis::finish(bool cut_short) {
    Way& way = *ways_[sides_.dte_received];
    way.link.finish(last_);
    Report report = std::move(way.report);
    summary_.last = last_;
    summary_.duration_s = last_.seconds;
    summary_.cut_short = cut_short;
    summary_.time_steps_back = clock_.steps_back();
    summary_.octets = {octets_[received_of(Side::kDte, sides_.dte_received)],
                       octets_[received_of(Side::kDce, sides_.dte_received)]};
    report.trace = summary_;
    report.sides = sides_;
    return report;
}

}  // namespace analysis
