// lnkshow's output path: the display settings, the listing's descriptor, the one line buffer and
// the pieces every entry is built from (the first field group and the data field).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Settings, set only from the command line.
extern int decode_mode;          // 0 raw octets, 1 LAPB frame fields, 2 X.25 packet fields
extern int is_ascii_display;     // nonzero: data octets as raw characters; 0: hexadecimal
extern int is_complete_display;  // nonzero: all data octets; 0: the first 32
// Whether the listing goes to a terminal, found once when the run starts. There the title and
// data shown as characters show each control octet (C0, DEL, C1) as '.', so that no trace can
// drive the terminal or forge a line; files and pipes get the exact octets.
extern bool is_terminal_display;

// The listing.
extern int dfile_handle;

// The one line buffer: every piece of the listing is built here and written at once.
// It holds the longest piece, the title line ("Play-Back Screen", a space, 255 octets).
extern char display_buffer[320];

enum MessIndex { kRcv, kSnd, kTitle, kHeaderRaw, kHeaderFrame, kHeaderPacket };
extern const char* const mess_table[6];

// Direction colour codes: they only choose the direction label.
constexpr uint8_t kColorRcv = 11;
constexpr uint8_t kColorSnd = 15;

// Builds one piece of the listing in display_buffer and writes it with one write.
// Nothing is ever stored past the end of the buffer: a piece that does not fit is cut.
//
// An entry goes out as one piece, and so does each line of hexadecimal data that wraps: the
// listing costs a write a line, however it is laid out. Data shown as characters (-a) are the
// exception: they go out straight from the frame, after the fields before them. The decoders' lines
// are made of the program's own texts, digits and blanks, never a line feed, so write_line() hands
// them over with their line end and nothing has to search them for line feeds.
class Line {
   public:
    // Inline, and the piece that fits is copied with its length untouched, so that a piece
    // whose length is known where it is added is a plain copy, not a loop.
    Line& chars(const char* s, size_t n) {
        if (n <= room()) {
            std::memcpy(display_buffer + len_, s, n);
            len_ += n;
        } else {
            std::memcpy(display_buffer + len_, s, room());
            len_ = sizeof display_buffer;
        }
        return *this;
    }
    Line& spaces(size_t n) {
        if (n <= room()) {
            std::memset(display_buffer + len_, ' ', n);
            len_ += n;
        } else {
            std::memset(display_buffer + len_, ' ', room());
            len_ = sizeof display_buffer;
        }
        return *this;
    }
    Line& text(const char* s) { return chars(s, std::strlen(s)); }
    Line& dec(unsigned value, size_t width);  // right-aligned, like "%4d"
    Line& dec02(unsigned value);              // "%02d"
    // A sequence number's column, "%3d ", or four blanks when the frame has no octet for it.
    Line& number(bool present, unsigned value);
    Line& hex02(unsigned value);                     // "%02x", lower case
    Line& hex(const unsigned char* data, size_t n);  // two digits an octet, upper case
    // write() hands the text over as it is, any line feed in it to be stored as CR LF;
    // write_line() hands over a text that holds no line feed, and a line end after it.
    void write();
    void write_line();

   private:
    size_t room() const { return sizeof display_buffer - len_; }
    // dec() of a field of n characters, `digits` of them digits, that does not fit: cut as
    // any other piece is. Out of the way of dec(), so that dec() stays small enough to inline.
    Line& dec_cut(unsigned value, size_t digits, size_t n);

    size_t len_ = 0;
};

// Inline: a number is part of nearly every entry, and its width is known where it is added.
inline Line& Line::dec(unsigned value, size_t width) {
    size_t digits = 1;
    for (unsigned rest = value; rest >= 10; rest /= 10)
        ++digits;
    const size_t n = std::max(digits, width);
    if (n > room()) [[unlikely]]
        return dec_cut(value, digits, n);
    // The field is filled in place from the right, the digits and then the blanks before
    // them, in one short loop.
    char* const field = display_buffer + len_;
    for (size_t i = n; i > 0; --i) {
        field[i - 1] = i > n - digits ? static_cast<char>('0' + value % 10) : ' ';
        value /= 10;
    }
    len_ += n;
    return *this;
}

// Listing output. A failed write ends the run (see listing_failed).
void put_bytes(const void* data, size_t n);
void put_line_end();

// Ends the run with status 2 after a failed write of the listing; a reader that has gone away
// ends it quietly. Otherwise report_listing_failure, when set, tells why (the driver, which
// knows the listing's name, sets it); unset, the message names standard output.
[[noreturn]] void listing_failed();
extern void (*report_listing_failure)(int err);

// The label of a colour code: "Rcv" for 11, "Snd" for any other.
const char* direction_label(uint8_t color);
constexpr size_t kLabelLength = 3;

// A record's time stamp is always ten characters, "HH:MM:SS.T", and a zero byte.
constexpr size_t kTimeStampLength = 10;

// "Rcv 08:30:00.0    5 ": label, time stamp, length in four columns and a space.
constexpr size_t kFirstGroupLength = kLabelLength + 1 + kTimeStampLength + 1 + 4 + 1;
Line& first_group(Line& line, const unsigned char* time_stamp, size_t frame_size, uint8_t color);

// Where the data column starts on the first line of an entry, by decode mode; wrapped data
// continue under it.
constexpr size_t kDataColumn[3] = {40, 41, 46};

// Replaces each control octet of the n octets at text by '.'.
void to_terminal_glyphs(unsigned char* text, size_t n);

// Adds the entry's data field to the caller's line. Data that wrap write each line they fill;
// the last line is left in `line`, without its line end, for X25Worker to end.
void Display_Data(Line& line, const unsigned char* buffer, size_t frame_size, uint8_t color);
void HexToAscii(const unsigned char* data, unsigned char* buffer, size_t data_length);
// The hexadecimal digit of a value 0 to 15, upper case.
constexpr unsigned char ConvertIt(uint8_t temp) {
    return static_cast<unsigned char>(temp <= 9 ? '0' + temp : temp + 55);
}
