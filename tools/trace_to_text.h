// A whole trace back to mktrace's text, octet for octet: every octet of the file, the records
// after a length field of 0 and a record header cut short included, so that mktrace turns the
// text into the very same file.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace tracetotext {

// Reads up to count octets: count, or fewer only at the end of the file; -1 on failure.
using Read = std::function<long(void* buf, size_t count)>;
// Writes one or more whole lines; false when the write failed.
using Put = std::function<bool(std::string_view text)>;

enum class Result { ok, read_failed, write_failed };

struct Options {
    bool relative = false;  // "+S.T" times after the first record
};

// Which side is the DTE is decided as the analysis decides it, by the first SABM, SABME, DISC,
// UA, DM or FRMR with address 0x01 or 0x03. Records are held back until then, or until 10,000
// have gone by with none (Snd is then the DTE), so that a `dte rcv` line can come before them.
Result convert(const Read& read, const Put& put, const Options& options);

}  // namespace tracetotext
