#include "index/source.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "analysis/analysis.h"
#include "analysis/sides.h"
#include "toolkit/toolkit.h"
#include "trace/record.h"
#include "trace/timestamp.h"
#include "xot/analyse.h"

namespace lnkindex {

namespace {

constexpr size_t kEnd = 64 * 1024;  // the hashed octets at each end

// pread() until count octets or the end of the file.
bool read_at(int fd, unsigned char* buf, size_t count, off_t at, size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, buf + got, count - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A file read in blocks of its own: the workers read files side by side, each through its own
// buffer and descriptor, with the trace reader's read() and at_eof(). A file that starts with
// the gzip magic is decompressed as it is read (zlib), members one after another.
class FileSource {
   public:
    explicit FileSource(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), block_(kBlock) {
        unsigned char magic[3] = {0, 0, 0};
        if (fd_ >= 0 && ::pread(fd_, magic, 3, 0) == 3 && magic[0] == 0x1F && magic[1] == 0x8B &&
            magic[2] == 0x08) {
            gzip_ = inflateInit2(&z_, 15 + 16) == Z_OK;
            raw_.resize(kBlock);
        }
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() {
        if (gzip_) inflateEnd(&z_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool gzip() const { return gzip_; }
    // Why the last read failed: the system's reason, or the gzip data's fault.
    std::string fault() const { return fault_.empty() ? std::strerror(errno) : fault_; }
    bool opened() const { return fd_ >= 0; }

    long read(void* buf, size_t count) {
        auto* out = static_cast<unsigned char*>(buf);
        size_t got = 0;
        while (got < count) {
            if (pos_ == end_ && fill() <= 0) {
                if (failed_) return -1;
                break;
            }
            const size_t take = std::min(count - got, end_ - pos_);
            std::memcpy(out + got, block_.data() + pos_, take);
            pos_ += take;
            got += take;
        }
        return static_cast<long>(got);
    }
    int at_eof() {
        if (pos_ < end_) return 0;
        const long n = fill();
        return n < 0 ? -1 : n == 0 ? 1 : 0;
    }
    // The first octets, still to be read.
    toolkit::Sniffed sniff() {
        if (pos_ == end_) fill();
        return toolkit::sniff(block_.data() + pos_, std::min(end_ - pos_, toolkit::kSniffSize));
    }
    // The rest of the file.
    bool read_rest(std::vector<unsigned char>& data) {
        data.assign(block_.begin() + static_cast<long>(pos_),
                    block_.begin() + static_cast<long>(end_));
        pos_ = end_;
        for (long n; (n = fill()) > 0; pos_ = end_)
            data.insert(data.end(), block_.begin(), block_.begin() + n);
        return !failed_;
    }

   private:
    static constexpr size_t kBlock = 256 * 1024;

    // One read() of the file into buf: the octets, 0 at its end, -1 on a failure.
    long read_file(unsigned char* buf, size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd_, buf, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed_ = true;
            return n;
        }
    }

    long fill() {
        pos_ = end_ = 0;
        const long n = gzip_ ? inflate_block() : read_file(block_.data(), block_.size());
        if (n > 0) end_ = static_cast<size_t>(n);
        return n;
    }

    // The next decompressed octets into the block; data that is not gzip, or that the file cuts
    // short inside a member, is a failure.
    long inflate_block() {
        z_.next_out = block_.data();
        z_.avail_out = static_cast<uInt>(block_.size());
        while (z_.avail_out == block_.size()) {
            if (z_.avail_in == 0) {
                const long n = read_file(raw_.data(), raw_.size());
                if (n < 0) return -1;
                if (n == 0) {
                    if (member_ended_) break;
                    return gzip_fault("cut short");
                }
                z_.next_in = raw_.data();
                z_.avail_in = static_cast<uInt>(n);
            }
            member_ended_ = false;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                member_ended_ = true;
                inflateReset(&z_);  // another member may follow
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0)) {
                return gzip_fault(z_.msg != nullptr ? z_.msg : "damaged");
            }
        }
        return static_cast<long>(block_.size() - z_.avail_out);
    }

    long gzip_fault(const std::string& why) {
        failed_ = true;
        fault_ = "gzip data " + why;
        return -1;
    }

    int fd_;
    std::vector<unsigned char> block_;
    size_t pos_ = 0, end_ = 0;
    bool failed_ = false;
    bool gzip_ = false;
    z_stream z_{};
    std::vector<unsigned char> raw_;  // compressed octets read, not yet inflated
    bool member_ended_ = false;       // the last octets read ended a gzip member
    std::string fault_;
};

// Hands the model's capture analysis each packet, and keeps the instant of the first thing it
// saw: the origin of the capture's clock.
class Dated : public xot::Sink {
   public:
    explicit Dated(xot::CaptureAnalysis& a) : a_(a) {}
    void packet(const xot::Connection& c, unsigned side, Octets p, const xot::Stamp& at) override {
        first(at);
        a_.packet(c, side, p, at);
    }
    void problem(const xot::Connection& c, unsigned side, const xot::Problem& p,
                 const xot::Stamp& at) override {
        first(at);
        a_.problem(c, side, p, at);
    }
    void closed(const xot::Connection& c, const xot::Stamp& at) override {
        first(at);
        a_.closed(c, at);
    }
    bool seen = false;
    int64_t first_us = 0;

   private:
    void first(const xot::Stamp& at) {
        if (seen) return;
        seen = true;
        first_us = at.seconds * 1000000 + static_cast<int64_t>(at.nanos / 1000);
    }
    xot::CaptureAnalysis& a_;
};

void analyse_capture(FileSource& in, const analysis::Options& options,
                     const std::vector<uint16_t>& ports, Analysed& out) {
    std::vector<unsigned char> data;
    if (!in.read_rest(data)) {
        out.kind = Analysed::kUnreadable;
        out.why = in.fault();
        return;
    }
    xot::CaptureAnalysis a(options);
    Dated dated(a);
    const xot::Result read = xot::read_capture(data.data(), data.size(), ports, dated);
    if (!read.ok) {
        out.kind = Analysed::kUnreadable;
        out.why = read.error;
        return;
    }
    if (read.counts.segments == 0) {
        out.kind = Analysed::kForeign;
        out.why = "a capture with no TCP segment on an XOT port";
        return;
    }
    out.kind = Analysed::kCapture;
    out.warnings = a.warnings();
    if (read.truncated) out.warnings.push_back(read.truncation);
    const bool ng = data.size() >= 4 && data[0] == 0x0A && data[1] == 0x0D && data[2] == 0x0D &&
                    data[3] == 0x0A;
    out.report = a.finish(read, ng ? "pcapng" : "pcap", ports);
    out.has_first_instant = dated.seen;
    out.first_instant_us = dated.first_us;
}

// The sides as lnkstat takes them from a file: read ahead to the first record that decides.
void read_ahead(const std::string& path, std::vector<unsigned char>& frame,
                analysis::Options& options) {
    if (options.dte_received) return;
    FileSource again(path);
    trace::Reader<FileSource> reader(again, frame.data());
    trace::Title title;
    if (!again.opened() || !reader.title(title)) return;
    const analysis::SideDecision d = analysis::find_sides(reader);
    options.dte_received = d.dte_received;
    options.decided_by = d.record;
    options.read_ahead = true;
}

void analyse_trace(const std::string& path, FileSource& in, analysis::Options options,
                   Analysed& out) {
    std::vector<unsigned char> frame(trace::kMaxFrame);
    read_ahead(path, frame, options);
    trace::Reader<FileSource> reader(in, frame.data());
    trace::Title title;
    if (!reader.title(title)) {
        out.kind = Analysed::kUnreadable;
        out.why = in.fault();
        return;
    }
    analysis::Analysis a(options);
    a.title(std::string_view(reinterpret_cast<const char*>(title.text), title.size));
    trace::Record r;
    uint64_t records = 0;
    while (reader.next(r)) {
        if (records++ == 0) out.first_tod_us = trace::time_of_day_us(r.header.ticks);
        a.add(analysis::input_of(r.header, Octets{r.octets, r.size}));
    }
    if (reader.stop() == trace::Stop::read_failed) {
        out.kind = Analysed::kUnreadable;
        out.why = in.fault();
        return;
    }
    // A record of length 0 ends the trace, as lnkstat says.
    if (reader.stop() == trace::Stop::zero_length) a.stopped(records + 1, "length 0");
    const bool cut_short = reader.stop() == trace::Stop::header_cut ||
                           reader.stop() == trace::Stop::frame_cut ||
                           reader.stop() == trace::Stop::frame_missing;
    out.kind = Analysed::kTrace;
    out.report = a.finish(cut_short);
}

// What a file that cannot be a trace or a capture is, by its first octets (the tool kit's
// magics among them); empty for one that may be a trace.
const char* not_a_trace(toolkit::Sniffed what) {
    switch (what) {
        case toolkit::Sniffed::trace_text:
            return "trace text, not a trace: make the trace with mktrace first";
        case toolkit::Sniffed::utf8_bom:
        case toolkit::Sniffed::utf16:
            return "a text file, not a trace";
        default: {
            const char* kind = toolkit::foreign_kind(what);
            return kind != nullptr ? kind : "";
        }
    }
}

}  // namespace

bool fingerprint(const std::string& path, Fingerprint& f) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    std::vector<unsigned char> buf(2 * kEnd);
    size_t got = 0, tail = 0;
    if (ok) {
        f.size = static_cast<uint64_t>(st.st_size);
        f.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // A file of at most 128 KiB is hashed whole; a longer one by its two ends.
        ok = read_at(fd, buf.data(), f.size <= 2 * kEnd ? 2 * kEnd : kEnd, 0, got);
        if (ok && f.size > 2 * kEnd)
            ok = read_at(fd, buf.data() + got, kEnd, static_cast<off_t>(f.size - kEnd), tail);
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) return false;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(buf.data(), got + tail, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    f.hash.clear();
    for (const unsigned char c : digest) {
        f.hash += kHex[c >> 4];
        f.hash += kHex[c & 15];
    }
    return true;
}

Analysed analyse_file(const std::string& path, const analysis::Options& options,
                      const std::vector<uint16_t>& xot_ports) {
    Analysed out;
    FileSource in(path);
    if (!in.opened()) {
        out.kind = Analysed::kUnreadable;
        out.why = std::strerror(errno);
        return out;
    }
    if (const int eof = in.at_eof(); eof != 0) {
        out.kind = eof < 0 ? Analysed::kUnreadable : Analysed::kForeign;
        out.why = eof < 0 ? in.fault() : "an empty file";
        return out;
    }
    const toolkit::Sniffed what = in.sniff();
    if (const char* kind = not_a_trace(what); *kind != '\0') {
        out.kind = Analysed::kForeign;
        out.why = kind;
        return out;
    }
    if (what == toolkit::Sniffed::pcap || what == toolkit::Sniffed::pcapng) {
        analyse_capture(in, options, xot_ports, out);
    } else {
        analyse_trace(path, in, options, out);
    }
    return out;
}

}  // namespace lnkindex
