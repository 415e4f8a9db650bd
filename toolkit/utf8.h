// UTF-8 as the tools take it from octets they do not trust: the one check that the messages,
// the JSON writer and the capture comments share.
#pragma once

#include <cstddef>
#include <string_view>

namespace toolkit {

// The length (2 to 4) of the valid multi-octet UTF-8 sequence at the start of s, or 0 when
// there is none. Overlong forms, surrogates and code points past U+10FFFF are not UTF-8; an
// ASCII octet is none either, so that each caller decides what a plain octet is.
inline size_t utf8_length(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    size_t n;
    unsigned low = 0x80, high = 0xBF;  // the range of the second octet
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;   // overlong
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;   // overlong
        if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    const auto second = static_cast<unsigned char>(s[1]);
    if (second < low || second > high) return 0;
    for (size_t k = 2; k < n; ++k) {
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 0;
    }
    return n;
}

}  // namespace toolkit
