// The trace file: a title length octet and the title, then records of an 8-octet header and
// the frame octets, one after another with nothing between them. Numbers are little-endian.
//
//   record header   0 flags: bits 0-1 direction (1 received), bits 2-3 mode bits
//                             (mode bit 0: LAPB modulo 128; mode bit 1 passed on, no effect)
//                   1 not interpreted
//                   2-5 time of day in PC timer ticks (see trace/timestamp.h)
//                   6-7 length field: the frame octets that follow; 0 ends the trace
//
// The reader and the writers are templates and inline functions: the reader sits in the
// playback loop of every tool, where a call per record would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "trace/names.h"

namespace trace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kMaxFrame = 65535;  // the length field is 16 bits
constexpr size_t kMaxTitle = 255;    // the title length is one octet

// The direction codes: 1 marks a frame the monitor received ("Rcv"); any other one it sent
// ("Snd"). This is the one place a code is read as received or not.
constexpr unsigned kDirectionSent = 0, kDirectionReceived = 1;
constexpr bool is_received(unsigned direction) {
    return direction == kDirectionReceived;
}
constexpr unsigned direction_code(bool received) {
    return received ? kDirectionReceived : kDirectionSent;
}

struct RecordHeader {
    uint8_t flags = 0;
    uint8_t spare = 0;  // octet 1, kept as found so a copied record stays the same
    uint32_t ticks = 0;
    uint16_t length = 0;

    unsigned direction() const { return flags & 0x03u; }
    unsigned mode_bits() const { return (flags & 0x0Cu) >> 2; }
    bool received() const { return is_received(direction()); }
    bool modulo128() const { return (mode_bits() & 1u) != 0; }
};

// The flags octet for a direction code (0 to 3) and mode bits (0 to 3).
constexpr uint8_t make_flags(unsigned direction, unsigned mode_bits) {
    return static_cast<uint8_t>((direction & 0x03u) | (mode_bits & 0x03u) << 2);
}

inline RecordHeader decode_header(const unsigned char* at) {
    RecordHeader h;
    h.flags = at[0];
    h.spare = at[1];
    h.ticks = static_cast<uint32_t>(at[2]) | static_cast<uint32_t>(at[3]) << 8 |
              static_cast<uint32_t>(at[4]) << 16 | static_cast<uint32_t>(at[5]) << 24;
    h.length = static_cast<uint16_t>(at[6] | at[7] << 8);
    return h;
}

inline void encode_header(const RecordHeader& h, unsigned char* at) {
    at[0] = h.flags;
    at[1] = h.spare;
    for (int k = 0; k < 4; ++k)
        at[2 + k] = static_cast<unsigned char>(h.ticks >> (8 * k));
    at[6] = static_cast<unsigned char>(h.length);
    at[7] = static_cast<unsigned char>(h.length >> 8);
}

// Writers into memory. Each grows out once and copies into it: a title longer than kMaxTitle
// is the caller's mistake and is cut, and a record's count must not pass kMaxFrame.
inline void append_title(std::vector<unsigned char>& out, std::string_view title) {
    const size_t n = title.size() < kMaxTitle ? title.size() : kMaxTitle;
    const size_t at = out.size();
    out.resize(at + 1 + n);
    out[at] = static_cast<unsigned char>(n);
    if (n > 0) std::memcpy(out.data() + at + 1, title.data(), n);
}

inline void append_header(std::vector<unsigned char>& out, const RecordHeader& h) {
    const size_t at = out.size();
    out.resize(at + kHeaderSize);
    encode_header(h, out.data() + at);
}

// A whole record whose length field is the octet count.
inline void append_record(std::vector<unsigned char>& out, uint8_t flags, uint32_t ticks,
                          const unsigned char* octets, size_t count) {
    const size_t at = out.size();
    out.resize(at + kHeaderSize + count);
    encode_header(RecordHeader{flags, 0, ticks, static_cast<uint16_t>(count)}, out.data() + at);
    if (count > 0) std::memcpy(out.data() + at + kHeaderSize, octets, count);
}

// Why a reader stopped.
enum class Stop {
    none,           // not yet
    end_of_file,    // after a whole record, or after the title
    header_cut,     // the file ends inside a record header
    zero_length,    // a length field of 0
    frame_missing,  // a header whose frame has no octet at all
    frame_cut,      // the file ends inside a frame; the octets there were delivered
    read_failed,    // the source failed; errno tells why
};

