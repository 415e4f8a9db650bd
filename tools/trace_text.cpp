// The trace text that mktrace reads, one line at a time:
//
//   title "TEXT" [length=N]       length octet and title octets (C escapes, \xNN)
//   notitle                        no title octets at all: what follows starts the file
//   FIELDS : FRAME                 one record: 8-octet header, then the frame octets
//   raw OCTETS                     octets appended verbatim
//   dte rcv | dte snd              which side is the DTE, for the addresses of named frames
//
// FIELDS: rcv | snd | dir=N, m8 | m128 | mode=N, HH:MM:SS.T | HH:MM:SS.TTT | +S.T | ticks=N,
// oct1=XX, flags=XX, len=N.
// FRAME: OCTETS, or a frame and its packet by name (text/encode.h).
// OCTETS: two hex digits each, blanks optional, XX*N repeats an octet N times, "strings" with
// C escapes; a record or a raw line holds at most 65535 of them. A '#' outside a string starts
// a comment.
#include "tools/trace_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/clock.h"
#include "text/lexer.h"
#include "trace/record.h"
#include "trace/timestamp.h"

namespace tracetext {
namespace {

using text::fail;
using text::is_blank;
using text::is_digit;
using text::lower;
using text::parse_decimal;
using text::quoted;
using text::trim;

struct RecordFields {
    std::optional<uint8_t> direction, mode, flags, oct1;
    std::optional<uint32_t> ticks;
    std::optional<uint16_t> length;
};

template <typename T>
void set_once(std::optional<T>& slot, uint64_t value, std::string_view what) {
    if (slot) fail(std::string(what) + " given twice");
    slot = static_cast<T>(value);
}

void parse_field(std::string_view field, RecordFields& f, std::optional<uint32_t> previous) {
    const std::string word = lower(field);
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string_view value = eq == std::string::npos ? "" : field.substr(eq + 1);

    if (word == "rcv" || word == "snd") {
        set_once(f.direction, trace::direction_code(word == "rcv"), "direction");
    } else if (word == "m8" || word == "m128") {
        set_once(f.mode, word == "m128" ? 1 : 0, "modulo");
    } else if (text::is_time_word(field)) {
        set_once(f.ticks, text::parse_time(field, previous), "time");
    } else if (eq == std::string::npos) {
        fail("unknown field " + quoted(field));
    } else if (key == "dir") {
        set_once(f.direction, parse_decimal(value, 0, 3, "dir"), "direction");
    } else if (key == "mode") {
        set_once(f.mode, parse_decimal(value, 0, 3, "mode"), "modulo");
    } else if (key == "ticks") {
        set_once(f.ticks, parse_decimal(value, 0, UINT32_MAX, "ticks"), "time");
    } else if (key == "oct1") {
        set_once(f.oct1, text::parse_hex_octet(value, "oct1"), "oct1");
    } else if (key == "flags") {
        set_once(f.flags, text::parse_hex_octet(value, "flags"), "flags");
    } else if (key == "len") {
        set_once(f.length, parse_decimal(value, 0, trace::kMaxFrame, "len"), "len");
    } else {
        fail("unknown field " + quoted(field));
    }
}

RecordFields parse_fields(std::string_view fields, std::optional<uint32_t> previous) {
    RecordFields f;
    for (std::string_view field : text::split_blanks(fields))
        parse_field(field, f, previous);
    if (!f.flags && !f.direction) fail("missing direction (rcv, snd or dir=N)");
    return f;
}

Octets parse_raw(std::string_view rest) {
    Octets out;
    text::append_octets(rest, out);
    if (out.empty()) fail("raw needs at least one octet");
    return out;
}

// Reads "..." at the start of text; returns the unescaped octets and leaves text after it.
Octets parse_quoted(std::string_view& text) {
    if (text.empty() || text.front() != '"') fail("title needs a quoted string");
    return text::take_string(text);
}

Octets parse_title(std::string_view rest) {
    rest = trim(rest);
    Octets text = parse_quoted(rest);
    if (text.size() > 255) fail("title longer than 255 octets");
    if (!rest.empty() && !is_blank(rest.front()))
        fail("unexpected " + quoted(rest) + " after title");

    std::optional<uint8_t> length;
    for (std::string_view word : text::split_blanks(rest)) {
        if (lower(word.substr(0, 7)) != "length=")
            fail("unexpected " + quoted(word) + " after title");
        set_once(length, parse_decimal(word.substr(7), 0, 255, "length"), "length");
    }
    Octets out(1 + text.size());
    out[0] = length.value_or(static_cast<uint8_t>(text.size()));
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

// A '#' inside a string is text, not a comment.
std::string_view strip_comment(std::string_view line) {
    bool in_string = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (in_string && line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            in_string = !in_string;
        } else if (line[i] == '#' && !in_string) {
            return line.substr(0, i);
        }
    }
    return line;
}

// The colon before the octets is the first one that does not belong to a time of day: a colon
// is inside a time when the word so far is digits and colons and a digit follows. One pass:
// whether the word so far is all digits and colons is carried along, not looked at again.
size_t find_separator(std::string_view line) {
    bool word_empty = true, word_timelike = true;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (is_blank(c)) {
            word_empty = word_timelike = true;
            continue;
        }
        if (c == ':') {
            const bool in_time =
                !word_empty && word_timelike && i + 1 < line.size() && is_digit(line[i + 1]);
            if (!in_time) return i;
        } else if (!is_digit(c)) {
            word_timelike = false;
        }
        word_empty = false;
    }
    return std::string_view::npos;
}

bool is_field_word(const std::string& word) {
    for (const char* name : {"rcv", "snd", "m8", "m128"}) {
        if (word == name) return true;
    }
    for (const char* key : {"dir=", "mode=", "ticks=", "oct1=", "flags=", "len="}) {
        if (word.starts_with(key)) return true;
    }
    return text::is_time_word(word);
}

}  // namespace

