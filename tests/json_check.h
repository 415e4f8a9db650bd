// A strict JSON checker for the tests and the fuzz targets: one value (RFC 8259), strings of
// valid UTF-8 with no raw control octets, escapes of the standard forms only, no duplicate
// handling, nothing after the value but white space. It says where the first fault is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json_check {

// Checks the text by recursive descent, building no values, with one offset that only moves
// forward. fault() starts value(), which picks a parser from the next octet; object() and array()
// call value() again one level deeper. A parser that meets a fault records it through fail() and
// returns false, and its callers pass that false straight up. Since the offset is never reset, a
// Checker serves for one call of fault().
class Checker {
   public:
    explicit Checker(std::string_view text) : s_(text) {}

    // Empty when the text is one valid JSON value; otherwise what is wrong and where.
    std::string fault() {
        if (!value(0)) return error_;
        space();
        // The parsers stop at the first octet they cannot use, so leftovers surface here: "truex"
        // gives "text after the value at offset 4".
        if (i_ != s_.size()) return at("text after the value");
        return "";
    }

   private:
    // Bounds the recursion, and so the stack. The outermost value has depth 0, so 257 nested empty
    // arrays pass and 258 fail.
    static constexpr int kMaxDepth = 256;

    bool fail(const char* what) {
        // The first fault recorded wins, with the offset reached at that moment.
        if (error_.empty()) error_ = at(what);
        return false;
    }
    std::string at(const char* what) const {
        return std::string(what) + " at offset " + std::to_string(i_);
    }
    // The 0 given at the end of the text matches no case in value() and no digit test, so most
    // callers need no end check of their own.
    unsigned char peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool word(std::string_view w) {
        // substr stops at the end of the text, so a cut "tru" compares unequal.
        if (s_.substr(i_, w.size()) != w) return fail("bad literal");
        i_ += w.size();
        return true;
    }

    bool value(int depth) {
        if (depth > kMaxDepth) return fail("nested too deep");
        space();
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    bool object(int depth) {
        ++i_;
        space();
        if (eat('}')) return true;
        for (;;) {
            space();
            if (peek() != '"') return fail("object key is not a string");
            if (!string()) return false;
            space();
            if (!eat(':')) return fail("no colon after a key");
            if (!value(depth + 1)) return false;
            space();
            if (eat('}')) return true;
            // After a comma the loop insists on another key, so {"a":1,} fails at offset 7, on the
            // closing brace.
            if (!eat(',')) return fail("no comma or brace in an object");
        }
    }

    bool array(int depth) {
        ++i_;
        space();
        if (eat(']')) return true;
        for (;;) {
            if (!value(depth + 1)) return false;
            space();
            if (eat(']')) return true;
            if (!eat(',')) return fail("no comma or bracket in an array");
        }
    }

    static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
    static bool is_hex(unsigned char c) {
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool number() {
        eat('-');
        // A leading 0 must stand alone: in "01" the number ends after the 0, and the caller then
        // rejects the 1.
        if (eat('0')) {
        } else if (is_digit(peek())) {
            while (is_digit(peek()))
                ++i_;
        } else {
            return fail("not a value");
        }
        if (eat('.')) {
            if (!is_digit(peek())) return fail("no digit after the point");
            while (is_digit(peek()))
                ++i_;
        }
        if (eat('e') || eat('E')) {
            if (!eat('+')) eat('-');
            if (!is_digit(peek())) return fail("no digit in the exponent");
            while (is_digit(peek()))
                ++i_;
        }
        return true;
    }

    // One UTF-8 sequence at i_, strictly: no overlong forms, no surrogates, nothing past
    // U+10FFFF.
    bool utf8() {
        const unsigned char c = peek();
        size_t n;
        // Range allowed for the second octet, narrowed below for four lead octets. ED A0 80 would
        // encode the surrogate U+D800; it fails because A0 is above 9F.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return fail("octet that starts no UTF-8 sequence");
        }
        // Must come before the lambda is used, as that indexes the text unchecked.
        if (i_ + n > s_.size()) return fail("UTF-8 sequence cut short");
        const auto at = [&](size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
        if (at(1) < lo || at(1) > hi) return fail("bad UTF-8 sequence");
        for (size_t k = 2; k < n; ++k) {
            if ((at(k) & 0xC0) != 0x80) return fail("bad UTF-8 sequence");
        }
        i_ += n;
        return true;
    }

    bool string() {
        ++i_;
        for (;;) {
            // Tested apart from peek(), whose 0 could also be a real NUL octet.
            if (i_ >= s_.size()) return fail("string not closed");
            const unsigned char c = peek();
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return fail("raw control octet in a string");
            if (c == '\\') {
                ++i_;
                const unsigned char e = peek();
                // Steps past the escape letter before judging it, so "bad escape" reports the
                // offset after that letter.
                ++i_;
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++i_) {
                        if (!is_hex(peek())) return fail("bad \\u escape");
                    }
                } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(e)) ==
                               std::string_view::npos ||
                           e == 0) {
                    return fail("bad escape");
                }
                continue;
            }
            if (c >= 0x80) {
                if (!utf8()) return false;
                continue;
            }
            ++i_;
        }
    }

    // Only a view: the caller's text must outlive the Checker.
    std::string_view s_;
    size_t i_ = 0;
    std::string error_;
};

// Empty when `text` is one valid JSON value.
inline std::string fault(std::string_view text) {
    return Checker(text).fault();
}

}  // namespace json_check
