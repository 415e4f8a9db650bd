// A whole trace back to mktrace's text, octet for octet: every octet of the file, the records
// after a length field of 0 and a record header cut short included, so that mktrace turns the
// text into the very same file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tracetotext {

// Reads up to count octets: count, or fewer only at the end of the file; -1 on failure.
using Read = std::function<long(void* buf, size_t count)>;
// Writes one or more whole lines; false when the write failed.
using Put = std::function<bool(std::string_view text)>;

enum class Result { ok, read_failed, write_failed };

struct Options {
    bool relative = false;  // "+S.T" times after the first record
    // The side that is the DTE, when the trace was read ahead for it (analysis/sides.h).
    std::optional<bool> dte_received;
    // Called when no record of the first 10,000 decided the sides, so Snd is the DTE.
    std::function<void()> held_out;
};

// Which side is the DTE is decided as the analysis decides it, by the first SABM, SABME, DISC,
// UA, DM or FRMR with address 0x01 or 0x03 (analysis/sides.h). Unless the options give it,
// records are held back until then, or until 10,000 have gone by with none (Snd is then the
// DTE), so that a `dte rcv` line can come before them.
Result convert(const Read& read, const Put& put, const Options& options);

}  // namespace tracetotext
