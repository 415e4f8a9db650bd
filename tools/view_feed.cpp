#include "tools/view_feed.h"

namespace view {

Feed::Feed(const analysis::Options& options, Sink sink)
    : options_(options), sink_(std::move(sink)) {
    if (options_.dte_received) analysis_ = std::make_unique<analysis::Analysis>(options_);
}

bool Feed::record(const trace::RecordHeader& h, Octets frame) {
    ++records_;
    if (analysis_) return emit(h, frame);
    held_.push_back(Held{h, std::vector<unsigned char>(frame.data, frame.data + frame.size)});
    const unsigned modulo = lapb::modulo_of_mode(h.mode_bits());
    if (const auto dte_received =
            analysis::decides_sides(lapb::decode_lapb(frame, modulo), h.received()))
        return start(*dte_received);
    if (held_.size() < kHoldBack) return true;
    held_out_ = true;
    return start(false);
}

bool Feed::finish() {
    return analysis_ || start(false);
}

bool Feed::start(bool dte_received) {
    if (!options_.dte_received) options_.dte_received = dte_received;
    analysis_ = std::make_unique<analysis::Analysis>(options_);
    std::vector<Held> held;
    held.swap(held_);
    for (const Held& h : held) {
        if (!emit(h.header, Octets{h.octets.data(), h.octets.size()})) return false;
    }
    return true;
}

bool Feed::emit(const trace::RecordHeader& h, Octets frame) {
    const analysis::Input in = filter::input_of(h, frame);
    return sink_(filter::Record(in, h.length, analysis_->add(in)));
}

}  // namespace view
