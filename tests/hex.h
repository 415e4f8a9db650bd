// Octets written as hex pairs, blanks between them optional: "01 3F" or "013F".
#pragma once

#include <cstdio>
#include <string>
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

inline std::vector<unsigned char> hex(const std::string& text) {
    return hex(text.c_str());
}

// The same octets held in a string, as files and program outputs are read.
inline std::string hex_string(const std::string& text) {
    const std::vector<unsigned char> octets = hex(text);
    return std::string(octets.begin(), octets.end());
}
