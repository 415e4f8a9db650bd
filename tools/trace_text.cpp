// The trace text that mktrace reads, one line at a time:
//
//   title "TEXT" [length=N]       length octet and title octets (escapes \\ \" \xNN)
//   FIELDS : OCTETS                one record: 8-octet header, then the frame octets
//   raw OCTETS                     octets appended verbatim
//
// FIELDS: rcv | snd | dir=N, m8 | m128 | mode=N, HH:MM:SS.T | ticks=N, oct1=XX, flags=XX, len=N.
// OCTETS: two hex digits each, blanks optional, XX*N repeats an octet N times; a record or a
// raw line holds at most 65535 of them. A '#' outside the title string starts a comment.
#include "tools/trace_text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Appends the octets of text to out: at most limit of them.
void append_octets(std::string_view text, Octets& out, size_t limit) {
    const size_t base = out.size();
    size_t i = 0;
    while (true) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i == text.size()) return;
        if (i + 1 >= text.size() || !is_hex(text[i]) || !is_hex(text[i + 1])) {
            size_t end = i + 1;
            if (end < text.size() && !is_blank(text[end])) ++end;
            fail("bad hex octet " + quoted(text.substr(i, end - i)));
        }
        auto octet = static_cast<uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
        i += 2;
        size_t count = 1;
        if (i < text.size() && text[i] == '*') {
            size_t start = ++i;
            while (i < text.size() && !is_blank(text[i]))
                ++i;
            count = parse_decimal(text.substr(start, i - start), 1, 65535, "repeat count");
        }
        if (count > limit - (out.size() - base)) {
            fail("more than " + std::to_string(limit) + " octets in one record");
        }
        out.resize(out.size() + count, octet);
    }
}

uint32_t ticks_for_time(std::string_view text) {
    uint32_t ticks = 0;
    switch (trace::ticks_for_time(text, ticks)) {
        case trace::TimeError::none:
            return ticks;
        case trace::TimeError::shape:
            fail("bad time " + quoted(text) + " (HH:MM:SS.T)");
        case trace::TimeError::range:
            fail("time " + toolkit::clip(text) + " out of range");
        case trace::TimeError::no_ticks:
            break;
    }
    fail("no tick count found for time " + toolkit::clip(text));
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

void parse_field(std::string_view field, RecordFields& f) {
    const std::string word = lower(field);
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string_view value = eq == std::string::npos ? "" : field.substr(eq + 1);

    if (word == "rcv" || word == "snd") {
        set_once(f.direction, word == "rcv" ? 1 : 0, "direction");
    } else if (word == "m8" || word == "m128") {
        set_once(f.mode, word == "m128" ? 1 : 0, "modulo");
    } else if (is_digit(field.front())) {
        set_once(f.ticks, ticks_for_time(field), "time");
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

Octets parse_record(std::string_view fields, std::string_view octet_text) {
    RecordFields f;
    for (std::string_view field : words(fields))
        parse_field(field, f);

    Octets out(trace::kHeaderSize);
    append_octets(octet_text, out, trace::kMaxFrame);
    const size_t octets = out.size() - trace::kHeaderSize;
    if (!f.length && octets == 0) fail("no octets (len=0 makes an empty record)");
    if (!f.flags && !f.direction) fail("missing direction (rcv, snd or dir=N)");

    trace::RecordHeader h;
    h.flags = f.flags.value_or(trace::make_flags(*f.direction, f.mode.value_or(0)));
    h.spare = f.oct1.value_or(0);
    h.ticks = f.ticks.value_or(0);
    h.length = f.length.value_or(static_cast<uint16_t>(octets));
    trace::encode_header(h, out.data());
    return out;
}

Octets parse_raw(std::string_view rest) {
    Octets out;
    append_octets(rest, out, trace::kMaxFrame);
    if (out.empty()) fail("raw needs at least one octet");
    return out;
}

// Reads "..." at the start of text; returns the unescaped octets and leaves text after it.
Octets parse_quoted(std::string_view& text) {
    if (text.empty() || text.front() != '"') fail("title needs a quoted string");
    Octets out;
    size_t i = 1;
    while (true) {
        if (i >= text.size()) fail("unterminated title string");
        char c = text[i++];
        if (c == '"') break;
        if (c != '\\') {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (i >= text.size()) fail("unterminated title string");
        char e = text[i++];
        if (e == '\\' || e == '"') {
            out.push_back(static_cast<uint8_t>(e));
        } else if (e == 'x' && i + 1 < text.size() && is_hex(text[i]) && is_hex(text[i + 1])) {
            out.push_back(static_cast<uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
            i += 2;
        } else {
            fail("bad escape " + quoted(text.substr(i - 2, e == 'x' ? 4 : 2)) +
                 " (\\\\, \\\" or \\xNN)");
        }
    }
    text.remove_prefix(i);
    return out;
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

// A '#' inside the title string is text, not a comment.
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
    return !word.empty() && is_digit(word.front());
}

}  // namespace

Octets parse_line(std::string_view line) {
    line = trim(strip_comment(line));
    if (line.empty()) return {};

    size_t keyword_end = 0;
    while (keyword_end < line.size() && !is_blank(line[keyword_end]) && line[keyword_end] != '"') {
        ++keyword_end;
    }
    const std::string keyword = lower(line.substr(0, keyword_end));
    if (keyword == "title") return parse_title(line.substr(keyword_end));
    if (keyword == "raw") return parse_raw(line.substr(keyword_end));

    size_t separator = find_separator(line);
    if (separator != std::string_view::npos) {
        return parse_record(line.substr(0, separator), line.substr(separator + 1));
    }
    if (is_field_word(keyword)) fail("missing ':' between the fields and the octets");
    fail("unknown directive " + quoted(line.substr(0, keyword_end)));
}

}  // namespace tracetext
