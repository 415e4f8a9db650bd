#include "page/html.h"

#include <cmath>
#include <cstdio>

namespace page {
namespace {

// Writes two or three octets, so code must lie between 0x80 and 0xFFFF. 0x2421, the picture for
// DEL, becomes E2 90 A1.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

}  // namespace

namespace {

// Octets from 0x80 up are copied (UTF-8 text of our own) or read as Latin-1 (trace octets).
void escape_as(std::string& out, std::string_view text, bool latin1) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (c >= 0x80 && latin1) {
                    append_utf8(out, c >= 0xA0 ? c : 0xFFFD);
                } else if (c < 0x20 || c == 0x7F) {
                    append_utf8(out, c == 0x7F ? 0x2421 : 0x2400 + c);
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

void escape(std::string& out, std::string_view text) {
    escape_as(out, text, false);
}

// The same characters as escape_as gives, as a JSON string whose every character outside
// printable ASCII, and every one of & < > ' ", is a \u escape.
void json_string(std::string& out, std::string_view text, bool octets) {
    static const char hex[] = "0123456789abcdef";
    const auto unit = [&out](unsigned u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[u >> shift & 0xF];
    };
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            unit(c == 0x7F ? 0x2421 : 0x2400 + c);
        } else if (c >= 0x80 && octets) {
            unit(c >= 0xA0 ? c : 0xFFFD);
        } else if (c >= 0x80) {
            // UTF-8 of our own: decoded to its code point (BMP only, as our names are).
            unsigned code = c, extra = 0;
            if (c >= 0xE0)
                code = c & 0x0F, extra = 2;
            else if (c >= 0xC0)
                code = c & 0x1F, extra = 1;
            // C3 A9 starts as 3 with one octet to come, and 3 << 6 | 0x29 is 0xE9. The bound on i
            // ends a sequence that the text cuts off.
            for (; extra > 0 && i + 1 < text.size(); --extra)
                code = code << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F);
            unit(code & 0xFFFF);
        } else if (c == '"' || c == '\\' || c == '&' || c == '<' || c == '>' || c == '\'') {
            unit(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void escape_octets(std::string& out, std::string_view octets) {
    escape_as(out, octets, true);
}

std::string escaped(std::string_view text) {
    std::string out;
    escape(out, text);
    return out;
}

void number(std::string& out, double value, int decimals) {
    if (!std::isfinite(value)) value = 0;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    // A result that does not fit the buffer is dropped whole, not cut to a wrong number.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return;
    if (decimals > 0) {
        // With decimals above 0 there is a point in the text, which stops this loop: 10.0 becomes
        // 10, not 1.
        while (buf[n - 1] == '0')
            --n;
        if (buf[n - 1] == '.') --n;
    }
    std::string_view s(buf, static_cast<size_t>(n));
    // A small negative value rounds to this: -0.04 with one decimal prints as -0.0 and is trimmed
    // to -0.
    if (s == "-0") s = "0";
    out.append(s);
}

std::string grouped(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The distance to the end decides: 1234567 is split before indexes 1 and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202F";
        out += digits[i];
    }
    return out;
}

}  // namespace page
