// Records into the analysis under the sides the trace decides. With the sides read ahead
// (analysis/sides.h) they go straight in; otherwise, as from a pipe, records are held back
// until a record decides them, or until kSideHold records have gone by with none (then Snd is
// the DTE), by the one rule of analysis/sides.h, so a record's side and flags are the same in
// every tool.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/sides.h"
#include "filter/filter.h"
#include "trace/record.h"

namespace view {

class Feed {
   public:
    // Each record with its analysis, in order; false from it stops the feed.
    using Sink = std::function<bool(const filter::Record&)>;
    Feed(const analysis::Options& options, Sink sink);
    // False when the sink said stop.
    bool record(const trace::RecordHeader& header, Octets frame);
    // The end of what there is: what is held goes out with Snd as the DTE.
    bool finish();
    bool sides_known() const { return analysis_ != nullptr; }
    // kSideHold records went by and none decided the sides: Snd was taken as the DTE.
    bool held_out() const { return hold_.held_out(); }
    uint64_t records() const { return records_; }  // given to record() so far

   private:
    struct Held {
        trace::RecordHeader header;
        std::vector<unsigned char> octets;
    };
    bool start();
    bool emit(const trace::RecordHeader& h, Octets frame);

    analysis::Options options_;
    Sink sink_;
    std::unique_ptr<analysis::Analysis> analysis_;
    analysis::SideHold<Held> hold_;
    uint64_t records_ = 0;
};

}  // namespace view
