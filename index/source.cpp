/*
 * Turns one file of an archive into two results: a fingerprint of its content, and an analysis
 * with its kind. The fingerprint takes size and modification time from the open descriptor and
 * hashes the file's ends. The analysis opens the path through the tool kit's input, turns away
 * empty and foreign files by their first octets, then sends captures one way and possible traces
 * the other. Both branches fill the same Analysed: the kind says whether to read the report or,
 * for a foreign or unreadable file, the reason in why.
 */
#include "index/source.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // pread() may return fewer octets than asked, so the loop goes on from at + got. Meeting the
    // end of the file early is no failure: the result is true and got says how much of buf is
    // filled.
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
        // Packets, problems and closings all pass through here, so whichever comes first sets the
        // instant and later ones leave it alone.
        if (seen) return;
        seen = true;
        // Microseconds, the rest of the nanoseconds dropped: 5 s and 1999 ns give 5000001.
        first_us = at.seconds * 1000000 + static_cast<int64_t>(at.nanos / 1000);
    }
    xot::CaptureAnalysis& a_;
};

void analyse_capture(toolkit::Input& in, const analysis::Options& options,
                     const std::vector<uint16_t>& ports, Analysed& out) {
    std::vector<unsigned char> data;
    if (!toolkit::read_all(in, data)) {
        out.kind = Analysed::kUnreadable;
        out.why = in.error();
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
    out.report = a.finish(read, ports);
    // The flag goes with the instant: when the sink was never called, first_us is still 0, which
    // is no time of a packet.
    out.has_first_instant = dated.seen;
    out.first_instant_us = dated.first_us;
}

// The sides as lnkstat takes them from a file: read ahead to the first record that decides.
void read_ahead(const std::string& path, std::vector<unsigned char>& frame,
                analysis::Options& options) {
    // Sides already given by the options stand, and the file is not read twice.
    if (options.dte_received) return;
    // An input of its own, so that the caller's keeps its place at the start of the trace. A
    // failure here leaves the options as they were.
    toolkit::Input again;
    if (!again.open_quiet(path)) return;
    trace::Reader<toolkit::Input> reader(again, frame.data());
    trace::Title title;
    if (!reader.title(title)) return;
    const analysis::SideDecision d = analysis::find_sides(reader);
    options.dte_received = d.dte_received;
    options.decided_by = d.record;
    options.read_ahead = true;
}

// The options come by value: read_ahead() writes this file's sides into them, and the caller's
// stay untouched. The two readers share the frame buffer, one after the other.
void analyse_trace(const std::string& path, toolkit::Input& in, analysis::Options options,
                   Analysed& out) {
    std::vector<unsigned char> frame(trace::kMaxFrame);
    read_ahead(path, frame, options);
    trace::Reader<toolkit::Input> reader(in, frame.data());
    trace::Title title;
    if (!reader.title(title)) {
        out.kind = Analysed::kUnreadable;
        out.why = in.error();
        return;
    }
    analysis::Analysis a(options);
    a.title(std::string_view(reinterpret_cast<const char*>(title.text), title.size));
    trace::Record r;
    // Records read whole so far; a stop at length 0 is reported at the next number, so after 10
    // records it is at 11.
    uint64_t records = 0;
    while (reader.next(r)) {
        if (records++ == 0) out.first_tod_us = trace::time_of_day_us(r.header.ticks);
        a.add(analysis::input_of(r.header, Octets{r.octets, r.size}));
    }
    // A failed read gives no report, whereas a trace that is merely cut short still gets one,
    // marked as such.
    if (reader.stop() == trace::Stop::read_failed) {
        out.kind = Analysed::kUnreadable;
        out.why = in.error();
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
            // A null from foreign_kind() becomes the empty string, since the caller looks at the
            // first character without a check.
            const char* kind = toolkit::foreign_kind(what);
            return kind != nullptr ? kind : "";
        }
    }
}

}  // namespace

// Count on f only when the result is true: size and modification time are set before the reads
// that may still fail.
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
        // The tail goes right behind the head in buf. Of a 200 KiB file, octets 0 to 64 KiB and
        // 136 to 200 KiB are hashed.
        if (ok && f.size > 2 * kEnd)
            ok = read_at(fd, buf.data() + got, kEnd, static_cast<off_t>(f.size - kEnd), tail);
    }
    // close() may change errno, and the caller is promised the one of the failed call.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) return false;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Only the octets read are hashed, not the whole buffer, so a short file's digest has no
    // padding in it.
    SHA256(buf.data(), got + tail, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    f.hash.clear();
    for (const unsigned char c : digest) {
        // High half first: 0xa7 becomes "a7".
        f.hash += kHex[c >> 4];
        f.hash += kHex[c & 15];
    }
    return true;
}

Analysed analyse_file(const std::string& path, const analysis::Options& options,
                      const std::vector<uint16_t>& xot_ports) {
    Analysed out;
    // Each worker reads its file through an input of its own, gzip data decompressed.
    toolkit::Input in;
    if (!in.open_quiet(path)) {
        out.kind = Analysed::kUnreadable;
        out.why = in.error();
        return out;
    }
    // Negative is a read error, any other nonzero value a file without content. This comes before
    // the sniffing, which needs first octets to judge.
    if (const int eof = in.at_eof(); eof != 0) {
        out.kind = eof < 0 ? Analysed::kUnreadable : Analysed::kForeign;
        out.why = eof < 0 ? in.error() : "an empty file";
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
