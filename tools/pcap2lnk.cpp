// pcap2lnk: converts a capture of LAPB frames (LINKTYPE_SITA or LINKTYPE_LAPB_WITH_DIR, pcap or
// pcapng, read through libpcap) into a line trace, so that captures from HDLC cards and SITA
// tools can be listed and analysed like the line recorder's own traces.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/capture_to_trace.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

constexpr char kUsage[] = R"(usage: pcap2lnk [OPTION]... CAPTURE [TRACE]
Convert a pcap or pcapng capture of LAPB frames into a line trace, one record
per packet.

CAPTURE '-' reads the capture from standard input; without TRACE, or with '-',
the trace goes to standard output.
Link types: LINKTYPE_SITA (196) and LINKTYPE_LAPB_WITH_DIR (207).

  -m, --modulo=8|128  the LAPB modulo of every record; without it, lnk2pcap's
                      marks in its own pcapng, or else each link set-up (SABM,
                      SABME) decides for the records after it
  -q, --quiet         no summary
  -h, --help          show this help and exit
  -V, --version       show the version and exit

Times become ticks of the day, the date is dropped. Of a SITA capture only the
LAPB frames become records: frames of other protocols and received frames with
receive errors are left out, with a warning. A summary goes to standard error. Exit status: 0 converted, 1 a bad command line or a capture that cannot
become a trace, 2 a read or write failure.
)";

struct Settings {
    // Stays at infer unless -m is given.
    capconv::Modulo modulo = capconv::Modulo::infer;
    bool quiet = false;
    std::string capture_arg, trace_arg = "-";
};

// -1 when the conversion is to run, or the exit status to end with.
int parse_command_line(int argc, char** argv, Settings& s) {
    static const option kOptions[] = {
        {"modulo", required_argument, nullptr, 'm'},
        {"quiet", no_argument, nullptr, 'q'},
    };
    // Remembers that -m was seen, whatever its value, so that '-m 8 -m 8' is refused just like '-m
    // 8 -m 128'.
    bool modulo_given = false;
    // Returns -1 to go on with the next option, or the status of a usage error, which ends the
    // parsing.
    auto take = [&](int c, const char* value) {
        const std::string v = value != nullptr ? value : "";
        if (c == 'm') {
            if (modulo_given) return toolkit::usage_error("modulo given twice");
            modulo_given = true;
            // Compared as text, not as a number, so '08' or '8 ' is a bad modulo.
            if (v == "8") {
                s.modulo = capconv::Modulo::m8;
            } else if (v == "128") {
                s.modulo = capconv::Modulo::m128;
            } else {
                return toolkit::usage_error("bad modulo " + toolkit::quoted(v) + " (8 or 128)");
            }
        } else if (c == 'q') {
            s.quiet = true;
        }
        return -1;
    };
    std::vector<std::string> names;
    const int status = toolkit::parse_options(argc, argv, "m:q", kOptions, kUsage, take, names);
    if (status >= 0) return status;
    // The 1 makes the first name compulsory: capture_arg has no default, so standard input must be
    // asked for with '-', while a missing TRACE leaves trace_arg at '-'.
    return toolkit::file_names(names, {&s.capture_arg, &s.trace_arg}, 1, "no capture named");
}

// Turns a failed conversion into a message and an exit status: 1 when the input is no capture or
// has the wrong link type, 2 for any other failure.
int refuse(const toolkit::Input& in, const capconv::Result& r) {
    if (r.failure == capconv::Failure::not_a_capture) {
        return toolkit::fail(in.name(), "not a pcap or pcapng capture (" + r.error + ")",
                             kExitUsage);
    }
    if (r.failure == capconv::Failure::link_type) {
        // The converter may know only the link type's number; the message then says 'unnamed'
        // rather than showing empty brackets.
        const std::string name = r.link_name.empty() ? "unnamed" : r.link_name;
        return toolkit::fail(in.name(),
                             "link type " + std::to_string(r.link_code) + " (" + name +
                                 ") carries no LAPB frames a trace can hold (only 196, SITA, "
                                 "and 207, LAPB_WITH_DIR)",
                             kExitUsage);
    }
    return toolkit::fail(in.name(), r.error, kExitIo);
}

// Works in whole steps: open both ends, read the capture, convert it in memory, write, commit,
// then report. Each step returns its own status on failure, so nothing later runs on a half-done
// result.
int run(Settings& settings) {
    toolkit::Input in;
    if (!in.open(settings.capture_arg, "capture")) return kExitIo;
    toolkit::Output out;
    // Opened before the capture is read, so an output that is refused is reported without reading
    // a large input first.
    int status = out.open(settings.trace_arg, in, toolkit::Output::binary, "trace");
    if (status != kExitOk) return status;
    std::vector<unsigned char> capture;
    if (!toolkit::read_all(in, capture)) return toolkit::fail(in.name(), in.error(), kExitIo);

    // The trace is built here in full before the first octet is written, so a capture that fails
    // to convert leaves no partial trace in the output. Memory therefore grows with both the
    // capture and the trace.
    std::vector<unsigned char> trace;
    const capconv::Result r =
        capconv::convert(capture.data(), capture.size(), settings.modulo, trace);
    if (r.failure != capconv::Failure::none) return refuse(in, r);
    if (!out.write(trace.data(), trace.size())) return out.write_failed();
    // The messages below wait for the commit, so a summary is never shown for a trace that could
    // not be completed.
    status = out.commit();
    if (status != kExitOk) return status;
    for (const std::string& w : capconv::warnings(r.counts))
        toolkit::message(in.name(), w);
    // --quiet drops just this summary; the warnings above are given regardless.
    if (!settings.quiet) toolkit::message("", capconv::summary(r.counts));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("pcap2lnk", LNK_VERSION, argc, argv, parse_command_line, run);
}
