// Fuzz target: any octets as a trace, written as text and built again by mktrace's parser, in
// process. The first input octet picks the options (bit 0: relative times), the rest is the
// trace. Beyond what the sanitizers catch, the text must parse without an error or a warning
// and give back the trace octet for octet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/trace_text.h"
#include "tools/trace_to_text.h"

namespace {

[[noreturn]] void fault(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "fuzz_text: %s\n--- text ---\n%s\n", what.c_str(), text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool relative = size > 0 && (data[0] & 1) != 0;
    const uint8_t* trace = data + (size > 0);
    const size_t trace_size = size - (size > 0);

    size_t at = 0;
    const auto read = [&](void* buf, size_t count) {
        const size_t n = count < trace_size - at ? count : trace_size - at;
        if (n > 0) std::memcpy(buf, trace + at, n);
        at += n;
        return static_cast<long>(n);
    };
    std::string text;
    const auto put = [&](std::string_view s) {
        text.append(s);
        return true;
    };
    tracetotext::Options options;
    options.relative = relative;
    if (tracetotext::convert(read, put, options) != tracetotext::Result::ok) {
        fault("the conversion failed", text);
    }

    tracetext::Parser parser;
    std::vector<uint8_t> back;
    size_t line_number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) fault("a line without its line feed", text);
        ++line_number;
        try {
            const tracetext::Octets octets =
                parser.line(std::string_view(text).substr(start, end - start));
            back.insert(back.end(), octets.begin(), octets.end());
        } catch (const tracetext::Error& e) {
            fault("line " + std::to_string(line_number) + ": " + e.reason, text);
        }
        start = end + 1;
    }
    const tracetext::Octets tail = parser.finish();
    back.insert(back.end(), tail.begin(), tail.end());
    if (parser.untitled_line() != 0) fault("mktrace would warn of a missing title", text);
    if (back.size() != trace_size ||
        (trace_size > 0 && std::memcmp(back.data(), trace, trace_size) != 0)) {
        fault("the text gives other octets than the trace", text);
    }
    return 0;
}
