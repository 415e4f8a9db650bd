// Fuzz target for the XOT reader: any octets go in as a capture, through the frame dissector,
// the TCP reassembly, the XOT framing and the packet-level analysis, and out through the text
// and JSON reports. Every packet handed on must have a length an XOT header allows, the model
// must count what the reader found, and the JSON must pass the strict checker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_check.h"
#include "report/printers.h"
#include "xot/analyse.h"

namespace {

// The analysis, with every packet's length checked on the way.
class Checked : public xot::CaptureAnalysis {
   public:
    using xot::CaptureAnalysis::CaptureAnalysis;
    void packet(const xot::Connection& c, unsigned side, Octets p, const xot::Stamp& at) override {
        if (p.size < xot::kMinPacket || p.size > xot::kMaxPacket || side > 1 || c.number == 0)
            std::abort();
        ++packets;
        xot::CaptureAnalysis::packet(c, side, p, at);
    }
    uint64_t packets = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first octet adds a second XOT port, so streams on other ports are taken too.
    std::vector<uint16_t> ports{xot::kXotPort};
    if (size > 0 && data[0] >= 128) ports.push_back(static_cast<uint16_t>(data[0]));
    Checked a(analysis::Options{});
    const xot::Result r = xot::read_capture(data, size, ports, a);
    if (!r.ok) return 0;
    const analysis::Report model = a.finish(r, ports);
    if (model.trace.records != r.counts.packets || a.packets != r.counts.packets) std::abort();
    for (const analysis::Call& c : model.calls)
        if (c.connection == 0 || c.connection > model.connections.size()) std::abort();
    report::Settings settings;
    settings.file = "capture";
    if (!json_check::fault(report::json(model, settings)).empty()) std::abort();
    if (report::text(model, settings).empty()) std::abort();
    return 0;
}
