// lnk2pcap: converts a line trace into a pcap or pcapng capture, one packet per record, so that a
// frame the listing only summarises can be taken apart in a packet analyser.
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/trace_to_capture.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

// Turns a line trace into a capture in a single pass. parse_command_line fills Settings; run opens
// the trace, has check_trace look at what kind of data it holds, and only then opens the output,
// so a refused input leaves the output unopened. convert joins the two through
// pcapconv::Converter, which takes its input from the trace and writes through OutputSink. The
// output is committed only when the converter reports no failure, and the counts it gathered
// become the warning and the summary on standard error after that commit.
constexpr char kUsage[] = R"(usage: lnk2pcap [OPTION]... TRACE [OUT.pcap]
Convert a line trace into a pcap or pcapng capture file, one packet per record.

TRACE '-' reads the trace from standard input; without OUT, or with '-',
the capture goes to standard output.

  -l, --linktype=TYPE    sita: LINKTYPE_SITA (196), decoded as LAPB and X.25;
                         the default
                         lapb-with-dir: LINKTYPE_LAPB_WITH_DIR (207)
                         (either name in any case)
  -f, --format=FORMAT    pcap: classic pcap, the default
                         pcapng: with the title as the section comment, the
                         direction in the packet flags and the comment
                         'LAPB modulo 128' on every modulo-128 record
  -d, --date=YYYY-MM-DD  the day of the first record (default 1970-01-01);
                         the day moves on when the time of day goes back by
                         more than twelve hours
  -q, --quiet            no summary and no warnings
  -h, --help             show this help and exit
  -V, --version          show the version and exit

A summary, and a warning when records are modulo 128 (which packet analysers
decode as modulo 8), go to standard error. Exit status: 0 converted,
1 a bad command line, 2 a read or write failure.
)";

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before. 1970-01-01 gives y = 1969, era 4, yoe 369, doy 306 and
    // doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Integer division rounds towards zero; the - 399 makes it round down for negative years,
    // which keeps yoe within 0 to 399. January of year 0 has y = -1, so era is -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap_year(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "YYYY-MM-DD" to days since 1970-01-01; false for anything else, or a day whose midnight a
// pcap time stamp cannot hold.
bool parse_date(std::string_view text, int64_t& days) {
    // The length is tested first, which keeps the two index accesses in range. The width is fixed,
    // so 2024-1-5 is refused.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    unsigned y = 0, m = 0, d = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) continue;
        if (text[i] < '0' || text[i] > '9') return false;
        unsigned& field = i < 4 ? y : i < 7 ? m : d;
        field = field * 10 + static_cast<unsigned>(text[i] - '0');
    }
    static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it picks an entry of kMonthDays.
    if (m < 1 || m > 12 || d < 1) return false;
    if (d > kMonthDays[m - 1] + (m == 2 && leap_year(y) ? 1 : 0)) return false;
    days = days_from_civil(y, m, d);
    // A date before 1970 gives a negative count, which the cast would turn into a huge one, so the
    // sign is tested first. 2106-02-07 is day 49710, and its midnight, second 4294944000, still
    // fits.
    return days >= 0 && static_cast<uint64_t>(days) * 86400 <= pcapconv::kLastSecond;
}

// trace_arg has no default because the command line must name a trace; out_arg falls back to
// standard output. first_day counts days from 1970-01-01.
struct Settings {
    capture::Setup setup;
    int64_t first_day = 0;
    bool quiet = false;
    std::string trace_arg, out_arg = "-";
};

// The result points into capture::kLinkTypes, so the caller must not free it; null means that no
// name matched.
const capture::LinkType* find_link_type(const char* name) {
    for (const capture::LinkType& t : capture::kLinkTypes) {
        if (::strcasecmp(name, t.name) == 0) return &t;
    }
    return nullptr;
}

