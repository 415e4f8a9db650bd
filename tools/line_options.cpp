/*
 * Takes the command-line options that the line tools share into Settings, opens the trace and the
 * output from them, and words the warnings about how the input ended. The take functions return -1
 * to go on, or else the status that usage_error gives after its message. The options have to be
 * taken before open, and the input must be open before read_ahead, which looks through the trace
 * for the sides when none is set. stop_warnings comes after the reading, as it needs the number of
 * records read.
 */
#include "tools/line_options.h"

#include <cmath>
#include <cstdlib>

#include "trace/record.h"

namespace lineopts {

// The shared options come first, then the tool's own. No all-zero entry is added here, so the one
// getopt_long needs at the end must come from own or from the caller.
std::vector<option> options(std::initializer_list<option> own) {
    std::vector<option> all = {
        {"output", required_argument, nullptr, 'o'},
        {"dte", required_argument, nullptr, kDte},
        {"window", required_argument, nullptr, kWindow},
        {"xot-port", required_argument, nullptr, kXotPort},
    };
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

int take_dte(const std::string& value, analysis::Options& o) {
    if (value != "snd" && value != "rcv")
        return toolkit::usage_error("--dte takes snd or rcv, not " + toolkit::quoted(value));
    o.dte_received = value == "rcv";
    return -1;
}

int take_threshold(const std::string& value, analysis::Thresholds& t) {
    const size_t eq = value.find('=');
    // Without an equals sign the name is empty and number is an empty string, so strtod still has
    // something valid to read before the value is refused.
    const std::string name = value.substr(0, eq == std::string::npos ? 0 : eq);
    char* end = nullptr;
    const char* number = eq == std::string::npos ? "" : value.c_str() + eq + 1;
    const double v = std::strtod(number, &end);
    // The empty number needs its own test: for "NAME=" strtod stops at the terminator, and *end
    // alone would pass it as 0. strtod also reads "inf" and "nan" and turns 1e999 into infinity;
    // isfinite refuses these.
    if (eq == std::string::npos || *number == '\0' || *end != '\0' || !std::isfinite(v) || v < 0)
        return toolkit::usage_error("--threshold takes NAME=VALUE, a number of 0 or more, not " +
                                    toolkit::quoted(value));
    if (!t.set(name, v))
        return toolkit::usage_error("no threshold is named " + toolkit::quoted(name));
    return -1;
}

int take(int code, const char* value, Settings& s) {
    // An option without an argument has a null value, from which a std::string must not be built.
    const std::string v = value != nullptr ? value : "";
    uint64_t n = 0;
    switch (code) {
        case 'o':
            s.output = v;
            break;
        case kDte:
            return take_dte(v, s.analysis);
        case kWindow:
            if (!toolkit::parse_number(v, 1, 127, n))
                return toolkit::usage_error("--window takes 1 to 127, not " + toolkit::quoted(v));
            s.analysis.window = static_cast<unsigned>(n);
            break;
        case kXotPort:
            if (!toolkit::parse_number(v, 1, 65535, n))
                return toolkit::usage_error("--xot-port takes a TCP port, 1 to 65535, not " +
                                            toolkit::quoted(v));
            // Repeated ports add up, whereas a repeated --output or --window replaces the earlier
            // value.
            s.xot_ports.push_back(static_cast<uint16_t>(n));
            break;
    }
    return -1;
}

int open(const Settings& s, toolkit::Input& in, toolkit::Output& out, const char* what) {
    if (!in.open(s.trace, "trace")) return toolkit::kExitIo;
    // Just a hint: the tool goes on and reads the input as a trace.
    if (in.sniff() == toolkit::Sniffed::trace_text)
        toolkit::message(in.name(), "looks like trace text: make the trace with mktrace first");
    return out.open(s.output, in, toolkit::Output::text, what);
}

std::optional<analysis::SideDecision> read_ahead(const std::string& name, toolkit::Input& in) {
    // A regular file can be read again from its start, gzip data through its own opening; a
    // pipe or a terminal is read once.
    if (!in.id().regular) return std::nullopt;
    toolkit::Input again;
    if (!again.open(name == "-" ? "/dev/stdin" : name, in.what())) return std::nullopt;
    // Static to keep a buffer of the largest frame off the stack; calls share it, so two must not
    // run at once.
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<toolkit::Input> reader(again, frame);
    trace::Title title;
    // The title stands before the records and has to be read past before find_sides can start on
    // them.
    if (!reader.title(title)) return std::nullopt;
    return analysis::find_sides(reader);
}

void read_ahead(const std::string& name, toolkit::Input& in, analysis::Options& options) {
    if (options.dte_received) return;
    // Without a decision the options stay as they were, read_ahead included.
    if (const std::optional<analysis::SideDecision> d = read_ahead(name, in)) {
        options.dte_received = d->dte_received;
        options.decided_by = d->record;
        options.read_ahead = true;
    }
}

void read_ahead(Settings& s, toolkit::Input& in) {
    read_ahead(s.trace, in, s.analysis);
}

std::string zero_length_warning(uint64_t record) {
    return "record " + std::to_string(record) + " has length 0: the trace ends there";
}

void stop_warnings(const toolkit::Input& in, analysis::Analysis& a, trace::Stop stop,
                   uint64_t records) {
    if (a.held_out()) toolkit::message(in.name(), analysis::hold_warning());
    if (stop != trace::Stop::zero_length) return;
    // records counts those read whole, so the one that stopped the reading is the next: after 12
    // records it is record 13.
    a.stopped(records + 1, "length 0");
    toolkit::message(in.name(), zero_length_warning(records + 1));
}

bool is_capture(toolkit::Input& in) {
    const toolkit::Sniffed what = in.sniff();
    return what == toolkit::Sniffed::pcap || what == toolkit::Sniffed::pcapng;
}

void capture_warnings(const toolkit::Input& in, const xot::Result& r) {
    // The two tests are independent: a capture cut short before its first XOT segment gets both
    // messages.
    if (r.truncated) toolkit::message(in.name(), r.truncation);
    if (r.counts.segments == 0) toolkit::message(in.name(), "no TCP segment on an XOT port");
}

}  // namespace lineopts
