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
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/clock.h"
#include "text/lexer.h"
#include "toolkit/toolkit.h"
#include "trace/record.h"
#include "trace/timestamp.h"

namespace tracetext {
namespace {

[[noreturn]] void fail(std::string reason) {
    throw Error{std::move(reason)};
}

std::string quoted(std::string_view text) {
    return toolkit::quoted(text);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_blank(text[end]))
            ++end;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Decimal only: a stray sign or hex prefix in a fixture is a mistake worth stopping for.
uint64_t parse_decimal(std::string_view text, uint64_t min, uint64_t max, std::string_view what) {
    if (text.empty()) fail("missing " + std::string(what) + " value");
    if (!std::all_of(text.begin(), text.end(), is_digit)) {
        fail("bad " + std::string(what) + " value " + quoted(text));
    }
    uint64_t value = 0;
    bool too_big = false;
    for (char c : text) {
        if (value > max) {
            too_big = true;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (too_big || value < min || value > max) {
        fail(std::string(what) + " " + toolkit::clip(text) + " out of range (" +
             std::to_string(min) + ".." + std::to_string(max) + ")");
    }
    return value;
}

uint8_t parse_hex_octet(std::string_view text, std::string_view what) {
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), is_hex)) {
        fail("bad " + std::string(what) + " value " + quoted(text) + " (one hex octet)");
    }
    int value = 0;
    for (char c : text)
        value = value * 16 + hex_value(c);
    return static_cast<uint8_t>(value);
}

// The octets of text (hex, repeats and strings), at most trace::kMaxFrame of them.
void append_octets(std::string_view text, Octets& out) {
    try {
        text::append_octets(text, out);
    } catch (const text::Error& e) {
        fail(e.reason);
    }
}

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
        set_once(f.direction, word == "rcv" ? 1 : 0, "direction");
    } else if (word == "m8" || word == "m128") {
        set_once(f.mode, word == "m128" ? 1 : 0, "modulo");
    } else if (text::is_time_word(field)) {
        uint32_t ticks = 0;
        try {
            ticks = text::parse_time(field, previous);
        } catch (const text::Error& e) {
            fail(e.reason);
        }
        set_once(f.ticks, ticks, "time");
    } else if (eq == std::string::npos) {
        fail("unknown field " + quoted(field));
    } else if (key == "dir") {
        set_once(f.direction, parse_decimal(value, 0, 3, "dir"), "direction");
    } else if (key == "mode") {
        set_once(f.mode, parse_decimal(value, 0, 3, "mode"), "modulo");
    } else if (key == "ticks") {
        set_once(f.ticks, parse_decimal(value, 0, UINT32_MAX, "ticks"), "time");
    } else if (key == "oct1") {
        set_once(f.oct1, parse_hex_octet(value, "oct1"), "oct1");
    } else if (key == "flags") {
        set_once(f.flags, parse_hex_octet(value, "flags"), "flags");
    } else if (key == "len") {
        set_once(f.length, parse_decimal(value, 0, 65535, "len"), "len");
    } else {
        fail("unknown field " + quoted(field));
    }
}

RecordFields parse_fields(std::string_view fields, std::optional<uint32_t> previous) {
    RecordFields f;
    for (std::string_view field : words(fields))
        parse_field(field, f, previous);
    if (!f.flags && !f.direction) fail("missing direction (rcv, snd or dir=N)");
    return f;
}

Octets parse_raw(std::string_view rest) {
    Octets out;
    append_octets(rest, out);
    if (out.empty()) fail("raw needs at least one octet");
    return out;
}

// Reads "..." at the start of text; returns the unescaped octets and leaves text after it.
Octets parse_quoted(std::string_view& text) {
    if (text.empty() || text.front() != '"') fail("title needs a quoted string");
    try {
        return text::take_string(text);
    } catch (const text::Error& e) {
        fail(e.reason);
    }
}

Octets parse_title(std::string_view rest) {
    rest = trim(rest);
    Octets text = parse_quoted(rest);
    if (text.size() > 255) fail("title longer than 255 octets");
    if (!rest.empty() && !is_blank(rest.front()))
        fail("unexpected " + quoted(rest) + " after title");

    std::optional<uint8_t> length;
    for (std::string_view word : words(rest)) {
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
    try {
        const text::Bytes octets = encoder_.frame(frame, h.direction(), h.mode_bits());
        out.insert(out.end(), octets.begin(), octets.end());
    } catch (const text::Error& e) {
        fail(e.reason);
    }
    const size_t octets = out.size() - trace::kHeaderSize;
    if (!f.length && octets == 0) fail("no octets (len=0 makes an empty record)");
    h.length = f.length.value_or(static_cast<uint16_t>(octets));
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