// -1 when the conversion is to run, or the exit status to end with.
int parse_command_line(int argc, char** argv, Settings& s) {
    static const option kOptions[] = {
        {"linktype", required_argument, nullptr, 'l'},
        {"format", required_argument, nullptr, 'f'},
        {"date", required_argument, nullptr, 'd'},
        {"quiet", no_argument, nullptr, 'q'},
    };
    // These tell a repeated option from a first one, which the settings alone cannot, as they
    // start with defaults. A second -q changes nothing and needs no flag.
    bool link_given = false, date_given = false, format_given = false;
    auto take = [&](int c, const char* value) {
        // value may be null for an option without an argument, and a std::string must not be built
        // from a null pointer.
        const std::string v = value != nullptr ? value : "";
        if (c == 'l') {
            if (link_given) return toolkit::usage_error("link type given twice");
            link_given = true;
            // An unknown name leaves null in the setup, but the usage error below ends the tool
            // before convert could use it.
            s.setup.link = find_link_type(value);
            if (s.setup.link == nullptr) {
                return toolkit::usage_error("unknown link type " + toolkit::quoted(v) +
                                            " (sita or lapb-with-dir)");
            }
        } else if (c == 'f') {
            if (format_given) return toolkit::usage_error("format given twice");
            format_given = true;
            if (::strcasecmp(value, "pcap") == 0) {
                s.setup.format = capture::Format::pcap;
            } else if (::strcasecmp(value, "pcapng") == 0) {
                s.setup.format = capture::Format::pcapng;
            } else {
                return toolkit::usage_error("unknown format " + toolkit::quoted(v) +
                                            " (pcap or pcapng)");
            }
        } else if (c == 'q') {
            s.quiet = true;
        } else if (c == 'd') {
            if (date_given) return toolkit::usage_error("date given twice");
            date_given = true;
            if (!parse_date(v, s.first_day)) {
                return toolkit::usage_error("bad date " + toolkit::quoted(v) +
                                            " (YYYY-MM-DD, from 1970-01-01 to 2106-02-07)");
            }
        }
        return -1;
    };
    std::vector<std::string> names;
    const int status = toolkit::parse_options(argc, argv, "l:f:d:q", kOptions, kUsage, take, names);
    if (status >= 0) return status;
    // Only the first name is required; without a second, out_arg keeps its '-'.
    return toolkit::file_names(names, {&s.trace_arg, &s.out_arg}, 1, "no trace named");
}

// A capture given as the trace is a slip of the hand (the names swapped): converting it would
// replace the trace with a capture of the capture.
int check_trace(toolkit::Input& in, bool quiet) {
    switch (in.sniff()) {
        case toolkit::Sniffed::pcap:
        case toolkit::Sniffed::pcapng:
            return toolkit::usage_error(in.name() +
                                        " is a capture, not a trace (are the names swapped?)");
        // Trace text gets a warning at most and still goes on to the conversion, whereas a capture
        // is refused.
        case toolkit::Sniffed::trace_text:
            if (!quiet) {
                toolkit::message(in.name(),
                                 "looks like trace text: make the trace with mktrace first");
            }
            return kExitOk;
        default:
            return kExitOk;
    }
}

// Gives the converter the write member it is instantiated with. It only refers to the output,
// which must outlive it.
struct OutputSink {
    toolkit::Output& out;
    bool write(const void* buf, size_t n) { return out.write(buf, n); }
};

// Packet analysers take every LAPB frame as modulo 8: a modulo-128 record's N(S), N(R) and
// packet are misread there, with nothing to show it.
void warn_modulo128(const toolkit::Input& in, const pcapconv::Counts& c) {
    if (c.modulo128 == 0) return;
    toolkit::message(in.name(), std::to_string(c.modulo128) +
                                    (c.modulo128 == 1 ? " record is" : " records are") +
                                    " LAPB modulo 128 (the first is record " +
                                    std::to_string(c.first_modulo128) +
                                    "): Wireshark and tshark decode them as modulo 8");
}

int convert(toolkit::Input& in, toolkit::Output& out, const Settings& s) {
    OutputSink sink{out};
    pcapconv::Converter<toolkit::Input, OutputSink> converter(in, sink, s.setup, LNK_VERSION,
                                                              s.first_day);
    // Each failure returns before commit() is reached, so a capture that stopped part-way is not
    // committed.
    switch (converter.run()) {
        case pcapconv::Failure::none:
            break;
        case pcapconv::Failure::read:
            return toolkit::fail(in.name(), in.error(), kExitIo);
        case pcapconv::Failure::write:
            return out.write_failed();
        // A day that parse_date accepts can still end here: with --date=2106-02-07, a record at
        // 07:00 is past the limit. The message names the output because the limit is the capture
        // format's.
        case pcapconv::Failure::time_overflow:
            return toolkit::fail(out.name(),
                                 "record " + std::to_string(converter.record_number()) +
                                     " falls after 2106-02-07 06:28:15, the last time a pcap "
                                     "file can hold",
                                 kExitIo);
    }
    // The commit can fail too, so the summary waits for its status and never reports a conversion
    // that was not completed.
    const int status = out.commit();
    if (status == kExitOk && !s.quiet) {
        warn_modulo128(in, converter.counts());
        toolkit::message("", pcapconv::summary(converter.counts()));
    }
    return status;
}

int run(Settings& settings) {
    toolkit::Input in;
    if (!in.open(settings.trace_arg, "trace")) return kExitIo;
    int status = check_trace(in, settings.quiet);
    if (status != kExitOk) return status;
    toolkit::Output out;
    // The output is opened with the input as an argument, so the input has to be open by now.
    status = out.open(settings.out_arg, in, toolkit::Output::binary, "capture");
    if (status != kExitOk) return status;
    return convert(in, out, settings);
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnk2pcap", LNK_VERSION, argc, argv, parse_command_line, run);
}
