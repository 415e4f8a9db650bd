#include "page/html.h"

#include <cmath>
#include <cstdio>

namespace page {
namespace {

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
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return;
    if (decimals > 0) {
        while (buf[n - 1] == '0')
            --n;
        if (buf[n - 1] == '.') --n;
    }
    std::string_view s(buf, static_cast<size_t>(n));
    if (s == "-0") s = "0";
    out.append(s);
}

std::string grouped(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202F";
        out += digits[i];
    }
    return out;
}

}  // namespace page
