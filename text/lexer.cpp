// The words of a trace text, read and written.
#include "text/lexer.h"

#include <algorithm>
#include <cctype>

namespace text {

// Turns trace text into octets and octets back into trace text, with no state kept between calls.
// On the reading side, text is cut into views that point into the caller's storage, numbers are
// parsed within given limits, and append_octets gathers hex pairs, repeats and strings, handing
// each string to take_string. On the writing side, data_octets divides octets between
// string_literal and hex_octets, whose forms append_octets can read again. Bad input ends here, in
// an Error thrown with a reason, so code after a call to this function may rely on the check
// having passed.
void fail(std::string reason) {
    throw Error{std::move(reason)};
}

namespace {

// The octets of the character that starts at text[at]: a lead octet and the continuation octets
// it announces, as far as they are there; any other octet stands alone.
size_t character_size(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t n = 1;
    while (n < want && at + n < text.size() &&
           (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

}  // namespace

// Shortens text for messages to 60 characters, not 60 octets, so the cut never falls between a
// lead octet and its continuation octets. Text of exactly 60 characters comes back whole, without
// the dots.
std::string clip(std::string_view text) {
    constexpr size_t kMax = 60;
    size_t at = 0;
    for (size_t chars = 0; at < text.size() && chars < kMax; ++chars)
        at += character_size(text, at);
    if (at >= text.size()) return std::string(text);
    return std::string(text.substr(0, at)) + "...";
}

std::string quoted(std::string_view text) {
    return "'" + clip(text) + "'";
}

namespace {

void check_room(const Bytes& out, size_t more) {
    // The min keeps the unsigned subtraction from wrapping when out is already over the limit; the
    // room left is then 0. Callers check before they insert, so a huge repeat is refused before
    // memory is taken for it.
    if (more > kMaxOctets - std::min(out.size(), kMaxOctets)) {
        fail("more than " + std::to_string(kMaxOctets) + " octets in one record");
    }
}

}  // namespace

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_hex(char c) {
    // The cast matters for octets of 0x80 and above: where char is signed they would be negative,
    // which isxdigit does not accept.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The character must already have passed is_hex or is_digit, as nothing is checked here. Either
// case works: 'F' becomes 'f' - 'a' + 10 = 15.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// The index just past the string that opens at text[i] (a quote), or text.size() when the
// string is not closed.
size_t string_end(std::string_view text, size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped character, so \" does not close the string. A backslash at
            // the very end takes i past the text, which ends the loop as unclosed.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

namespace {

// The words are views into text, which must outlive them. With strings set, a quote anywhere in a
// word carries it over the blanks up to the closing quote, so cud="a b" is one word; an unclosed
// string takes in all the rest.
std::vector<std::string_view> split(std::string_view text, bool strings) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_blank(text[end]))
            end = strings && text[end] == '"' ? string_end(text, end) : end + 1;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
    return split(text, true);
}

std::vector<std::string_view> split_blanks(std::string_view text) {
    return split(text, false);
}

size_t find_unquoted(std::string_view text, char c) {
    for (size_t i = 0; i < text.size();) {
        // The test for c comes before the jump over a string, so looking for a quote finds the
        // opening one. Behind an unclosed string nothing is found.
        if (text[i] == c) return i;
        i = text[i] == '"' ? string_end(text, i) : i + 1;
    }
    return std::string_view::npos;
}

uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what) {
    const std::string name(what);
    if (text.empty()) fail("missing " + name + " value");
    // A bare 0x is too short to count as hex, so it goes on as decimal and fails at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    const auto ok = hex ? is_hex : is_digit;
    if (!std::all_of(digits.begin(), digits.end(), ok)) {
        fail("bad " + name + " value " + quoted(text) + " (decimal, or hexadecimal after 0x)");
    }
    uint64_t value = 0;
    for (char c : digits) {
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(hex_value(c));
        // Stopping at the first value above max keeps long digit strings from wrapping round. It
        // relies on max times 16 plus 15 fitting in 64 bits.
        if (value > max) break;
    }
    if (value > max) {
        fail(name + " " + clip(text) + " out of range (0.." + std::to_string(max) + ")");
    }
    return value;
}

uint64_t parse_decimal(std::string_view text, uint64_t min, uint64_t max, std::string_view what) {
    const std::string name(what);
    if (text.empty()) fail("missing " + name + " value");
    if (!std::all_of(text.begin(), text.end(), is_digit)) {
        fail("bad " + name + " value " + quoted(text));
    }
    uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > max) break;
    }
    if (value < min || value > max) {
        fail(name + " " + clip(text) + " out of range (" + std::to_string(min) + ".." +
             std::to_string(max) + ")");
    }
    return value;
}

uint8_t parse_hex_octet(std::string_view text, std::string_view what) {
    // One digit is enough, and a 0x prefix is refused. The limit of two digits keeps the value
    // within an octet: 1F gives 1 * 16 + 15 = 31.
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), is_hex)) {
        fail("bad " + std::string(what) + " value " + quoted(text) + " (one hex octet)");
    }
    int value = 0;
    for (char c : text)
        value = value * 16 + hex_value(c);
    return static_cast<uint8_t>(value);
}

