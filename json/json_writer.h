// A streaming JSON writer: values are appended to a caller's buffer as they come, with the
// commas and colons between them worked out here, so a printer only says what it writes.
//
//   std::string out;
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("title"); w.string(title_octets);
//   w.key("records"); w.number(42);
//   w.end_object();          // out is {"title":"...","records":42}
//
// Strings are octets, not text we trust: valid UTF-8 is copied as it is; '"', '\' and every
// control octet (0x00-0x1F, 0x7F) are escaped; an octet that is not part of a valid UTF-8
// sequence (a stray continuation, an overlong form, a surrogate, a code point past U+10FFFF, a
// sequence cut short) is written as \u00XX, its Latin-1 reading, as old recorders wrote their
// titles. The output is always valid JSON; where the exact octets matter (a title that may be
// neither), write them in hexadecimal beside the text. The caller may take the buffer away
// (flush it, clear it) between any two calls; the writer keeps only its nesting state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
   public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    // pretty: every member and element on a line of its own, indented two spaces a level, for
    // documents that people read and diff (lnkstat's report); the same values either way.
    JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The key of the next value in an object.
    void key(std::string_view name);

    void string(std::string_view octets);
    void number(uint64_t v);
    void number(int64_t v);
    void number(unsigned v) { number(static_cast<uint64_t>(v)); }
    void number(int v) { number(static_cast<int64_t>(v)); }
    // A number with `decimals` (0 to 17) digits after the point; null when not finite.
    void fixed(double v, int decimals);
    void boolean(bool v);
    void null();
    // Octets as lower-case hexadecimal digits, in a string.
    void hex(const unsigned char* data, size_t size);

    // key() and a value, for the common case.
    template <typename T>
    void field(std::string_view name, const T& v) {
        key(name);
        put(v);
    }

    // Nesting still open: zero once the last value is closed.
    size_t depth() const { return first_.size(); }

    // Appends `octets` to `out` as the inside of a JSON string, escaped as above.
    static void escape(std::string& out, std::string_view octets);

   private:
    void open(char bracket);
    void close(char bracket);
    void before_value();

    void put(std::string_view v) { string(v); }
    void put(const char* v) { string(v); }
    void put(const std::string& v) { string(v); }
    void put(bool v) { boolean(v); }
    template <typename T>
    void put(const T& v) {
        number(v);
    }

    void newline();

    std::string& out_;
    std::vector<bool> first_;  // per open level: no value written in it yet
    bool after_key_ = false;
    bool pretty_ = false;
};
