// lnk2pcap's converter: a trace, read by the trace reader, to a pcap or pcapng capture, one
// packet per record, written by the capture layer. It knows nothing of files: the program gives
// it a source and a sink, and the tests give it octets in memory.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "trace/record.h"
#include "trace/timestamp.h"

namespace pcapconv {

constexpr uint64_t kLastSecond = 0xFFFFFFFFull;  // a pcap time stamp holds 32 bits of seconds

struct Counts {
    unsigned long written = 0, cut_short = 0, midnights = 0, went_back = 0;
    unsigned long modulo128 = 0, first_modulo128 = 0;  // records marked so; the first's number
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
    if (c.went_back > 0) s += ", " + plural(c.went_back, "time", "times") + " went back";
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
    // setup.section_comment and setup.application are filled in from the trace and version.
    Converter(Source& in, Sink& out, capture::Setup setup, std::string_view version,
              int64_t first_day)
        : frame_(trace::kMaxFrame),
          reader_(in, frame_.data()),
          out_(out),
          setup_(std::move(setup)),
          version_(version),
          day_(first_day) {}

    // Failure::none when the whole trace was converted; errno tells why a read or write failed.
    Failure run() {
        trace::Title title;
        if (!reader_.title(title)) return Failure::read;
        counts_.title_cut = title.cut();
        setup_.section_comment = capture::escape_comment(
            std::string_view(reinterpret_cast<const char*>(title.text), title.size));
        setup_.application = std::string(capture::kOwnApplication) + " " + std::string(version_);
        writer_.emplace(setup_);
        writer_->header(buffer_);
        trace::Record r;
        while (reader_.next(r)) {
            const Failure f = packet(r);
            if (f != Failure::none) return f;
        }
        counts_.stop = reader_.stop();
        if (counts_.stop == trace::Stop::read_failed) return Failure::read;
        return flush() ? Failure::none : Failure::write;
    }

    const Counts& counts() const { return counts_; }
    unsigned long record_number() const { return counts_.written + 1; }

   private:
    // The capture goes out in pieces of about a megabyte.
    static constexpr size_t kFlushSize = 1 << 20;
    bool flush() {
        const bool ok = buffer_.empty() || out_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    Failure packet(const trace::Record& r) {
        const uint64_t us = trace::time_of_day_us(r.header.ticks);
        if (counts_.written > 0) {
            switch (trace::step_of(previous_us_, us)) {
                case trace::Step::kMidnight:
                    ++day_;
                    ++counts_.midnights;
                    break;
                case trace::Step::kBack:
                    ++counts_.went_back;
                    break;
                case trace::Step::kOn:
                    break;
            }
        }
        previous_us_ = us;
        const uint64_t seconds = static_cast<uint64_t>(day_) * 86400 + us / 1000000;
        if (!writer_->fits(seconds)) {
            errno = EOVERFLOW;
            return Failure::time_overflow;
        }
        const bool modulo128 = r.header.modulo128();
        writer_->frame(buffer_, {seconds, static_cast<uint32_t>(us % 1000000), r.header.received(),
                                 r.octets, r.size, r.header.length, modulo128});
        ++counts_.written;
        if (r.cut()) ++counts_.cut_short;
        if (modulo128 && counts_.modulo128++ == 0) counts_.first_modulo128 = counts_.written;
        if (buffer_.size() >= kFlushSize && !flush()) return Failure::write;
        return Failure::none;
    }

    std::vector<unsigned char> frame_;   // the frame octets of the record being converted
    std::vector<unsigned char> buffer_;  // capture octets not yet written
    trace::Reader<Source> reader_;
    Sink& out_;
    capture::Setup setup_;
    std::string_view version_;
    std::optional<capture::Writer> writer_;
    int64_t day_;
    uint64_t previous_us_ = 0;
    Counts counts_;
};

}  // namespace pcapconv
