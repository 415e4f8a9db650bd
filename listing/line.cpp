// The listing's output path, the line buffer's formatting and the data dump.
#include "listing/line.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysio/sysio.h"

int decode_mode = 0;
int is_ascii_display = 0;
int is_complete_display = 0;
bool is_terminal_display = false;
int dfile_handle = 1;
char display_buffer[320];
void (*report_listing_failure)(int err) = nullptr;

const char* const mess_table[6] = {
    "Rcv",
    "Snd",
    "Play-Back Screen",
    "Dir Time       Size Raw X.25 Data                      ",
    "Dir Time       Size Ad Frame    Nr  Ns P Data     ",
    "Dir Time       Size  LCN Packet    Pr  Ps QDM Data",
};

namespace {

// Octets a cut display shows, and octets on one line of a wrapped display.
constexpr size_t kCutLength = 32;
constexpr size_t kChunk = 40;

// Each octet's two hexadecimal digits.
constexpr std::array<char, 512> make_hex_pairs() {
    std::array<char, 512> t{};
    for (unsigned v = 0; v < 256; ++v) {
        t[2 * v] = static_cast<char>(ConvertIt(static_cast<uint8_t>(v >> 4)));
        t[2 * v + 1] = static_cast<char>(ConvertIt(static_cast<uint8_t>(v & 0x0F)));
    }
    return t;
}

}  // namespace

void HexToAscii(const unsigned char* data, unsigned char* buffer, size_t data_length) {
    // Sixteen octets at a time are worked out in a loop that the compiler turns into vector
    // code; the few left over are looked up, two digits at a time.
    static constexpr std::array<char, 512> pairs = make_hex_pairs();
    size_t i = 0;
    for (; i + 16 <= data_length; i += 16) {
        for (size_t k = i; k < i + 16; ++k) {
            buffer[2 * k] = ConvertIt(static_cast<uint8_t>(data[k] >> 4));
            buffer[2 * k + 1] = ConvertIt(static_cast<uint8_t>(data[k] & 0x0F));
        }
    }
    for (; i < data_length; ++i)
        std::memcpy(buffer + 2 * i, &pairs[2 * data[i]], 2);
}

// ---- output path ----------------------------------------------------------------------

[[noreturn]] void listing_failed() {
    const int err = errno;
    if (err == EPIPE) std::_Exit(2);  // the reader has gone: nothing to tell anyone
    if (report_listing_failure != nullptr) {
        report_listing_failure(err);
    } else {
        std::fprintf(stderr, "lnkshow: standard output: %s\n", std::strerror(err));
    }
    std::_Exit(2);
}

void put_bytes(const void* data, size_t n) {
    if (n > 0 && sysio::write_text(dfile_handle, data, n) < 0) listing_failed();
}

void put_line_end() {
    put_bytes("\n", 1);
}

// Numbers stand in the fixed fields before the data column, so no listing comes here.
[[gnu::cold, gnu::noinline]] Line& Line::dec_cut(unsigned value, size_t digits, size_t n) {
    char text[10];
    for (size_t i = digits; i > 0; --i, value /= 10)
        text[i - 1] = static_cast<char>('0' + value % 10);
    return spaces(n - digits).chars(text, digits);
}

// N(S), N(R), P(S) and P(R) have three digits at most in either modulo: the column is then
// four characters, built apart and added with one check.
Line& Line::number(bool present, unsigned value) {
    if (!present) return spaces(4);
    if (value > 999) [[unlikely]]
        return dec(value, 3).chars(" ", 1);
    char field[4] = {' ', ' ', ' ', ' '};
    field[2] = static_cast<char>('0' + value % 10);
    if (value >= 10) field[1] = static_cast<char>('0' + value / 10 % 10);
    if (value >= 100) field[0] = static_cast<char>('0' + value / 100);
    return chars(field, 4);
}

Line& Line::dec02(unsigned value) {
    if (value < 10) chars("0", 1);
    return dec(value, 1);
}

Line& Line::hex02(unsigned value) {
    static const char digits[] = "0123456789abcdef";
    char pair[2] = {digits[(value >> 4) & 0x0F], digits[value & 0x0F]};
    return chars(pair, 2);
}

Line& Line::hex(const unsigned char* data, size_t n) {
    n = std::min(n, room() / 2);
    HexToAscii(data, reinterpret_cast<unsigned char*>(display_buffer + len_), n);
    len_ += 2 * n;
    return *this;
}

void Line::write() {
    put_bytes(display_buffer, len_);
    len_ = 0;
}

void Line::write_line() {
    assert(std::memchr(display_buffer, '\n', len_) == nullptr);
    if (sysio::write_line(dfile_handle, display_buffer, len_) < 0) listing_failed();
    len_ = 0;
}

const char* direction_label(uint8_t color) {
    return color == kColorRcv ? mess_table[kRcv] : mess_table[kSnd];
}

// Built apart and added with one check: a record's length has four digits or fewer but for
// the longest frames.
Line& first_group(Line& line, const unsigned char* time_stamp, size_t frame_size, uint8_t color) {
    if (frame_size <= 9999) {
        char group[kFirstGroupLength];
        std::memcpy(group, direction_label(color), kLabelLength);
        group[kLabelLength] = ' ';
        std::memcpy(group + kLabelLength + 1, time_stamp, kTimeStampLength);
        char* const length = group + kLabelLength + 1 + kTimeStampLength;
        length[0] = ' ';
        auto n = static_cast<unsigned>(frame_size);
        for (size_t i = 4; i > 0; --i, n /= 10)
            length[i] = i == 4 || n != 0 ? static_cast<char>('0' + n % 10) : ' ';
        length[5] = ' ';
        return line.chars(group, kFirstGroupLength);
    }
    return line.chars(direction_label(color), kLabelLength)
        .chars(" ", 1)
        .chars(reinterpret_cast<const char*>(time_stamp), kTimeStampLength)
        .chars(" ", 1)
        .dec(static_cast<unsigned>(frame_size), 4)
        .chars(" ", 1);
}

// ---- data dump ----------------------------------------------------------------------------

void to_terminal_glyphs(unsigned char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = text[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) text[i] = '.';
    }
}

void Display_Data(Line& line, const unsigned char* buffer, size_t frame_size, uint8_t /*color*/) {
    if (is_complete_display == 0 && frame_size > kCutLength) frame_size = kCutLength;
    const size_t indent = kDataColumn[decode_mode >= 0 && decode_mode <= 2 ? decode_mode : 0];

    for (;;) {
        const size_t chunk = std::min(frame_size, kChunk);
        if (is_ascii_display != 0) {
            // Raw characters go out straight from the frame octets, and may hold line feeds.
            line.write();
            if (is_terminal_display) {
                unsigned char shown[kChunk];
                std::memcpy(shown, buffer, chunk);
                to_terminal_glyphs(shown, chunk);
                put_bytes(shown, chunk);
            } else {
                put_bytes(buffer, chunk);
            }
        } else {
            line.hex(buffer, chunk);
        }
        frame_size -= chunk;
        if (frame_size == 0) return;
        buffer += chunk;
        line.write_line();  // after raw characters, the line end alone
        line.spaces(indent);
    }
}
