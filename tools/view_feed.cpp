/*
 * Pairs each record with what one analysis finds and gives the pair to the sink. Until the sides
 * are known, copies wait in the hold, and start() sends them through in order before later records
 * go straight in.
 */
#include "tools/view_feed.h"

namespace view {

Feed::Feed(const analysis::Options& options, Sink sink)
    : options_(options), sink_(std::move(sink)), hold_(options.dte_received) {
    if (options_.dte_received) analysis_ = std::make_unique<analysis::Analysis>(options_);
}

bool Feed::record(const trace::RecordHeader& h, Octets frame) {
    ++records_;
    if (analysis_) return emit(h, frame);
    // The octets are copied because the frame only refers to the caller's buffer, which may hold
    // another record by the release.
    Held held{h, std::vector<unsigned char>(frame.data, frame.data + frame.size)};
    if (!hold_.add(std::move(held), analysis::record_decides(h, frame))) return true;
    return start();
}

bool Feed::finish() {
    if (analysis_) return true;
    hold_.finish();
    return start();
}

bool Feed::start() {
    if (!options_.dte_received) options_.dte_received = hold_.dte_received();
    analysis_ = std::make_unique<analysis::Analysis>(options_);
    return hold_.release([&](const Held& held) {
        return emit(held.header, Octets{held.octets.data(), held.octets.size()});
    });
}

bool Feed::emit(const trace::RecordHeader& h, Octets frame) {
    const analysis::Input in = filter::input_of(h, frame);
    return sink_(filter::Record(in, h.length, analysis_->add(in)));
}

}  // namespace view
