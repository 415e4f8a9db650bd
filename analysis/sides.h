// Which side is the DTE, decided one way by every tool that needs it (lnkstat, lnk2json,
// lnk2text, lnkedit), so that they all take the same answer for the same trace and options:
//   - the first record that decides (decides_sides in analysis/link.h) holds for the records
//     before it too;
//   - a trace that can be read twice is read ahead to that record first (find_sides), then
//     read again from the start to be streamed;
//   - only a trace that cannot (a pipe) falls back on holding kSideHold records (SideHold):
//     when none of them decides, Snd is the DTE and the tool warns with hold_warning().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "analysis/link.h"
#include "decode/lapb.h"
#include "trace/record.h"

namespace analysis {

constexpr size_t kSideHold = 10000;

struct SideDecision {
    bool dte_received = false;
    uint64_t record = 0;  // the deciding record, from 1; 0 when none decided
};

// What one record decides, if anything.
inline std::optional<bool> record_decides(const trace::RecordHeader& h, Octets frame) {
    return decides_sides(lapb::decode_lapb(frame, lapb::modulo_of_mode(h.mode_bits())),
                         h.received());
}
inline std::optional<bool> record_decides(const trace::Record& r) {
    return record_decides(r.header, Octets{r.octets, r.size});
}

// The hold of a trace that is read once: what a tool keeps of each record (T) waits, in order,
// until a record decides the sides, or until kSideHold records have gone by with none, when
// Snd is the DTE and held_out() says so. With the sides known from the start (the trace read
// ahead, or --dte) nothing waits.
template <typename T>
class SideHold {
   public:
    explicit SideHold(std::optional<bool> dte_received = std::nullopt)
        : dte_received_(dte_received) {}

    // The sides, once known: the records go straight on.
    const std::optional<bool>& dte_received() const { return dte_received_; }
    bool held_out() const { return held_out_; }

    // The next record while the sides are not known, with what it decides. True when the
    // sides are known now: the records held are to go on, through release().
    bool add(T record, std::optional<bool> decides) {
        held_.push_back(std::move(record));
        if (decides) {
            dte_received_ = *decides;
            return true;
        }
        if (held_.size() < kSideHold) return false;
        held_out_ = true;
        dte_received_ = false;
        return true;
    }

    // The end of the trace: the records held go on with Snd as the DTE, unless decided.
    void finish() {
        if (!dte_received_) dte_received_ = false;
    }

    // Each record held, in order, to put, the hold emptied; false as soon as put is.
    template <typename Put>
    bool release(Put put) {
        std::deque<T> held;
        held.swap(held_);
        for (T& r : held) {
            if (!put(r)) return false;
        }
        return true;
    }

   private:
    std::optional<bool> dte_received_;
    std::deque<T> held_;
    bool held_out_ = false;
};

// Reads records to the first that decides, or to the end: Snd is the DTE when none does.
// reader is past the title. A record of length 0 ends the search, as it ends the trace.
template <typename Reader>
SideDecision find_sides(Reader& reader) {
    trace::Record r;
    uint64_t n = 0;
    while (reader.next(r)) {
        ++n;
        if (const std::optional<bool> d = record_decides(r)) return SideDecision{*d, n};
    }
    return SideDecision{};
}

// The warning of a tool whose hold ran out: "no record of the first 10000 decides the sides:
// Snd taken as the DTE".
std::string hold_warning(bool dte_received = false);

}  // namespace analysis
