/*
 * Appends JSON straight to the caller's string and keeps no tree. Each key, value and opening
 * bracket first passes through comma(), which decides from first_, after_key_ and depth_ whether a
 * comma or a line break is due. Callers pair each begin with its end and give one value after each
 * key, since the state relies on that order.
 */
#include "report/json_writer.h"

#include <cstdio>

namespace report {

void json_escape(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

void JsonWriter::comma() {
    // A value belongs on its key's line, so the flag is spent here and neither comma nor break is
    // written.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_ && depth_ > 0) {
        out_ += '\n';
        out_.append(2 * depth_, ' ');
    }
}

// An empty container still has first_ set, so pretty output closes it on the same line. Afterwards
// first_ is false, because the closed container is itself an element of its parent.
void JsonWriter::close(char bracket) {
    --depth_;
    if (pretty_ && !first_) {
        out_ += '\n';
        out_.append(2 * depth_, ' ');
    }
    out_ += bracket;
    first_ = false;
}

JsonWriter& JsonWriter::key(std::string_view k) {
    comma();
    out_ += '"';
    json_escape(out_, k);
    out_ += pretty_ ? "\": " : "\":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_object() {
    comma();
    out_ += '{';
    first_ = true;
    ++depth_;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    comma();
    out_ += '[';
    first_ = true;
    ++depth_;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    comma();
    out_ += '"';
    json_escape(out_, s);
    out_ += '"';
    return *this;
}

JsonWriter& JsonWriter::number(uint64_t v) {
    comma();
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    out_.append(buf, static_cast<size_t>(n));
    return *this;
}

JsonWriter& JsonWriter::seconds(double s) {
    comma();
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.3f", s);
    out_.append(buf, static_cast<size_t>(n));
    return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
    comma();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    comma();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::hex(const unsigned char* octets, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    comma();
    out_ += '"';
    for (size_t i = 0; i < n; ++i) {
        out_ += kHex[octets[i] >> 4];
        out_ += kHex[octets[i] & 0x0F];
    }
    out_ += '"';
    return *this;
}

}  // namespace report
