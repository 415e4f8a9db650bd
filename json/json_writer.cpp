// JSON writer: separators from the nesting state, strings escaped octet by octet.
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "toolkit/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

void escaped_octet(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

void JsonWriter::escape(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // A run of octets that go as they are, in one append.
        size_t plain = i;
        while (plain < s.size()) {
            const auto p = static_cast<unsigned char>(s[plain]);
            if (p < 0x20 || p >= 0x7F || p == '"' || p == '\\') break;
            ++plain;
        }
        if (plain > i) {
            out.append(s.data() + i, plain - i);
            i = plain;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t n = toolkit::utf8_length(s.substr(i));
            if (n == 0) {
                escaped_octet(out, c);
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    escaped_octet(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
}

void JsonWriter::newline() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    first_.push_back(true);
}

void JsonWriter::close(char bracket) {
    const bool empty = !first_.empty() && first_.back();
    if (!first_.empty()) first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
    before_value();
    out_ += '"';
    escape(out_, name);
    out_ += pretty_ ? "\": " : "\":";
    after_key_ = true;
}

void JsonWriter::string(std::string_view octets) {
    before_value();
    out_ += '"';
    escape(out_, octets);
    out_ += '"';
}

void JsonWriter::number(uint64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::number(int64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::fixed(double v, int decimals) {
    if (!std::isfinite(v)) {
        null();
        return;
    }
    before_value();
    // Room for the largest double in full: 309 digits, a sign, a point and 17 decimals.
    // to_chars rounds exactly, as printf's "%.*f" does, and costs far less.
    char buf[340];
    const int places = decimals < 0 ? 0 : decimals > 17 ? 17 : decimals;
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
    out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::hex(const unsigned char* data, size_t size) {
    before_value();
    const size_t at = out_.size();
    out_.resize(at + 2 * size + 2);
    char* p = out_.data() + at;
    *p++ = '"';
    for (size_t i = 0; i < size; ++i) {
        *p++ = kHex[data[i] >> 4];
        *p++ = kHex[data[i] & 0x0F];
    }
    *p = '"';
}
