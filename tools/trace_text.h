// The parser of trace text (see trace_text.cpp for the language): one line in, the trace
// octets it stands for out. What it keeps between lines is small (the side of the DTE, the
// last record's time, the `auto` sequence numbers), so a text of any size is turned into a
// trace one line at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/encode.h"
#include "text/lexer.h"

namespace tracetext {

using Octets = std::vector<uint8_t>;

// Why a line was refused (the reason only, as the text layer throws it); the caller adds where
// it is.
using Error = text::Error;

class Parser {
   public:
    // The octets of one line, without its line end: none for a blank or comment line. Throws
    // Error for a line that is not trace text; the next line is read as if it were not there.
    Octets line(std::string_view line);

    // What the end of the text adds: the empty title of a text that has no line but comments.
    Octets finish();

    // The number of the first line that wrote octets with no `title` or `notitle` line before
    // it, which then got an empty title in front; 0 when the text had its title.
    size_t untitled_line() const { return untitled_line_; }

   private:
    Octets record(std::string_view fields, std::string_view frame);

    text::Encoder encoder_;
    std::optional<uint32_t> previous_ticks_;
    size_t lines_ = 0;
    bool titled_ = false;  // a title or notitle line, or octets behind an empty title
    size_t untitled_line_ = 0;
};

}  // namespace tracetext
