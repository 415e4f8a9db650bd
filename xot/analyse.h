// An XOT capture analysed as a trace is: every X.25 packet through the same packet-level
// analysis, with no link level. Each TCP connection is one virtual circuit whose sides are its
// initiator (in the model's DTE place, whose calls are "outgoing") and its responder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/link.h"
#include "analysis/model.h"
#include "analysis/packets.h"
#include "xot/stream.h"

namespace xot {

// The side of the model for an end of the connection: the initiator takes the DTE's place, whose
// calls are outgoing, and the responder the DCE's; Report::side_names names them.
constexpr Side model_side(unsigned end) {
    return end == kInitiator ? Side::kDte : Side::kDce;
}

// The When of a capture packet: its number, its time of day (UTC) as "HH:MM:SS.T", and the
// seconds since the first packet, which never run backwards.
class CaptureClock {
   public:
    analysis::When at(const Stamp& s);

   private:
    bool started_ = false;
    int64_t first_s_ = 0;
    uint32_t first_ns_ = 0;
    double high_ = 0;
};

// "192.0.2.1:1998", "[2001:db8::1]:1998".
std::string endpoint_text(const analysis::Endpoint& e);

// The warning for standard error of a fault that ends the reading of one side's stream.
std::string problem_warning(const Connection& c, unsigned side, const Problem& p, const Stamp& at);

class CaptureAnalysis : public Sink {
   public:
    explicit CaptureAnalysis(const analysis::Options& options);

    void packet(const Connection& c, unsigned end, Octets packet, const Stamp& at) override;
    void problem(const Connection& c, unsigned side, const Problem& p, const Stamp& at) override;
    void closed(const Connection& c, const Stamp& at) override;

    // The model, once the capture has been read.
    analysis::Report finish(const Result& read, const std::vector<uint16_t>& ports);
    // What the analysis found at the last packet or fault handed to it, as a trace's record has
    // it without a link level: its time, side, packet, call and packet events.
    const analysis::RecordResult& result() const { return result_; }
    // Each problem as a line for standard error, in capture order.
    const std::vector<std::string>& warnings() const { return warnings_; }

   private:
    struct Live {
        size_t index = 0;                                   // in report_.connections
        std::unique_ptr<analysis::PacketAnalysis> packets;  // until the capture ends
        std::vector<size_t> calls;                          // its calls, by index
    };

    Live& live(const Connection& c, const analysis::When& at);
    void start_result(const analysis::When& at, Side side, Octets packet);

    analysis::Options options_;
    analysis::Report report_;
    analysis::PacketAnalysis finisher_;  // works out every call's duration at the end
    CaptureClock clock_;
    analysis::When last_;
    std::map<uint64_t, Live> live_;
    std::vector<std::string> warnings_;
    analysis::RecordResult result_;
};

// Reads an XOT capture into the model; `read` says what the reader found. The warnings go to
// warn(line) in capture order.
analysis::Report analyse_capture(const unsigned char* data, size_t size,
                                 const std::vector<uint16_t>& ports,
                                 const analysis::Options& options, Result& read,
                                 std::vector<std::string>& warnings);

}  // namespace xot
