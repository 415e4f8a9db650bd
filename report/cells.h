// The figures of the text report's tables, each formatted into a buffer of its own so that a
// cell costs no string, and their widths alone for a table's first pass.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace report {

// v with three decimals, exactly as std::to_chars(fixed, 3) writes it. Most seconds are far
// from a tie in the fourth decimal: v * 1000 is then rounded by integers, which cost a tenth of
// the general conversion. Within 2^40 the product is off by at most 2^-13, so a fraction more
// than 1/1000 from one half rounds as the exact value does; anything else, a negative value
// (-0 included), NaN or a huge one, goes to std::to_chars.
inline char* fixed3(char* first, char* last, double v) {
    constexpr double kLimit = 1099511627776.0;  // 2^40
    const double x = v * 1000;
    if (!std::signbit(v) && x < kLimit) {
        const double whole = std::floor(x);
        const double frac = x - whole;
        if (std::fabs(frac - 0.5) > 1e-3) {
            const uint64_t n = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
            char* p = std::to_chars(first, last - 4, n / 1000).ptr;
            const auto ms = static_cast<unsigned>(n % 1000);
            p[0] = '.';
            p[1] = static_cast<char>('0' + ms / 100);
            p[2] = static_cast<char>('0' + ms / 10 % 10);
            p[3] = static_cast<char>('0' + ms % 10);
            return p + 4;
        }
    }
    return std::to_chars(first, last, v, std::chars_format::fixed, 3).ptr;
}

// A figure formatted into a buffer of its own, to pass as a cell with no string made: a
// number, "a/b" for the two sides' figures, or seconds with three decimals.
class Cell {
   public:
    explicit Cell(uint64_t v) : size_(used(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr)) {}
    Cell(uint64_t a, uint64_t b) {
        char* p = std::to_chars(buf_, buf_ + 24, a).ptr;
        *p++ = '/';
        size_ = used(std::to_chars(p, buf_ + sizeof buf_, b).ptr);
    }
    static Cell seconds(double v) {
        Cell c;
        c.size_ = c.used(fixed3(c.buf_, c.buf_ + sizeof c.buf_, v));
        return c;
    }
    operator std::string_view() const { return {buf_, size_}; }

   private:
    Cell() = default;
    // A length, not an end pointer, so that a copy reads its own buffer.
    size_t used(const char* end) const { return static_cast<size_t>(end - buf_); }
    char buf_[64];
    size_t size_;
};

// A figure's width alone, as a Cell of the same figure would have it: what the first pass of
// a table needs of a cell, at the cost of a few compares. It reads as that many blanks.
class Width {
   public:
    explicit Width(uint64_t v) : size_(digits(v)) {}
    Width(uint64_t a, uint64_t b) : size_(digits(a) + 1 + digits(b)) {}
    static Width seconds(double v) {
        char buf[64];
        return Width(static_cast<size_t>(fixed3(buf, buf + sizeof buf, v) - buf), 0);
    }
    operator std::string_view() const { return {kBlanks, size_}; }

   private:
    static constexpr char kBlanks[] =
        "                                                                ";  // 64, as a Cell's
    Width(size_t size, int) : size_(size) {}
    static size_t digits(uint64_t v) {
        size_t n = 1;
        for (; v >= 10000; v /= 10000)
            n += 4;
        return n + (v >= 10) + (v >= 100) + (v >= 1000);
    }
    size_t size_;
};

}  // namespace report
