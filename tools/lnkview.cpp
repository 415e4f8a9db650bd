// lnkview: a line trace in the terminal: the list of records, the fields and octets of one, a
// filter, the calls, and the end of a trace that is still growing. Without a terminal on
// standard output (or with --print) it writes the list's lines for the records the filter keeps.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/filter_option.h"
#include "tools/line_options.h"
#include "tools/view_browser.h"
#include "tools/view_feed.h"
#include "tools/view_list.h"
#include "trace/record.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;

constexpr char kUsage[] = R"(Usage: lnkview [OPTION]... [TRACE]
Browse an X.25 line trace in the terminal: the records, the fields and octets of
each, a filter, the calls, and the end of a trace that is still being written.

Without TRACE, or with '-', the trace is read from standard input. When standard
output is no terminal, or with --print, the list's lines of the records the
filter keeps are written to it instead.

  -Y, --filter=EXPR     only the records that EXPR keeps (see lnkfilter(7))
  -p, --print           write the list instead of browsing it
  -r, --record=N        open the browser at record N
  -f, --follow          follow the end of the trace as it grows
      --dte=SIDE        snd or rcv: the side that is the DTE, whatever the
                        trace's link set-up says
  -h, --help            show this help and exit
  -V, --version         show the version and exit

Keys: arrows, j k, PgUp PgDn, g G, :N, /EXPR, n N, Enter, c, F, ?, q (see ? or
lnkview(1)).

Exit status: 0 success, 1 a bad command line, 2 a read or write failure.
)";

enum Long { kDte = 256 };

struct Settings {
    std::string trace = "-";
    std::string expression;
    std::unique_ptr<filter::Filter> filter;
    bool print = false, follow = false;
    uint64_t record = 1;
    analysis::Options analysis;
};

int take(int c, const char* raw, Settings& s) {
    const std::string v = raw != nullptr ? raw : "";
    switch (c) {
        case 'Y':
            s.expression = v;
            return filteropt::compile(v, s.filter, "--filter");
        case 'p':
            s.print = true;
            break;
        case 'f':
            s.follow = true;
            break;
        case 'r':
            if (!toolkit::parse_number(v, 1, UINT64_MAX - 1, s.record))
                return toolkit::usage_error("--record takes a record number, not " +
                                            toolkit::quoted(v));
            break;
        case kDte:
            return lineopts::take_dte(v, s.analysis);
    }
    return -1;
}

int parse(int argc, char** argv, Settings& s) {
    static const option kOptions[] = {
        {"filter", required_argument, nullptr, 'Y'}, {"print", no_argument, nullptr, 'p'},
        {"record", required_argument, nullptr, 'r'}, {"follow", no_argument, nullptr, 'f'},
        {"dte", required_argument, nullptr, kDte},
    };
    // The list needs each record's flags and call: no lists that grow, and only the calls still
    // open.
    s.analysis.keep_calls = false;
    s.analysis.max_events = 0;
    s.analysis.timeline = false;
    std::vector<std::string> names;
    const int status = toolkit::parse_options(
        argc, argv, "Y:pr:f", kOptions, kUsage,
        [&](int c, const char* value) { return take(c, value, s); }, names);
    if (status >= 0) return status;
    return toolkit::file_names(names, {&s.trace});
}

constexpr size_t kFlushAt = 1 << 18;

// The sides, from the trace read ahead to its deciding record, as every tool takes them; a pipe
// is held for instead.
void read_ahead(Settings& s, toolkit::Input& in) {
    lineopts::read_ahead(s.trace, in, s.analysis);
}

// The list's lines of the records the filter keeps, streamed: the memory is the same for any
// trace.
int print(Settings& s, toolkit::Input& in) {
    toolkit::Output out;
    if (const int st = out.open("-", in, toolkit::Output::text, "list"); st != kExitOk) return st;
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<toolkit::Input> reader(in, frame);
    trace::Title title;
    if (!reader.title(title)) return toolkit::fail(in.name(), std::strerror(errno), kExitIo);
    read_ahead(s, in);
    std::string buffer;
    buffer.reserve(kFlushAt + 256);
    bool failed = false;
    view::Days days;
    view::Feed feed(s.analysis, [&](const filter::Record& r) {
        if (s.filter && !s.filter->matches(r)) return true;
        view::append_list_line(buffer, r, days.day(r.result()));
        buffer += '\n';
        if (buffer.size() < kFlushAt) return true;
        failed = !out.write(buffer.data(), buffer.size());
        buffer.clear();
        return !failed;
    });
    trace::Record r;
    while (reader.next(r)) {
        if (!feed.record(r.header, Octets{r.octets, r.size})) return out.write_failed();
    }
    if (reader.stop() == trace::Stop::read_failed)
        return toolkit::fail(in.name(), std::strerror(errno), kExitIo);
    if (!feed.finish() || failed) return out.write_failed();
    if (feed.held_out()) toolkit::message(in.name(), analysis::hold_warning());
    if (reader.stop() == trace::Stop::zero_length)
        toolkit::message(in.name(), lineopts::zero_length_warning(feed.records() + 1));
    if (!out.write(buffer.data(), buffer.size())) return out.write_failed();
    return out.commit();
}

int run(Settings& s) {
    toolkit::Input in;
    if (!in.open(s.trace, "trace")) return kExitIo;
    const toolkit::Sniffed what = in.sniff();
    if (what == toolkit::Sniffed::pcap || what == toolkit::Sniffed::pcapng)
        return toolkit::fail(in.name(), "a capture: lnkview reads line traces only", kExitIo);
    if (what == toolkit::Sniffed::trace_text)
        toolkit::message(in.name(), "looks like trace text: make the trace with mktrace first");
    if (s.print || ::isatty(STDOUT_FILENO) == 0) return print(s, in);
    read_ahead(s, in);
    view::BrowserSettings b;
    b.trace = s.trace;
    b.expression = s.expression;
    b.record = s.record;
    b.follow = s.follow;
    b.analysis = s.analysis;
    return view::browse(b, in);
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnkview", LNK_VERSION, argc, argv, parse, run);
}
