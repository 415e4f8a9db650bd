// lnk2json: every record of a trace as one JSON object a line (JSON Lines), streamed as it is
// read, for jq, DuckDB, pandas or a search index.
//
// A record's side depends on which end is the DTE, which the trace may tell only later (its
// first SABM, UA, DISC, DM or FRMR). A file is read ahead to that record first; a pipe's
// records are held back until it, or until kSideHold records have gone by with none (then Snd
// is the DTE, with a warning), so memory stays bounded (analysis/sides.h).
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "decode/side.h"
#include "filter/filter.h"
#include "json/json_writer.h"
#include "json/x25_json.h"
#include "report/record_json.h"
#include "toolkit/toolkit.h"
#include "tools/filter_option.h"
#include "tools/line_options.h"
#include "tools/xot_records.h"
#include "trace/record.h"
#include "xot/analyse.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;

constexpr size_t kFlushAt = 1 << 18;  // output octets gathered before a write

const std::string kUsage =
    std::string(R"(Usage: lnk2json [OPTION]... [TRACE]
Write every record of an X.25 line trace as a JSON object, one a line.

Without TRACE, or with '-', the trace is read from standard input. A pcap or
pcapng capture of X.25 over TCP (XOT) is read in its place: one object per
X.25 packet, each TCP connection one virtual circuit.

  -o, --output=FILE      write to FILE (default: standard output)
)") +
    lineopts::kDteHelp + R"(      --window=K         the LAPB window, 1 to 127 (default 7), for the
                         "window_full" flag
)" + filteropt::kHelp +
    lineopts::kLastHelp +
    R"(
Exit status: 0 every record was written, 1 a bad command line, 2 a read or
write failure.
)";

enum Own { kFilter = lineopts::kOwn };

struct Settings : lineopts::Settings {
    std::unique_ptr<filter::Filter> filter;  // only the records it keeps; all without one
};

int parse(int argc, char** argv, Settings& s) {
    // Each record's flags and call are all lnk2json prints: no lists that grow, and only the
    // calls still open.
    s.analysis.keep_calls = false;
    s.analysis.max_events = 0;
    s.analysis.ack_delays = false;
    std::vector<std::string> names;
    const int status = toolkit::parse_options(
        argc, argv, lineopts::kShort,
        lineopts::options({{"filter", required_argument, nullptr, kFilter}}), kUsage.c_str(),
        [&](int c, const char* value) {
            return c == kFilter ? filteropt::compile(value, s.filter) : lineopts::take(c, value, s);
        },
        names);
    if (status >= 0) return status;
    return toolkit::file_names(names, {&s.trace});
}

// A record kept while the sides are not yet known.
struct Held {
    trace::RecordHeader header;
    std::vector<unsigned char> octets;
};

class Converter {
   public:
    Converter(toolkit::Output& out, Settings& s)
        : out_(out), s_(s), hold_(s.analysis.dte_received) {
        // With --dte there is nothing to wait for.
        if (s_.analysis.dte_received) analysis_ = std::make_unique<analysis::Analysis>(s_.analysis);
    }

    // False after a write failure.
    bool record(const trace::Record& r) {
        if (analysis_) return emit(r.header, Octets{r.octets, r.size});
        Held h{r.header, std::vector<unsigned char>(r.octets, r.octets + r.size)};
        if (!hold_.add(std::move(h), analysis::record_decides(r))) return true;
        return start();
    }

    bool held_out() const { return hold_.held_out(); }

    // The end of the trace: what is held goes out with Snd as the DTE.
    bool finish() {
        if (!analysis_) {
            hold_.finish();
            if (!start()) return false;
        }
        return flush();
    }

   private:
    bool start() {
        if (!s_.analysis.dte_received) s_.analysis.dte_received = hold_.dte_received();
        analysis_ = std::make_unique<analysis::Analysis>(s_.analysis);
        return hold_.release([&](const Held& h) {
            return emit(h.header, Octets{h.octets.data(), h.octets.size()});
        });
    }

    bool emit(const trace::RecordHeader& h, Octets frame) {
        const analysis::Input in = analysis::input_of(h, frame);
        const analysis::RecordResult& r = analysis_->add(in);
        if (s_.filter && !s_.filter->matches(filter::Record(in, h.length, r))) return true;
        JsonWriter w(buffer_);
        report::write_record_json(w, in, h.length, r);
        buffer_ += '\n';
        return buffer_.size() < kFlushAt || flush();
    }

    bool flush() {
        const bool ok = out_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    toolkit::Output& out_;
    Settings& s_;
    std::unique_ptr<analysis::Analysis> analysis_;  // once the sides are known
    analysis::SideHold<Held> hold_;
    std::string buffer_;
};

// The packets of an XOT capture as JSON Lines: each X.25 packet, and each fault that ends the
// reading of one side of a connection, in capture order. The initiator's packets are named as
// a DTE's ("CALL REQUEST"), the responder's as a DCE's ("INCOMING CALL").
class XotLines : public xot::Sink {
   public:
    XotLines(toolkit::Output& out, std::string name) : out_(out), name_(std::move(name)) {}

    void packet(const xot::Connection& c, unsigned side, Octets packet,
                const xot::Stamp& at) override {
        JsonWriter w(buffer_);
        head(w, c, side, at);
        w.field("length", packet.size);
        w.key("octets");
        w.hex(packet.data, packet.size);
        w.key("x25");
        write_x25_json(w, packet, xot::model_side(side));
        end(w);
    }

