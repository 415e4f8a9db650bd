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

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

constexpr char kUsage[] = R"(usage: mktrace [OPTION]... [INPUT [OUTPUT]]
Build a binary line trace from its text description.

INPUT is the text and OUTPUT the trace; '-' or absent means standard input or
standard output. The trace is not written to a terminal.

  -h, --help     show this help and exit
  -V, --version  show the version and exit

Exit status: 0 built, 1 a bad command line or a bad text, 2 a read or write failure.
)";

struct Settings {
    std::string input = "-", output = "-";  // the text and the trace
};

// -1 when the trace is to be built, or the exit status to end with.
int parse_command_line(int argc, char** argv, Settings& s) {
    std::vector<std::string> names;
    const int status = toolkit::parse_options(
        argc, argv, "", {}, kUsage, [](int, const char*) { return -1; }, names);
    if (status >= 0) return status;
    return toolkit::file_names(names, {&s.input, &s.output});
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
                return toolkit::fail(in.name(), in.error(), kExitIo);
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
    if (lines.failed()) return toolkit::fail(in.name(), in.error(), kExitIo);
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

int run(Settings& s) {
    toolkit::Input in;
    if (!in.open(s.input, "text")) return kExitIo;
    int status = check_text(in);
    if (status != kExitOk) return status;
    toolkit::Output out;
    if ((status = out.open(s.output, in, toolkit::Output::binary, "trace")) != kExitOk) {
        return status;
    }
    return build(in, out);
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("mktrace", LNK_VERSION, argc, argv, parse_command_line, run);
}
