// A whole trace back to its text, read once from start to end.
#include "tools/trace_to_text.h"

#include <optional>
#include <string>
#include <vector>

#include "analysis/link.h"
#include "analysis/sides.h"
#include "decode/lapb.h"
#include "text/write.h"
#include "trace/record.h"

namespace tracetotext {

namespace {

// A record header, its frame octets, or the octets of a header cut short (cut_header).
struct Held {
    // The record's octets pointer and size stay unset while it is held: write() points them at
    // this object's own vector just before the text is made.
    text::Record record;
    std::vector<uint8_t> octets;
    bool cut_header = false;
};

class Converter {
   public:
    // Keeps references to put and o, so both must outlive the converter.
    Converter(const Put& put, const Options& o)
        : put_(put), options_(o), writer_(o.relative), hold_(o.dte_received) {}

    bool line(const std::string& text) { return put_(text); }

    // Returns false only when a write failed. Once the DTE side is known, records skip the hold,
    // and flush() still goes first so that the DTE line precedes them.
    bool add(Held h) {
        if (hold_.dte_received()) return flush() && write(h);
        std::optional<bool> decides;
        // A cut header or an empty frame cannot decide the sides, so decides stays without a
        // value.
        if (!h.cut_header && !h.octets.empty()) {
            const trace::RecordHeader header{h.record.flags, h.record.oct1, 0, 0};
            decides = analysis::record_decides(header, Octets{h.octets.data(), h.octets.size()});
        }
        // Nothing can be written yet: the record stays held, and true means only that no write
        // failed.
        if (!hold_.add(std::move(h), decides)) return true;
        if (hold_.held_out() && options_.held_out) options_.held_out();
        return flush();
    }

    // hold_.finish() must come before flush(), which dereferences the DTE side; a trace may end
    // with no record having decided it.
    bool finish() {
        hold_.finish();
        return flush();
    }

   private:
    // The DTE line once the sides are known, then the records held.
    bool flush() {
        if (!dte_line_written_) {
            dte_line_written_ = true;
            const std::string l = writer_.dte_line(*hold_.dte_received());
            if (!l.empty() && !put_(l)) return false;
        }
        return hold_.release([&](Held& h) { return write(h); });
    }

    bool write(Held& h) {
        h.record.octets = h.octets.data();
        h.record.size = h.octets.size();
        const std::string l = h.cut_header ? writer_.cut_header(h.octets.data(), h.octets.size())
                                           : writer_.record(h.record);
        return put_(l);
    }

    const Put& put_;
    const Options& options_;
    text::Writer writer_;
    analysis::SideHold<Held> hold_;
    bool dte_line_written_ = false;
};

}  // namespace

Result convert(const Read& read, const Put& put, const Options& options) {
    Converter c(put, options);
    unsigned char length = 0;
    long got = read(&length, 1);
    if (got < 0) return Result::read_failed;
    unsigned char title[trace::kMaxTitle];
    // With 10 as the length and 4 octets left, title_got is 4, and both numbers reach the writer.
    // An empty file gives 0, 0 and false.
    const long title_got = got == 1 && length > 0 ? read(title, length) : 0;
    if (title_got < 0) return Result::read_failed;
    if (!c.line(
            text::Writer(false).title(title, static_cast<size_t>(title_got), length, got == 1))) {
        return Result::write_failed;
    }
    std::vector<uint8_t> frame(trace::kMaxFrame);
    while (true) {
        unsigned char at[trace::kHeaderSize];
        got = read(at, sizeof at);
        if (got < 0) return Result::read_failed;
        if (got == 0) break;
        Held h;
        if (got < static_cast<long>(sizeof at)) {
            h.cut_header = true;
            h.octets.assign(at, at + got);
            if (!c.add(std::move(h))) return Result::write_failed;
            break;
        }
        const trace::RecordHeader header = trace::decode_header(at);
        // A length field of 0 reads nothing and gives a record without octets; as 0 < 0 is false
        // below, the loop goes on to the next header.
        const long present = header.length > 0 ? read(frame.data(), header.length) : 0;
        if (present < 0) return Result::read_failed;
        h.record =
            text::Record{header.flags, header.spare, header.ticks, header.length, nullptr, 0};
        // Copied because the next record overwrites frame while this one may still be held.
        h.octets.assign(frame.begin(), frame.begin() + present);
        if (!c.add(std::move(h))) return Result::write_failed;
        if (present < header.length) break;  // the file ends inside this frame
    }
    return c.finish() ? Result::ok : Result::write_failed;
}

}  // namespace tracetotext
