// Fuzz target: any octets as a trace through the analysis and every printer of lnkstat and
// lnk2json, in process. The first input octet picks the options (bits 0-1: no --dte, snd, rcv;
// bits 2-4: the window, 1 to 8; bit 5: a line speed), the rest is the trace. Beyond what the
// sanitizers catch, the model must agree with itself and every JSON document must be valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/analysis.h"
#include "json/json_writer.h"
#include "json_check.h"
#include "report/printers.h"
#include "report/record_json.h"
#include "trace/record.h"

namespace {

[[noreturn]] void fault(const std::string& what, const std::string& doc) {
    std::fprintf(stderr, "fuzz_analysis: %s\n--- document ---\n%s\n", what.c_str(), doc.c_str());
    std::abort();
}

void check_json(const std::string& doc) {
    const std::string f = json_check::Checker(doc).fault();
    if (!f.empty()) fault("invalid JSON: " + f, doc);
}

void check_model(const analysis::Report& r, uint64_t records) {
    if (r.trace.records != records) fault("records miscounted", "");
    uint64_t frames = 0;
    for (const auto& side : r.frames)
        for (uint64_t n : side)
            frames += n;
    if (frames != records) fault("the frames table does not add up to the records", "");
    if (r.link_events.size() > r.link_events_total) fault("more link events than counted", "");
    for (const analysis::Call& c : r.calls) {
        if (c.lcn > 4095) fault("a channel past 4095", "");
        if (c.duration_s < 0 || c.duration_s > r.trace.duration_s + 1e-6)
            fault("a call longer than the trace", "");
        if (c.collided) fault("a collided call left in the list", "");
    }
    for (const Side s : kBothSides) {
        if (r.lapb.busy_s[s] < 0 || r.lapb.busy_s[s] > r.trace.duration_s * 1.000001 + 1e-6)
            fault("busy longer than the trace", "");
        if (r.lapb.max_outstanding[s] > 127) fault("more outstanding than the modulo allows", "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned bits = data[0];
    analysis::Options options;
    if ((bits & 3) == 1) options.dte_received = false;
    if ((bits & 3) == 2) options.dte_received = true;
    options.window = ((bits >> 2) & 7) + 1;
    options.max_events = 64;  // small lists, so the caps are crossed too
    report::Settings settings;
    settings.file = "fuzz.trc";
    settings.window = options.window;
    if ((bits & 0x20) != 0) settings.bps = 9600;

    trace::MemorySource source(data + 1, size - 1);
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<trace::MemorySource> reader(source, frame);
    trace::Title title;
    reader.title(title);
    analysis::Analysis a(options);
    a.title(std::string_view(reinterpret_cast<const char*>(title.text), title.size));
    trace::Record rec;
    uint64_t records = 0;
    std::string lines;
    while (reader.next(rec)) {
        ++records;
        const analysis::Input in = analysis::input_of(rec.header, Octets{rec.octets, rec.size});
        const analysis::RecordResult& r = a.add(in);
        if (r.at.record != records) fault("records numbered out of order", "");
        lines.clear();
        JsonWriter w(lines);
        report::write_record_json(w, in, rec.header.length, r);
        check_json(lines);
    }
    const analysis::Report model = a.finish(reader.stop() == trace::Stop::frame_cut);
    check_model(model, records);
    check_json(report::json(model, settings));
    const std::string text = report::text(model, settings);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\n') || u == 0x7F) fault("a control octet in the text report", text);
    }
    return 0;
}
