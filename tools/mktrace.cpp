// mktrace: builds a binary line trace from a readable text description, so that test fixtures
// and samples can be kept as text and reviewed line by line.
//
//   title "TEXT" [length=N]       length octet and title octets (escapes \\ \" \xNN)
//   FIELDS : OCTETS                one record: 8-octet header, then the frame octets
//   raw OCTETS                     octets appended verbatim
//
// FIELDS: rcv | snd | dir=N, m8 | m128 | mode=N, HH:MM:SS.T | ticks=N, oct1=XX, flags=XX, len=N.
// OCTETS: two hex digits each, blanks optional, XX*N repeats an octet N times.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/timestamp.h"

namespace {

using Octets = std::vector<uint8_t>;

constexpr char kUsage[] =
    "usage: mktrace [INPUT [OUTPUT]]\n"
    "Builds a binary line trace from its text description.\n"
    "INPUT is the text and OUTPUT the trace; '-' or absent means standard input or output.\n";

// Thrown by the parsers with the reason only; the line loop adds where it happened.
struct InputError {
    std::string reason;
};

struct LineError {
    size_t line;
    std::string reason;
};

[[noreturn]] void fail(std::string reason) {
    throw InputError{std::move(reason)};
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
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
        fail(std::string(what) + " " + std::string(text) + " out of range (" + std::to_string(min) +
             ".." + std::to_string(max) + ")");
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

void append_octets(std::string_view text, Octets& out) {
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
        out.insert(out.end(), count, octet);
    }
}

void append_little_endian(Octets& out, uint32_t value, int octets) {
    for (int k = 0; k < octets; ++k)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

std::string time_text(uint32_t ticks) {
    unsigned char text[12] = {};
    GetTimeStampString(ticks, text);
    return reinterpret_cast<const char*>(text);
}

// The smallest tick count whose listing shows this time. A tick is shorter than a tenth, so
// rounding the start of the tenth up to a whole tick lands inside it; the listing's own routine
// has the final word, since its 32-bit arithmetic is what the reader will show.
uint32_t ticks_for_time(std::string_view text) {
    bool shape = text.size() == 10 && text[2] == ':' && text[5] == ':' && text[8] == '.';
    for (size_t k : {0, 1, 3, 4, 6, 7, 9})
        shape = shape && is_digit(text[k]);
    if (!shape) fail("bad time " + quoted(text) + " (HH:MM:SS.T)");

    auto field = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    int hours = field(0), minutes = field(3), seconds = field(6), tenths = text[9] - '0';
    if (hours > 23 || minutes > 59 || seconds > 59) {
        fail("time " + std::string(text) + " out of range");
    }
    uint64_t tenths_of_day = ((hours * 60ull + minutes) * 60 + seconds) * 10 + tenths;
    auto ticks = static_cast<uint32_t>((tenths_of_day * 18206 + 9999) / 10000);

    if (time_text(ticks) != text || (ticks > 0 && time_text(ticks - 1) == text)) {
        fail("no tick count found for time " + std::string(text));
    }
    return ticks;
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

    Octets frame;
    append_octets(octet_text, frame);
    if (!f.length) {
        if (frame.empty()) fail("no octets (len=0 makes an empty record)");
        if (frame.size() > 65535) {
            fail("record of " + std::to_string(frame.size()) + " octets, more than 65535");
        }
    }
    if (!f.flags && !f.direction) fail("missing direction (rcv, snd or dir=N)");

    Octets out;
    out.push_back(f.flags.value_or(static_cast<uint8_t>(*f.direction | f.mode.value_or(0) << 2)));
    out.push_back(f.oct1.value_or(0));
    append_little_endian(out, f.ticks.value_or(0), 4);
    append_little_endian(out, f.length.value_or(static_cast<uint16_t>(frame.size())), 2);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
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
    Octets out{length.value_or(static_cast<uint8_t>(text.size()))};
    out.insert(out.end(), text.begin(), text.end());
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
// is inside a time when the word so far is digits and colons and a digit follows.
size_t find_separator(std::string_view line) {
    size_t word_start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (is_blank(line[i])) {
            word_start = i + 1;
            continue;
        }
        if (line[i] != ':') continue;
        std::string_view so_far = line.substr(word_start, i - word_start);
        bool in_time = !so_far.empty() &&
                       std::all_of(so_far.begin(), so_far.end(),
                                   [](char c) { return is_digit(c) || c == ':'; }) &&
                       i + 1 < line.size() && is_digit(line[i + 1]);
        if (!in_time) return i;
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

Octets build_trace(const std::string& text) {
    Octets trace;
    size_t line_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++line_number;
        try {
            Octets octets = parse_line(line);
            trace.insert(trace.end(), octets.begin(), octets.end());
        } catch (const InputError& e) {
            throw LineError{line_number, e.reason};
        }
        start = end + 1;
    }
    return trace;
}

// Returns an empty optional with errno set when the input cannot be read.
std::optional<std::string> read_all(const std::string& name) {
    FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (!in) return std::nullopt;
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, got);
    bool failed = std::ferror(in) != 0;
    int saved = errno;
    if (in != stdin) std::fclose(in);
    errno = saved;
    if (failed) return std::nullopt;
    return text;
}

// Returns false with errno set from the first step that failed.
bool write_all(const std::string& name, const Octets& trace) {
    FILE* out = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
    if (!out) return false;
    int first_error = 0;
    auto note = [&](bool ok) {
        if (!ok && first_error == 0) first_error = errno;
    };
    // An empty trace has no buffer to hand to fwrite, and there is nothing to write anyway.
    if (!trace.empty()) note(std::fwrite(trace.data(), 1, trace.size(), out) == trace.size());
    note(std::fflush(out) == 0);
    if (out != stdout) note(std::fclose(out) == 0);
    errno = first_error;
    return first_error == 0;
}

// Every failure goes out through here, so the message shape and exit status stay uniform.
int report(const std::string& where, const std::string& reason, int status) {
    std::fprintf(stderr, "mktrace: %s: %s\n", where.c_str(), reason.c_str());
    return status;
}

int usage_error(const std::string& reason) {
    report("command line", reason, 1);
    std::fputs(kUsage, stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg.front() == '-')
            return usage_error("unknown option '" + arg + "'");
    }
    if (args.size() > 2) return usage_error("too many arguments");

    const std::string input = args.size() > 0 ? args[0] : "-";
    const std::string output = args.size() > 1 ? args[1] : "-";
    const std::string input_name = input == "-" ? "<stdin>" : input;

    std::optional<std::string> text = read_all(input);
    if (!text) return report(input_name, std::strerror(errno), 1);
    Octets trace;
    try {
        trace = build_trace(*text);
    } catch (const LineError& e) {
        return report(input_name + ":" + std::to_string(e.line), e.reason, 1);
    }
    if (!write_all(output, trace)) {
        return report(output == "-" ? "<stdout>" : output, std::strerror(errno), 2);
    }
    return 0;
}
