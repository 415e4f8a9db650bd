// Octets written as hex pairs, blanks between them optional: "01 3F" or "013F".
#pragma once

#include <cstdio>
#include <vector>

inline std::vector<unsigned char> hex(const char* text) {
    std::vector<unsigned char> out;
    unsigned v = 0;
    int n = 0;
    while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
        out.push_back(static_cast<unsigned char>(v));
        text += n;
    }
    return out;
}