Octets Parser::line(std::string_view line) {
    ++lines_;
    line = trim(strip_comment(line));
    if (line.empty()) return {};

    size_t keyword_end = 0;
    while (keyword_end < line.size() && !is_blank(line[keyword_end]) && line[keyword_end] != '"') {
        ++keyword_end;
    }
    const std::string keyword = lower(line.substr(0, keyword_end));
    const std::string_view rest = line.substr(keyword_end);
    if (keyword == "title") {
        Octets out = parse_title(rest);
        titled_ = true;
        return out;
    }
    if (keyword == "notitle") {
        if (!trim(rest).empty()) fail("unexpected " + quoted(trim(rest)) + " after notitle");
        if (titled_) fail("notitle after the title or the first records");
        titled_ = true;
        return {};
    }
    if (keyword == "dte") {
        const std::string side = lower(trim(rest));
        if (side != "rcv" && side != "snd") fail("dte needs its side: dte rcv or dte snd");
        encoder_.set_dte_received(side == "rcv");
        return {};
    }

    Octets out;
    if (keyword == "raw") {
        out = parse_raw(rest);
    } else {
        size_t separator = find_separator(line);
        if (separator == std::string_view::npos) {
            if (is_field_word(keyword)) fail("missing ':' between the fields and the octets");
            fail("unknown directive " + quoted(line.substr(0, keyword_end)));
        }
        out = record(line.substr(0, separator), line.substr(separator + 1));
    }
    if (!titled_) {
        titled_ = true;
        untitled_line_ = lines_;
        out.insert(out.begin(), 0);  // an empty title
    }
    return out;
}

Octets Parser::record(std::string_view fields, std::string_view frame) {
    const RecordFields f = parse_fields(fields, previous_ticks_);
    trace::RecordHeader h;
    h.flags = f.flags.value_or(trace::make_flags(*f.direction, f.mode.value_or(0)));
    h.spare = f.oct1.value_or(0);
    h.ticks = f.ticks.value_or(0);

    Octets out(trace::kHeaderSize);
    const text::Bytes octets = encoder_.frame(frame, h.direction(), h.mode_bits());
    out.insert(out.end(), octets.begin(), octets.end());
    if (!f.length && octets.empty()) fail("no octets (len=0 makes an empty record)");
    h.length = f.length.value_or(static_cast<uint16_t>(octets.size()));
    trace::encode_header(h, out.data());
    previous_ticks_ = h.ticks;
    return out;
}

Octets Parser::finish() {
    if (titled_) return {};
    titled_ = true;
    untitled_line_ = lines_ + 1;
    return Octets{0};
}

}  // namespace tracetext