    void problem(const xot::Connection& c, unsigned side, const xot::Problem& p,
                 const xot::Stamp& at) override {
        JsonWriter w(buffer_);
        head(w, c, side, at);
        switch (p.kind) {
            case xot::ProblemKind::kBadVersion:
                w.field("event", "bad_xot_version");
                w.field("version", p.value);
                break;
            case xot::ProblemKind::kBadLength:
                w.field("event", "bad_xot_length");
                w.field("length", p.value);
                break;
            case xot::ProblemKind::kGap:
            case xot::ProblemKind::kTooFarAhead:
                w.field("event", "stream_gap");
                w.field("missing_octets", p.value);
                break;
            case xot::ProblemKind::kCutShort:
                w.field("event", "cut_short");
                w.field("missing_octets", p.value);
                break;
        }
        w.field("dropped_octets", p.dropped);
        end(w);
        toolkit::message(name_, xot::problem_warning(c, side, p, at));
    }

    // Every packet's time, written or not, so that the seconds count from the first.
    void clock(const xot::Stamp& at) { clock_.at(at); }

    bool flush() {
        const bool ok = failed_ || out_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok && !failed_;
    }

   private:
    void head(JsonWriter& w, const xot::Connection& c, unsigned side, const xot::Stamp& s) {
        const analysis::When at = clock_.at(s);
        w.begin_object();
        w.field("record", at.record);
        w.field("time", at.time().c_str());
        w.key("seconds");
        w.fixed(at.seconds, 6);
        w.field("connection", c.number);
        w.field("side", side == xot::kInitiator ? "initiator" : "responder");
        w.key("sides");
        w.begin_object();
        for (unsigned k = 0; k < 2; ++k) {
            w.key(k == xot::kInitiator ? "initiator" : "responder");
            w.begin_object();
            w.field("address", c.sides[k].address.text());
            w.field("port", c.sides[k].port);
            w.end_object();
        }
        w.end_object();
    }

    void end(JsonWriter& w) {
        w.end_object();
        buffer_ += '\n';
        if (buffer_.size() >= kFlushAt && !failed_) failed_ = !flush();
    }

    toolkit::Output& out_;
    std::string name_;  // the capture's, for warnings
    xot::CaptureClock clock_;
    std::string buffer_;
    bool failed_ = false;
};

// With a filter, each packet and fault goes through the analysis first, and on to the lines
// when the filter keeps it; a fault's warning goes to standard error whatever the filter says.
class FilteredXot : public xotrec::Records {
   public:
    FilteredXot(const Settings& s, XotLines& lines, const std::string& name)
        : xotrec::Records(s.analysis, [&s, &lines, name](const xotrec::Item& i) {
              const bool kept = s.filter->matches(i.record);
              lines.clock(i.stamp);
              if (i.problem == nullptr) {
                  if (kept) lines.packet(i.connection, i.side, i.record.input().frame, i.stamp);
              } else if (kept) {
                  lines.problem(i.connection, i.side, *i.problem, i.stamp);
              } else {
                  toolkit::message(name,
                                   xot::problem_warning(i.connection, i.side, *i.problem, i.stamp));
              }
          }) {}
};

int capture_lines(toolkit::Input& in, toolkit::Output& out, const Settings& s) {
    std::vector<unsigned char> data;
    if (!toolkit::read_all(in, data)) return toolkit::fail(in.name(), in.error(), kExitIo);
    XotLines lines(out, in.name());
    std::unique_ptr<FilteredXot> filtered;
    if (s.filter) filtered = std::make_unique<FilteredXot>(s, lines, in.name());
    xot::Sink& sink = filtered ? static_cast<xot::Sink&>(*filtered) : lines;
    const xot::Result r = xot::read_capture(data.data(), data.size(), s.xot_ports, sink);
    if (!r.ok) return toolkit::fail(in.name(), r.error, kExitIo);
    if (!lines.flush()) return out.write_failed();
    lineopts::capture_warnings(in, r);
    return out.commit();
}

int run(Settings& s) {
    toolkit::Input in;
    toolkit::Output out;
    if (const int st = lineopts::open(s, in, out, "output"); st != kExitOk) return st;
    if (lineopts::is_capture(in)) {
        return capture_lines(in, out, s);
    }
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<toolkit::Input> reader(in, frame);
    trace::Title title;
    if (!reader.title(title)) return toolkit::fail(in.name(), in.error(), kExitIo);
    lineopts::read_ahead(s, in);
    Converter converter(out, s);
    trace::Record r;
    uint64_t records = 0;
    while (reader.next(r)) {
        ++records;
        if (!converter.record(r)) return out.write_failed();
        if (records == analysis::kSideHold && converter.held_out())
            toolkit::message(in.name(), analysis::hold_warning());
    }
    if (reader.stop() == trace::Stop::read_failed)
        return toolkit::fail(in.name(), in.error(), kExitIo);
    if (reader.stop() == trace::Stop::zero_length)
        toolkit::message(in.name(), lineopts::zero_length_warning(records + 1));
    if (!converter.finish()) return out.write_failed();
    return out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnk2json", LNK_VERSION, argc, argv, parse, run);
}
