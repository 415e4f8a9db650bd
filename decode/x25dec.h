// What the playback driver and the decoders share: the settings taken from the command line,
// the two descriptors, the buffers, the name tables and the routines that build the listing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Settings, set only from the command line.
extern int decode_mode;          // 0 raw octets, 1 LAPB frame fields, 2 X.25 packet fields
extern int is_ascii_display;     // nonzero: data octets as raw characters; 0: hexadecimal
extern int is_complete_display;  // nonzero: all data octets; 0: the first 32

// The trace and the listing, and the names they were opened by (for messages).
extern int sfile_handle;
extern int dfile_handle;
extern const char* infile;
extern const char* outfile;

// The LAPB modulo of the record being listed: 0 modulo 8, 1 modulo 128.
extern uint8_t f_modulo;

// A length field is 16 bits, so no frame is longer than this.
constexpr size_t kMaxFrame = 65535;
constexpr size_t kMaxTitle = 255;

extern unsigned char read_buf[kMaxFrame];
extern char buffer1[kMaxTitle + 1];
// The one line buffer: every piece of the listing is built here and written at once.
// It holds the longest piece, the title line ("Play-Back Screen", a space, 255 octets).
extern char display_buffer[320];

enum MessIndex { kRcv, kSnd, kTitle, kHeaderRaw, kHeaderFrame, kHeaderPacket };
extern const char* const mess_table[6];
extern const char* const FrameNameTable[11];
extern const char* const PacketNameTable[18];

// Direction colour codes: they only choose the direction label.
constexpr uint8_t kColorRcv = 11;
constexpr uint8_t kColorSnd = 15;

// The frame octets of one record, read only through at(): an octet past the end of the frame
// cannot be reached, and a decoder asks has() before it shows a field.
struct Octets {
    const unsigned char* data;
    size_t size;

    bool has(size_t i) const { return i < size; }
    unsigned at(size_t i) const { return i < size ? data[i] : 0; }
    // The octets from offset on; empty when the frame ends before it.
    Octets from(size_t offset) const {
        return offset < size ? Octets{data + offset, size - offset} : Octets{data + size, 0};
    }
};

// Name tables: {code, name} rows; the caller chooses the name for a code no row has.
template <typename Name>
struct NameCode {
    unsigned value;
    Name name;
};

template <typename Name, size_t N>
Name lookup_name(const NameCode<Name> (&table)[N], unsigned value, Name fallback) {
    for (const NameCode<Name>& row : table) {
        if (row.value == value) return row.name;
    }
    return fallback;
}

// Builds one piece of the listing in display_buffer and writes it with one write.
// Nothing is ever stored past the end of the buffer.
//
// An entry's fields and the first line of its data go out as one piece, and so does every
// continuation line: the listing costs a few writes an entry, however it is laid out.
class Line {
   public:
    // Inline, so that a piece of known length is a plain copy.
    Line& chars(const char* s, size_t n) {
        n = std::min(n, sizeof display_buffer - len_);
        std::memcpy(display_buffer + len_, s, n);
        len_ += n;
        return *this;
    }
    Line& text(const char* s) { return chars(s, std::strlen(s)); }
    Line& spaces(size_t n);
    Line& dec(unsigned value, size_t width);         // right-aligned, like "%4d"
    Line& dec02(unsigned value);                     // "%02d"
    Line& hex02(unsigned value);                     // "%02x", lower case
    Line& hex(const unsigned char* data, size_t n);  // two digits an octet, upper case
    void write();

   private:
    size_t len_ = 0;
};

// Listing output. A failed write ends the run (see listing_failed).
void put_bytes(const void* data, size_t n);
void put_line_end();

// The label of a colour code: "Rcv" for 11, "Snd" for any other.
const char* direction_label(uint8_t color);

// "Rcv 08:30:00.0    5 ": label, time stamp, length in four columns and a space.
Line& first_group(Line& line, const unsigned char* time_stamp, size_t frame_size, uint8_t color);

void disp_header(int mode);
void X25Worker(const unsigned char* buffer, size_t frame_size, const unsigned char* time_stamp,
               unsigned direction, unsigned mode_flag);
// Ends the caller's line with the entry's data field and writes it, then any continuation
// lines; no line end after the last octet.
void Display_Data(Line& line, const unsigned char* buffer, size_t frame_size, uint8_t color);
void HexToAscii(const unsigned char* data, unsigned char* buffer, size_t data_length);
unsigned char ConvertIt(uint8_t temp);

void X25Frame(const unsigned char* time_stamp, const unsigned char* ptr, size_t frame_size,
              uint8_t color);
void X25Packet(const unsigned char* time_stamp, const unsigned char* ptr, size_t frame_size,
               uint8_t color);

// Reports a failed write of the listing and ends the run; defined by the driver.
[[noreturn]] void listing_failed();
