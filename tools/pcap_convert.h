// lnk2pcap's converter: a trace, read by the trace reader, to a classic pcap capture, one packet
// per record. It knows nothing of files: the program gives it a source and a sink, and the fuzz
// target gives it octets in memory.
//
// The capture is written little-endian whatever the host, so the same trace always gives the
// same file, octet for octet.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/record.h"
#include "trace/timestamp.h"

namespace pcapconv {

// How a record's direction reaches the capture: the link-type code in the file header and the
// pseudo-header written ahead of every frame.
struct LinkType {
    const char* name;
    uint32_t code;
    size_t pseudo_size;
    void (*pseudo)(bool received, unsigned char* out);
};

// Flags, signals, two error octets and the protocol; bit 0 of the flags marks a frame that came
// from the remote end, and protocol 1 hands the frame to the LAPB decoder.
inline void sita_pseudo(bool received, unsigned char* out) {
    out[0] = received ? 0x01 : 0x00;
    out[1] = out[2] = out[3] = 0x00;
    out[4] = 0x01;
}

inline void lapb_pseudo(bool received, unsigned char* out) {
    out[0] = received ? 0x00 : 0x01;
}

inline constexpr LinkType kLinkTypes[] = {
    {"sita", 196, 5, sita_pseudo},
    {"lapb-with-dir", 207, 1, lapb_pseudo},
};

constexpr uint64_t kLastSecond = 0xFFFFFFFFull;  // a pcap time stamp holds 32 bits of seconds

inline void put32(unsigned char* at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<unsigned char>(value >> (8 * k));
}

inline void put16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

struct Counts {
    unsigned long written = 0, cut_short = 0, midnights = 0;
    bool title_cut = false;
    trace::Stop stop = trace::Stop::none;
};

inline std::string plural(unsigned long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The summary line, without the program name.
inline std::string summary(const Counts& c) {
    std::string s = plural(c.written, "record", "records") + " written, " +
                    std::to_string(c.cut_short) + " cut short, " +
                    plural(c.midnights, "midnight", "midnights") + " crossed";
    if (c.title_cut) s += ", the title cut short";
    if (c.stop == trace::Stop::zero_length) s += ", stopped at a record of length 0";
    if (c.stop == trace::Stop::header_cut || c.stop == trace::Stop::frame_missing) {
        s += ", an incomplete record at the end left out";
    }
    return s;
}

enum class Failure { none, read, write, time_overflow };

// Source: a trace::Reader source. Sink: bool write(const void*, size_t), false on failure.
template <typename Source, typename Sink>
class Converter {
   public:
    Converter(Source& in, Sink& out, const LinkType& link, int64_t first_day)
        : frame_(link.pseudo_size + trace::kMaxFrame),
          reader_(in, frame_.data() + link.pseudo_size),
          out_(out),
          link_(link),
          day_(first_day) {}

    // Failure::none when the whole trace was converted; errno tells why a read or write failed.
    Failure run() {
        if (!file_header()) return Failure::write;
        trace::Title title;
        if (!reader_.title(title)) return Failure::read;
        counts_.title_cut = title.cut();
        trace::Record r;
        while (reader_.next(r)) {
            const Failure f = packet(r);
            if (f != Failure::none) return f;
        }
        counts_.stop = reader_.stop();
        return counts_.stop == trace::Stop::read_failed ? Failure::read : Failure::none;
    }

    const Counts& counts() const { return counts_; }
    unsigned long record_number() const { return counts_.written + 1; }

   private:
    bool write(const void* buf, size_t n) { return out_.write(buf, n); }

    bool file_header() {
        unsigned char h[24];
        put32(h, 0xA1B2C3D4);  // microsecond time stamps
        put16(h + 4, 2);
        put16(h + 6, 4);
        put32(h + 8, 0);   // time stamps are UTC: the trace knows no time zone
        put32(h + 12, 0);  // accuracy not stated
        put32(h + 16, static_cast<uint32_t>(link_.pseudo_size + trace::kMaxFrame));
        put32(h + 20, link_.code);
        return write(h, sizeof h);
    }

    Failure packet(const trace::Record& r) {
        const uint64_t us = trace::time_of_day_us(r.header.ticks);
        if (counts_.written > 0 && us < previous_us_) {
            ++day_;
            ++counts_.midnights;
        }
        previous_us_ = us;
        const uint64_t seconds = static_cast<uint64_t>(day_) * 86400 + us / 1000000;
        if (seconds > kLastSecond) {
            errno = EOVERFLOW;
            return Failure::time_overflow;
        }

        unsigned char h[16];
        put32(h, static_cast<uint32_t>(seconds));
        put32(h + 4, static_cast<uint32_t>(us % 1000000));
        put32(h + 8, static_cast<uint32_t>(link_.pseudo_size + r.size));
        put32(h + 12, static_cast<uint32_t>(link_.pseudo_size + r.header.length));
        link_.pseudo(r.header.received(), frame_.data());
        if (!write(h, sizeof h) || !write(frame_.data(), link_.pseudo_size + r.size)) {
            return Failure::write;
        }
        ++counts_.written;
        if (r.cut()) ++counts_.cut_short;
        return Failure::none;
    }

    std::vector<unsigned char> frame_;  // the pseudo-header, then the frame octets
    trace::Reader<Source> reader_;
    Sink& out_;
    const LinkType& link_;
    int64_t day_;
    uint64_t previous_us_ = 0;
    Counts counts_;
};

}  // namespace pcapconv
