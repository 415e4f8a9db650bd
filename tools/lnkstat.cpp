// lnkstat: what happened on the line, from one pass over a trace: the link, the calls and the
// errors, as a text report or as one JSON object.
#include <getopt.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "page/page.h"
#include "report/printers.h"
#include "toolkit/toolkit.h"
#include "tools/line_options.h"
#include "trace/record.h"
#include "xot/analyse.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;

const std::string kUsage =
    std::string(R"(Usage: lnkstat [OPTION]... [TRACE]
Report what happened on an X.25 line: the link, the calls, the errors.

Without TRACE, or with '-', the trace is read from standard input. A pcap or
pcapng capture of X.25 over TCP (XOT) is read in its place: each TCP connection
is one virtual circuit, with no link level.

  -o, --output=FILE      write the report to FILE (default: standard output)
  -f, --format=FORMAT    text (the default), json, or html: one page with a
                         timeline, for any browser, offline
)") +
    lineopts::kDteHelp +
    R"(      --window=K         the LAPB window, 1 to 127 (default 7): an outstanding
                         count of K is "window full"
      --bps=N            the line speed in bit/s, for the line utilisation
      --threshold=NAME=VALUE
                         a finding's threshold (see lnkstat(1) for the names and
                         their defaults); may be given again
)" + lineopts::kLastHelp +
    R"(
Exit status: 0 the report was written, 1 a bad command line, 2 a read or
write failure.
)";

enum class Format { kText, kJson, kHtml };

struct Settings : lineopts::Settings {
    report::Settings report;
    Format format = Format::kText;
};

// -1 to run, or the status to end with.
int parse(int argc, char** argv, Settings& s) {
    enum { kBps = lineopts::kOwn, kThreshold };
    auto take = [&](int c, const char* value) {
        const std::string v = value != nullptr ? value : "";
        uint64_t n = 0;
        switch (c) {
            case 'f':
                if (v == "text") {
                    s.format = Format::kText;
                } else if (v == "json") {
                    s.format = Format::kJson;
                } else if (v == "html") {
                    s.format = Format::kHtml;
                } else {
                    return toolkit::usage_error("unknown format " + toolkit::quoted(v) +
                                                " (text, json or html)");
                }
                break;
            case kBps:
                if (!toolkit::parse_number(v, 1, 1000000000000ull, n))
                    return toolkit::usage_error("--bps takes a speed in bit/s, not " +
                                                toolkit::quoted(v));
                s.report.bps = n;
                break;
            case kThreshold:
                return lineopts::take_threshold(v, s.report.thresholds);
            default:
                return lineopts::take(c, value, s);
        }
        return -1;
    };
    const std::vector<option> options = lineopts::options({
        {"format", required_argument, nullptr, 'f'},
        {"bps", required_argument, nullptr, kBps},
        {"threshold", required_argument, nullptr, kThreshold},
    });
    std::vector<std::string> names;
    const int status = toolkit::parse_options(
        argc, argv, std::string(lineopts::kShort) + "f:", options, kUsage.c_str(), take, names);
    if (status >= 0) return status;
    if (const int st = toolkit::file_names(names, {&s.trace}); st >= 0) return st;
    s.report.window = s.analysis.window;
    s.analysis.timeline = s.format == Format::kHtml;
    s.report.file = s.trace;
    return -1;
}

// Reads the whole trace into the analysis. False on a read failure, after its message.
bool analyse(toolkit::Input& in, analysis::Analysis& a, bool& cut_short) {
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<toolkit::Input> reader(in, frame);
    trace::Title title;
    if (!reader.title(title)) return toolkit::fail(in.name(), in.error(), kExitIo), false;
    a.title(std::string_view(reinterpret_cast<const char*>(title.text), title.size));
    trace::Record r;
    uint64_t records = 0;
    while (reader.next(r)) {
        ++records;
        a.add(analysis::input_of(r.header, Octets{r.octets, r.size}));
    }
    if (reader.stop() == trace::Stop::read_failed)
        return toolkit::fail(in.name(), in.error(), kExitIo), false;
    lineopts::stop_warnings(in, a, reader.stop(), records);
    cut_short = reader.stop() == trace::Stop::header_cut ||
                reader.stop() == trace::Stop::frame_cut ||
                reader.stop() == trace::Stop::frame_missing;
    return true;
}

// The model of an XOT capture, its warnings on standard error. False after the message when
// the capture cannot be read.
bool analyse_capture(toolkit::Input& in, const Settings& s, analysis::Report& model) {
    std::vector<unsigned char> data;
    if (!toolkit::read_all(in, data)) return toolkit::fail(in.name(), in.error(), kExitIo), false;
    xot::Result read;
    std::vector<std::string> warnings;
    model = xot::analyse_capture(data.data(), data.size(), s.xot_ports, s.analysis, read, warnings);
    if (!read.ok) return toolkit::fail(in.name(), read.error, kExitIo), false;
    for (const std::string& w : warnings)
        toolkit::message(in.name(), w);
    lineopts::capture_warnings(in, read);
    return true;
}

// The model's lists grow by doubling, and glibc gives each large block it frees back to the
// system, so that the next one is made of pages that are new again, each a page fault. Kept in
// the heap instead (up to the largest block glibc will keep there), a freed block is reused for
// the small parts of the model that follow it, which makes fewer pages new: on a long trace the
// faults fall by a quarter, and the peak memory stays the same.
void keep_freed_memory() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

int run(Settings& s) {
    keep_freed_memory();
    toolkit::Input in;
    toolkit::Output out;
    if (const int st = lineopts::open(s, in, out, "report"); st != kExitOk) return st;

    // A long trace's model is many small allocations: they go with the process instead of one
    // by one. Held here, they stay reachable, so a leak checker sees no leak.
    static analysis::Report* kept = new analysis::Report;
    analysis::Report& model = *kept;
    if (lineopts::is_capture(in)) {
        if (!analyse_capture(in, s, model)) return kExitIo;
    } else {
        lineopts::read_ahead(s, in);
        analysis::Analysis a(s.analysis);
        bool cut_short = false;
        if (!analyse(in, a, cut_short)) return kExitIo;
        model = a.finish(cut_short);
    }
    if (s.format == Format::kHtml) {
        // The page is held whole: its lists are bounded by its own caps.
        const std::string doc = page::html(model, s.report, s.output);
        if (!out.write(doc.data(), doc.size())) return out.write_failed();
        return out.commit();
    }
    // The text and JSON reports go out as they are printed; a file is still put in place only
    // once it is whole.
    const report::Write write = [&](std::string_view block) {
        return out.write(block.data(), block.size());
    };
    const bool written = s.format == Format::kJson ? report::json(model, s.report, write)
                                                   : report::text(model, s.report, write);
    if (!written) return out.write_failed();
    return out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnkstat", LNK_VERSION, argc, argv, parse, run);
}
