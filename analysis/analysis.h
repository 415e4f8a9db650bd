// The analysis layer's entry point: a trace's records in, one at a time, and at the end the model
// of what happened on the line (model.h). Each record goes through the link level (link.h), and
// the packets it carries through the packet level (packets.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "analysis/clock.h"
#include "analysis/link.h"
#include "analysis/model.h"

namespace analysis {

// A whole trace: the clock, the summary and the sides, over the link analysis. Until a record
// decides the sides it runs the analysis both ways, so the deciding record holds for the
// records before it too, and keeps the one it decides.
class Analysis {
   public:
    explicit Analysis(const Options& options);
    // The link analyses hold a reference to options_: an Analysis stays where it was made.
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    void title(std::string_view title);
    // The result under the sides in force: those decided, or Snd as the DTE until then.
    const RecordResult& add(const Input& in);
    // The model, once the trace has ended; cut_short when it ended inside a header or frame.
    Report finish(bool cut_short);
    // A record of length 0 ended the trace at record: why, for the report.
    void stopped(uint64_t record, std::string_view reason);
    // No record decided the sides within Options::side_hold records: Snd became the DTE.
    bool held_out() const { return held_out_; }

   private:
    struct Way {
        Report report;
        LinkAnalysis link;
        Way(const Options& o, bool dte_received) : link(report, o, dte_received) {}
    };

    Options options_;
    Clock clock_;
    TraceSummary summary_;
    std::array<uint64_t, 2> octets_{};  // by direction: sent, received
    Sides sides_;
    std::array<std::unique_ptr<Way>, 2> ways_;  // by dte_received
    When last_;
    bool held_out_ = false;
};

}  // namespace analysis