// A human phrase for a stop, for summaries and messages.
inline constexpr auto kStopTexts = names::table<Stop>({
    "not stopped",
    "end of file",
    "a record header cut short",
    "a record of length 0",
    "a record header with no frame after it",
    "a frame cut short",
    "a read failure",
});
constexpr const char* stop_text(Stop s) {
    return kStopTexts[s];
}

struct Title {
    unsigned char text[kMaxTitle + 1];  // zero-terminated for those who print it as a string
    size_t size = 0;                    // octets present
    size_t length = 0;                  // the length octet; 0 when the file is empty
    bool missing = false;               // the file ends before the length octet
    bool cut() const { return missing || size < length; }
};

struct Record {
    RecordHeader header;
    const unsigned char* octets;  // the frame octets present
    size_t size;                  // how many: the length field, or fewer in a frame cut short
    bool cut() const { return size < header.length; }
};

// Reads a trace from a Source with two members:
//   long read(void* buf, size_t count)  count octets, or fewer only at the end of the file;
//                                       -1 on failure
//   int at_eof()                        1 at the end of the file, 0 when octets are left,
//                                       -1 on failure
// The reader makes exactly these calls: one read for the length octet and one for the title;
// then per record an at_eof, one read for the header and one for the frame octets. Nothing is
// read ahead, so a pipe or a slow device is read as far as the records need.
//
// A source that reads through a block of its own may also have
//   const unsigned char* take(size_t count)   count octets lent from its block, valid until the
//                                             next read; null when the block holds fewer
// and a frame it holds whole is then taken from the block instead of copied out.
template <typename Source>
class Reader {
   public:
    // frame must hold kMaxFrame octets; records point into it until the next call.
    Reader(Source& source, unsigned char* frame) : source_(source), frame_(frame) {}

    // The title. False only when the source failed (stop() is then read_failed).
    bool title(Title& t) {
        unsigned char length = 0;
        t.size = t.length = 0;
        t.missing = false;
        t.text[0] = '\0';
        const long got = source_.read(&length, 1);
        if (got < 0) return failed();
        t.missing = got == 0;
        t.length = t.missing ? 0 : length;
        const long n = t.length > 0 ? source_.read(t.text, t.length) : 0;
        if (n < 0) return failed();
        t.size = static_cast<size_t>(n);
        t.text[t.size] = '\0';
        return true;
    }

    // The next record, or false with stop() telling why there is none.
    bool next(Record& r) {
        if (stop_ != Stop::none) return false;
        const int eof = source_.at_eof();
        if (eof < 0) return failed();
        // After a frame cut short, the end of the file that cut it is the reason. A source
        // that goes on after a cut (a terminal after an end-of-file key) is read on.
        if (eof != 0) return stopped(cut_ ? Stop::frame_cut : Stop::end_of_file);
        unsigned char at[kHeaderSize];
        long size = source_.read(at, kHeaderSize);
        if (size < 0) return failed();
        if (size < static_cast<long>(kHeaderSize)) return stopped(Stop::header_cut);
        r.header = decode_header(at);
        if (r.header.length == 0) return stopped(Stop::zero_length);
        if constexpr (requires { source_.take(size_t{}); }) {
            if (const unsigned char* lent = source_.take(r.header.length)) {
                r.octets = lent;
                r.size = r.header.length;
                cut_ = false;
                return true;
            }
        }
        size = source_.read(frame_, r.header.length);
        if (size < 0) return failed();
        if (size == 0) return stopped(Stop::frame_missing);
        r.octets = frame_;
        r.size = static_cast<size_t>(size);
        cut_ = r.cut();  // delivered; the next call confirms the end
        return true;
    }

    Stop stop() const { return stop_; }

   private:
    bool stopped(Stop s) {
        stop_ = s;
        return false;
    }
    bool failed() { return stopped(Stop::read_failed); }

    Source& source_;
    unsigned char* frame_;
    Stop stop_ = Stop::none;
    bool cut_ = false;
};

// A source over octets in memory, for tests and for tools that hold a trace whole.
class MemorySource {
   public:
    MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    long read(void* buf, size_t count) {
        const size_t n = count < size_ - pos_ ? count : size_ - pos_;
        if (n > 0) std::memcpy(buf, data_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    int at_eof() const { return pos_ == size_ ? 1 : 0; }

   private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace trace
