// The printers of the analysis model: each turns one analysis::Report into a whole document.
// They only format; every figure comes from the model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/model.h"

namespace report {

struct Settings {
    std::string file;             // the trace's name as the user gave it; "-" for standard input
    std::optional<uint64_t> bps;  // the line speed, for the utilisation of each side
    unsigned window = 7;          // K, for the heading of "window full"
};

// The text report: sections of aligned columns, LF line ends, readable at 100 columns.
std::string text(const analysis::Report& report, const Settings& settings);

// The JSON report: one object, ending in a line feed.
std::string json(const analysis::Report& report, const Settings& settings);

}  // namespace report
