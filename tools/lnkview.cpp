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
#include "tools/view_capture.h"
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
filter keeps are written to it instead. A pcap or pcapng capture of X.25 over
TCP (XOT) is read in the trace's place, whole: a record per X.25 packet.

  -Y, --filter=EXPR     only the records that EXPR keeps (see lnkfilter(7))
  -p, --print           write the list instead of browsing it
  -r, --record=N        open the browser at record N
  -f, --follow          follow the end of the trace as it grows
      --dte=SIDE        snd or rcv: the side that is the DTE, whatever the
                        trace's link set-up says
      --xot-port=PORT   a capture: XOT on TCP port PORT too, besides 1998;
                        may be given again
  -h, --help            show this help and exit
  -V, --version         show the version and exit

Keys: arrows, j k, PgUp PgDn, g G, :N, /EXPR, n N, Enter, c, F, ?, q (see ? or
lnkview(1)).

Exit status: 0 success, 1 a bad command line, 2 a read or write failure.
)";

// Values start at 256, above the code of any option letter, so one switch in take can tell the
// long-only options from 'Y', 'p', 'r' and 'f'.
enum Long { kDte = 256, kXotPort };

struct Settings {
    std::string trace = "-";
    std::string expression;
    std::unique_ptr<filter::Filter> filter;
    bool print = false, follow = false;
    uint64_t record = 1;
    analysis::Options analysis;
    lineopts::Settings capture;  // its XOT ports
};

// Stores one option in s. -1 lets the parsing go on; a status of 0 or more makes parse end the
// program with it, so the helpers' results are passed straight back.
int take(int c, const char* raw, Settings& s) {
    // An option without an argument comes with a null pointer, from which a std::string must not
    // be built.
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
            // 0 is refused because records count from 1. The largest 64-bit value is refused too,
            // so one can be added to an accepted number without wrapping to 0.
            if (!toolkit::parse_number(v, 1, UINT64_MAX - 1, s.record))
                return toolkit::usage_error("--record takes a record number, not " +
                                            toolkit::quoted(v));
            break;
        case kDte:
            return lineopts::take_dte(v, s.analysis);
        case kXotPort:
            return lineopts::take(lineopts::kXotPort, raw, s.capture);
    }
    return -1;
}

int parse(int argc, char** argv, Settings& s) {
    static const option kOptions[] = {
        {"filter", required_argument, nullptr, 'Y'},
        {"print", no_argument, nullptr, 'p'},
        {"record", required_argument, nullptr, 'r'},
        {"follow", no_argument, nullptr, 'f'},
        {"dte", required_argument, nullptr, kDte},
        {"xot-port", required_argument, nullptr, kXotPort},
    };
    // The list needs each record's flags and call: no lists that grow, only the calls still
    // open, and none of the figures that only the reports print.
    s.analysis.keep_calls = false;
    s.analysis.max_events = 0;
    s.analysis.timeline = false;
    s.analysis.ack_delays = false;
    s.analysis.call_figures = false;
    std::vector<std::string> names;
    // Each option goes through take into s, while the operands gather in names. s.trace is set
    // from them only afterwards, and keeps its '-' when there are none.
    const int status = toolkit::parse_options(
        argc, argv, "Y:pr:f", kOptions, kUsage,
        [&](int c, const char* value) { return take(c, value, s); }, names);
    if (status >= 0) return status;
    return toolkit::file_names(names, {&s.trace});
}

// 262144 octets: print and capture gather lines up to this size before they write, so a long list
// does not cost a write for each line.
constexpr size_t kFlushAt = 1 << 18;

// The sides, from the trace read ahead to its deciding record, as every tool takes them; a pipe
// is held for instead.
void read_ahead(Settings& s, toolkit::Input& in) {
    // This changes s.analysis, so it has to run before anything takes a copy or builds on it: the
    // feed in print, the browser's settings in run.
    lineopts::read_ahead(s.trace, in, s.analysis);
}

