// The parser of trace text (see trace_text.cpp for the language): one line in, the trace
// octets it stands for out. It holds no state between lines, so a text of any size is turned
// into a trace one line at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tracetext {

using Octets = std::vector<uint8_t>;

// Why a line was refused; the caller adds where it is.
struct Error {
    std::string reason;
};

// The octets of one line, without its line end: none for a blank or comment line. Throws
// Error for a line that is not trace text.
Octets parse_line(std::string_view line);

}  // namespace tracetext
