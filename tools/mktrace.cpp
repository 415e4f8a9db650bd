// mktrace: builds a binary line trace from a readable text description, so that test fixtures
// and samples can be kept as text and reviewed line by line. The text's language is described
// in trace_text.cpp.
//
// The trace is written record by record as the lines are read, so a text of any size needs no
// more memory than its longest line.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/trace_text.h"

#ifndef LNK_VERSION
#define LNK_VERSION "unknown"
#endif

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

constexpr char kUsage[] =
    "usage: mktrace [OPTION]... [INPUT [OUTPUT]]\n"
    "Build a binary line trace from its text description.\n"
    "\n"
    "INPUT is the text and OUTPUT the trace; '-' or absent means standard input or\n"
    "standard output. The trace is not written to a terminal.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 built, 1 a bad command line or a bad text, 2 a read or write failure.\n";

// -1 when the trace is to be built, or the exit status to end with.
int parse_command_line(int argc, char** argv, std::string& input, std::string& output) {
    static const option kOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::vector<std::string> names;
    const int status = toolkit::parse_options(
        argc, argv, "hV", kOptions, kUsage, [](int, const char*) { return -1; }, names);
    if (status >= 0) return status;
    if (names.size() > 2) return toolkit::usage_error("too many arguments");
    input = !names.empty() ? names[0] : "-";
    output = names.size() > 1 ? names[1] : "-";
    return -1;
}

// A text in UTF-16 would fail on its first line with a puzzling message; a byte-order mark
// in front of UTF-8 is an editor's habit and is skipped.
int check_text(toolkit::Input& in) {
    switch (in.sniff()) {
        case toolkit::Sniffed::utf16:
            return toolkit::fail(in.name(), "UTF-16 text: save it as UTF-8 or ASCII", kExitUsage);
        case toolkit::Sniffed::utf8_bom: {
            toolkit::message(in.name(), "a UTF-8 byte-order mark at the start, skipped");
            unsigned char mark[3];
            if (in.read(mark, sizeof mark) < 0) {
                return toolkit::fail(in.name(), std::strerror(errno), kExitIo);
            }
            return kExitOk;
        }
        default:
            return kExitOk;
    }
}

// Every line is read, so that every error of the text is reported with its line; the trace
// is committed only when there was none.
int build(toolkit::Input& in, toolkit::Output& out) {
    toolkit::LineReader lines(in);
    tracetext::Parser parser;
    std::string line;
    bool bad = false;
    auto put = [&](const tracetext::Octets& octets) {
        return bad || octets.empty() || out.write(octets.data(), octets.size());
    };
    while (lines.next(line)) {
        tracetext::Octets octets;
        try {
            octets = parser.line(line);
        } catch (const tracetext::Error& e) {
            toolkit::message(in.name() + ":" + std::to_string(lines.number()), e.reason);
            bad = true;
        }
        if (!put(octets)) return out.write_failed();
    }
    if (lines.failed()) return toolkit::fail(in.name(), std::strerror(errno), kExitIo);
    if (lines.too_long()) {
        return toolkit::fail(in.name() + ":" + std::to_string(lines.number()),
                             "line longer than " + std::to_string(lines.max_line()) + " octets",
                             kExitUsage);
    }
    if (bad) return kExitUsage;
    if (!put(parser.finish())) return out.write_failed();
    if (parser.untitled_line() != 0) {
        toolkit::message(in.name() + ":" + std::to_string(parser.untitled_line()),
                         "no title line before the first record: an empty title written "
                         "(notitle writes none)");
    }
    return out.commit();
}

int run(int argc, char** argv) {
    std::string input, output;
    int status = parse_command_line(argc, argv, input, output);
    if (status >= 0) return status;
    toolkit::Input in;
    if (!in.open(input, "text")) return kExitIo;
    if ((status = check_text(in)) != kExitOk) return status;
    toolkit::Output out;
    if ((status = out.open(output, in, toolkit::Output::binary, "trace")) != kExitOk) {
        return status;
    }
    return build(in, out);
}

}  // namespace

int main(int argc, char** argv) {
    toolkit::set_program("mktrace", LNK_VERSION);
    return toolkit::guarded([&] { return run(argc, argv); });
}
