// A file of the archive: what identifies its content (size, modification time, a hash of its
// first and last 64 KiB), and its analysis as a trace or an XOT capture, as lnkstat makes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/model.h"

namespace lnkindex {

struct Fingerprint {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    std::string hash;  // SHA-256 of the first 64 KiB and the last 64 KiB, in hexadecimal

    bool operator==(const Fingerprint&) const = default;
};

// False with errno set when the file cannot be read.
bool fingerprint(const std::string& path, Fingerprint& f);

struct Analysed {
    enum Kind { kTrace, kCapture, kForeign, kUnreadable } kind = kTrace;
    analysis::Report report;
    std::string why;                    // kForeign: what the file is; kUnreadable: the reason
    std::vector<std::string> warnings;  // for standard error
    uint64_t first_tod_us = 0;          // a trace: its first record's time of day
    bool has_first_instant = false;     // a capture with a packet: when the first came
    int64_t first_instant_us = 0;
};

// Reads the file whole into the analysis, with lnkstat's options and XOT ports.
Analysed analyse_file(const std::string& path, const analysis::Options& options,
                      const std::vector<uint16_t>& xot_ports);

}  // namespace lnkindex
