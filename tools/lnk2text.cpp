// lnk2text: writes any trace back as mktrace's text, frames and packets by name where that
// gives back their octets and in hex where it does not, so that a recorder's trace can be read,
// diffed, edited and built again: mktrace turns the text into the very same file.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/line_options.h"
#include "tools/trace_to_text.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

constexpr char kUsage[] = R"(usage: lnk2text [OPTION]... [TRACE]
Write a line trace as the text mktrace builds it from.

TRACE '-' or absent reads standard input. Each record becomes one line: the frame and
its packet by name where that form gives back the same octets, in hex otherwise, with
a comment naming them. mktrace turns the text into the very same trace.

  -o, --output=FILE  write the text to FILE (default: standard output)
  -r, --relative     times after the first record as +S.T from the record before
  -h, --help         show this help and exit
  -V, --version      show the version and exit

Exit status: 0 written, 1 a bad command line, 2 a read or write failure.
)";

struct Settings {
    std::string input = "-", output = "-";
    tracetotext::Options options;
};

// -1 when the text is to be written, or the exit status to end with.
int parse_command_line(int argc, char** argv, Settings& s) {
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"relative", no_argument, nullptr, 'r'},
    };
    std::vector<std::string> names;
    const int status = toolkit::parse_options(
        argc, argv, "o:r", kOptions, kUsage,
        [&](int code, const char* value) {
            if (code == 'o') s.output = value;
            if (code == 'r') s.options.relative = true;
            return -1;
        },
        names);
    if (status >= 0) return status;
    return toolkit::file_names(names, {&s.input});
}

int run(Settings& s) {
    toolkit::Input in;
    if (!in.open(s.input, "trace")) return kExitIo;
    toolkit::Output out;
    const int status = out.open(s.output, in, toolkit::Output::text, "text");
    if (status != kExitOk) return status;

    if (const auto d = lineopts::read_ahead(s.input, in)) s.options.dte_received = d->dte_received;
    s.options.held_out = [&] { toolkit::message(in.name(), analysis::hold_warning()); };
    const auto read = [&](void* buf, size_t count) { return in.read(buf, count); };
    const auto put = [&](std::string_view text) { return out.write(text.data(), text.size()); };
    switch (tracetotext::convert(read, put, s.options)) {
        case tracetotext::Result::ok:
            return out.commit();
        case tracetotext::Result::read_failed:
            return toolkit::fail(in.name(), in.error(), kExitIo);
        case tracetotext::Result::write_failed:
            return out.write_failed();
    }
    return kExitIo;
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnk2text", LNK_VERSION, argc, argv, parse_command_line, run);
}