// The list's lines of the records the filter keeps, streamed: the memory is the same for any
// trace.
int print(Settings& s, toolkit::Input& in) {
    toolkit::Output out;
    if (const int st = out.open("-", in, toolkit::Output::text, "list"); st != kExitOk) return st;
    // The reader puts each record's octets here, over those of the record before, so whoever needs
    // them after the next call of reader.next must copy them. Being static, the buffer takes no
    // stack.
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<toolkit::Input> reader(in, frame);
    trace::Title title;
    if (!reader.title(title)) return toolkit::fail(in.name(), std::strerror(errno), kExitIo);
    read_ahead(s, in);
    std::string buffer;
    // The size is tested after a line is added, so the buffer can pass kFlushAt by one line. The
    // spare 256 octets take that line without growing the buffer.
    buffer.reserve(kFlushAt + 256);
    bool failed = false;
    view::Days days;
    // Called for a record once the feed hands it on. True asks for more, also when the filter
    // drops the record; false, given only after a failed write, stops the feed.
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
    // Tested before feed.finish(), because errno must still be the one the failed read left.
    // Returning here also skips the commit.
    if (reader.stop() == trace::Stop::read_failed)
        return toolkit::fail(in.name(), std::strerror(errno), kExitIo);
    // The feed is finished before the last write of the buffer, so that lines added by records it
    // lets go only now are written as well.
    if (!feed.finish() || failed) return out.write_failed();
    if (feed.held_out()) toolkit::message(in.name(), analysis::hold_warning());
    // The record of length 0 never reached the feed, so its number is one past the feed's count:
    // after 41 records the warning names record 42.
    if (reader.stop() == trace::Stop::zero_length)
        toolkit::message(in.name(), lineopts::zero_length_warning(feed.records() + 1));
    if (!out.write(buffer.data(), buffer.size())) return out.write_failed();
    return out.commit();
}

// The browser's settings from the command line's.
view::BrowserSettings browser_settings(const Settings& s) {
    view::BrowserSettings b;
    b.trace = s.trace;
    // The filter goes over as its text; the compiled one is held by a unique_ptr in s and cannot
    // be copied.
    b.expression = s.expression;
    b.record = s.record;
    b.follow = s.follow;
    b.analysis = s.analysis;
    return b;
}

// An XOT capture, read whole as lnkstat reads it: its list, or the browser.
int capture(Settings& s, toolkit::Input& in) {
    // Holds the capture for the whole call: records is built from a pointer into it and is still
    // in use while the browser runs.
    std::vector<unsigned char> data;
    if (!toolkit::read_all(in, data)) return toolkit::fail(in.name(), in.error(), kExitIo);
    const bool print = s.print || ::isatty(STDOUT_FILENO) == 0;
    toolkit::Output out;
    if (print) {
        if (const int st = out.open("-", in, toolkit::Output::text, "list"); st != kExitOk)
            return st;
    }
    xot::Result read;
    // The constructor also fills read, so read.ok means something only after this line and is
    // tested before any record is asked for.
    const view::CaptureRecords records(data.data(), data.size(), s.capture.xot_ports, s.analysis,
                                       read);
    if (!read.ok) return toolkit::fail(in.name(), read.error, kExitIo);
    if (!print) return view::browse(browser_settings(s), records);
    for (const std::string& w : records.warnings())
        toolkit::message(in.name(), w);
    lineopts::capture_warnings(in, read);
    std::string buffer;
    analysis::Input i;
    analysis::RecordResult r;
    uint64_t connection = 0;
    // n counts the capture's records from 1, those the filter drops included, so records.day(n) is
    // asked about the right one. The loop ends when record() finds no record n.
    for (uint64_t n = 1; records.record(n, i, r, connection); ++n) {
        filter::Record rec(i, i.frame.size, r);
        // Done before the match and the line, since both read rec.
        rec.without_link(connection);
        if (s.filter && !s.filter->matches(rec)) continue;
        view::append_capture_line(buffer, rec, records.day(n), view::problem_words(r));
        buffer += '\n';
        if (buffer.size() >= kFlushAt) {
            if (!out.write(buffer.data(), buffer.size())) return out.write_failed();
            buffer.clear();
        }
    }
    // Writes what is left below kFlushAt; the buffer may be empty here, when the filter kept
    // nothing.
    if (!out.write(buffer.data(), buffer.size())) return out.write_failed();
    return out.commit();
}

// Picks the path by the input's first look: a capture goes its own way before any trace reader
// sees it, and a trace is then printed or browsed.
int run(Settings& s) {
    toolkit::Input in;
    if (!in.open(s.trace, "trace")) return kExitIo;
    if (lineopts::is_capture(in)) return capture(s, in);
    const toolkit::Sniffed what = in.sniff();
    // Only a message: the input is still read as a trace afterwards.
    if (what == toolkit::Sniffed::trace_text)
        toolkit::message(in.name(), "looks like trace text: make the trace with mktrace first");
    if (s.print || ::isatty(STDOUT_FILENO) == 0) return print(s, in);
    // Must come before browser_settings, which copies s.analysis; sides found later would not
    // reach the browser.
    read_ahead(s, in);
    return view::browse(browser_settings(s), in);
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnkview", LNK_VERSION, argc, argv, parse, run);
}