// Reads the string at the front of text and moves text past its closing quote. The view moves only
// at the end, so a string that throws leaves it as it was.
Bytes take_string(std::string_view& text) {
    if (text.empty() || text.front() != '"') fail("a quoted string was expected");
    Bytes out;
    size_t i = 1;
    auto unterminated = [] { fail("unterminated string"); };
    while (true) {
        if (i >= text.size()) unterminated();
        const char c = text[i++];
        if (c == '"') break;
        if (c != '\\') {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (i >= text.size()) unterminated();
        const char e = text[i++];
        // Pairs of escape letter and resulting character; the loop steps by two and its bound
        // leaves out the final null.
        static constexpr char kNamed[] = "\\\\\"\"''??a\ab\bf\fn\nr\rt\tv\v";
        const char* named = nullptr;
        for (size_t k = 0; k + 1 < sizeof kNamed; k += 2) {
            if (kNamed[k] == e) named = &kNamed[k + 1];
        }
        if (named != nullptr) {
            // Exactly two hex digits are taken, unlike in C, so \x41B is the octet 41 followed by
            // the letter B.
            out.push_back(static_cast<uint8_t>(*named));
        } else if (e == 'x' && i + 1 < text.size() && is_hex(text[i]) && is_hex(text[i + 1])) {
            out.push_back(static_cast<uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
            i += 2;
        } else if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            // Up to two more octal digits follow the first: \101 gives 1 * 64 + 0 * 8 + 1 = 65.
            // Three digits can reach 511, hence the check after the loop.
            for (int k = 0; k < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k)
                value = value * 8 + static_cast<unsigned>(text[i++] - '0');
            if (value > 0xFF) fail("octal escape above \\377");
            out.push_back(static_cast<uint8_t>(value));
        } else {
            fail("bad escape " + quoted(text.substr(i - 2, e == 'x' ? 4 : 2)) +
                 " (\\\\, \\\", \\n, \\r, \\t, \\xHH, \\NNN and the other C escapes)");
        }
    }
    text.remove_prefix(i);
    return out;
}

// Adds to what out already holds, and the limit counts both. Blanks between items are optional, so
// 0D0A is two octets. When an item is bad, those before it stay in out.
void append_octets(std::string_view text, Bytes& out) {
    size_t i = 0;
    while (true) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i == text.size()) return;
        if (text[i] == '"') {
            std::string_view rest = text.substr(i);
            const Bytes s = take_string(rest);
            check_room(out, s.size());
            out.insert(out.end(), s.begin(), s.end());
            // take_string has shortened rest from the front, so the difference in size is the
            // index just past the string.
            i = text.size() - rest.size();
            continue;
        }
        if (i + 1 >= text.size() || !is_hex(text[i]) || !is_hex(text[i + 1])) {
            size_t end = i + 1;
            while (end < text.size() && !is_blank(text[end]))
                ++end;
            fail("bad hex octet " + quoted(text.substr(i, std::min<size_t>(end - i, 2))));
        }
        const auto octet = static_cast<uint8_t>(hex_value(text[i]) * 16 + hex_value(text[i + 1]));
        i += 2;
        size_t count = 1;
        if (i < text.size() && text[i] == '*') {
            const size_t start = ++i;
            // The count runs to the next blank, so 41*3 gives three octets, but a string or pair
            // joined to the count makes it a bad number.
            while (i < text.size() && !is_blank(text[i]))
                ++i;
            count = parse_decimal(text.substr(start, i - start), 1, kMaxOctets, "repeat count");
        }
        check_room(out, count);
        out.insert(out.end(), count, octet);
    }
}

std::string string_literal(const uint8_t* data, size_t size) {
    std::string s = "\"";
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\t':
                s += "\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    s += static_cast<char>(c);
                } else {
                    static constexpr char kDigits[] = "0123456789ABCDEF";
                    // Two digits are written even for small values, because take_string needs
                    // both.
                    s += "\\x";
                    s += kDigits[c >> 4];
                    s += kDigits[c & 0x0F];
                }
        }
    }
    return s + "\"";
}

std::string hex_octets(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size * 3);
    for (size_t i = 0; i < size;) {
        size_t run = 1;
        // The cap keeps the written count within what append_octets accepts as a repeat.
        while (i + run < size && data[i + run] == data[i] && run < kMaxOctets)
            ++run;
        if (!s.empty()) s += ' ';
        s += kDigits[data[i] >> 4];
        s += kDigits[data[i] & 0x0F];
        // Nine zero octets become 00*9, while a run of three is written out as 00 00 00, one pair
        // per pass.
        if (run >= 8) {
            s += '*' + std::to_string(run);
            i += run;
        } else {
            ++i;
        }
    }
    return s;
}

namespace {

bool is_text(uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

// A run of text becomes a string when it holds at least four characters, or is all there is;
// shorter runs among binary octets read better as hex.
std::string data_octets(const uint8_t* data, size_t size) {
    std::string s;
    size_t i = 0;
    size_t binary_from = 0;
    // Octets from binary_from up to the current position are still unwritten. They are held back
    // until a string starts or the data ends, so that hex_octets sees them together and can find
    // repeats across short pieces of text.
    auto flush_binary = [&](size_t end) {
        if (end == binary_from) return;
        if (!s.empty()) s += ' ';
        s += hex_octets(data + binary_from, end - binary_from);
    };
    while (i < size) {
        size_t run = 0;
        while (i + run < size && is_text(data[i + run]))
            ++run;
        // A run made only of line ends and tabs stays in hex, whatever its length.
        const bool printable =
            std::any_of(data + i, data + i + run, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
        if (run > 0 && printable && (run >= 4 || run == size)) {
            flush_binary(i);
            if (!s.empty()) s += ' ';
            s += string_literal(data + i, run);
            i += run;
            binary_from = i;
        } else {
            // A short run is skipped whole and stays among the binary octets: 01 41 42 is written
            // as hex, but 01 41 42 43 44 becomes 01 "ABCD".
            i += run > 0 ? run : 1;
        }
    }
    flush_binary(size);
    return s;
}

}  // namespace text
