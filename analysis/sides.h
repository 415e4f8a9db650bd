// Which side is the DTE, decided one way by every tool that needs it (lnkstat, lnk2json,
// lnk2text, lnkedit), so that they all take the same answer for the same trace and options:
//   - the first record that decides (decides_sides in analysis/link.h) holds for the records
//     before it too;
//   - a trace that can be read twice is read ahead to that record first (find_sides), then
//     read again from the start to be streamed;
//   - only a trace that cannot (a pipe) falls back on holding kSideHold records: when none of
//     them decides, Snd is the DTE and the tool warns with hold_warning().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
inline std::optional<bool> record_decides(const trace::Record& r) {
    const lapb::Lapb f =
        lapb::decode_lapb(Octets{r.octets, r.size}, lapb::modulo_of_mode(r.header.mode_bits()));
    return decides_sides(f, r.header.received());
}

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
