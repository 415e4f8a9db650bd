// The packets and faults of an XOT capture, in capture order, each with what the analysis found
// at it, as a filter reads a trace's record: lnk2json --filter and lnkview take a capture so.
#pragma once

#include <functional>
#include <utility>

#include "analysis/model.h"
#include "filter/filter.h"
#include "xot/analyse.h"

namespace xotrec {

struct Item {
    const xot::Connection& connection;
    unsigned side;
    const xot::Stamp& stamp;
    const xot::Problem* problem;  // a fault that ends the side's stream; no packet then
    const filter::Record& record;
};

class Records : public xot::Sink {
   public:
    using Each = std::function<void(const Item&)>;

    // The analysis keeps its calls: a connection's calls are found by their place in the list.
    Records(analysis::Options options, Each each)
        : analysis_(with_calls(std::move(options))), each_(std::move(each)) {}

    void packet(const xot::Connection& c, unsigned side, Octets packet,
                const xot::Stamp& at) override {
        analysis_.packet(c, side, packet, at);
        hand_on(c, side, at, nullptr, packet);
    }
    void problem(const xot::Connection& c, unsigned side, const xot::Problem& p,
                 const xot::Stamp& at) override {
        analysis_.problem(c, side, p, at);
        hand_on(c, side, at, &p, Octets{});
    }
    void closed(const xot::Connection& c, const xot::Stamp& at) override {
        analysis_.closed(c, at);
    }

    xot::CaptureAnalysis& analysis() { return analysis_; }

   private:
    static analysis::Options with_calls(analysis::Options o) {
        o.keep_calls = true;
        o.timeline = false;
        return o;
    }
    void hand_on(const xot::Connection& c, unsigned side, const xot::Stamp& at,
                 const xot::Problem* p, Octets packet) {
        analysis::Input in;
        in.received = side == xot::kResponder;
        in.frame = packet;
        filter::Record r(in, packet.size, analysis_.result());
        r.without_link(c.number);
        each_(Item{c, side, at, p, r});
    }

    xot::CaptureAnalysis analysis_;
    Each each_;
};

}  // namespace xotrec
