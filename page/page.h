// lnkstat's HTML report: one self-contained page (inline CSS and SVG, a small inline script for
// sorting) printed from the analysis, as the text and JSON reports are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/health.h"
#include "analysis/model.h"
#include "report/printers.h"

namespace page {

struct PageOptions {
    std::string file;             // the trace's name as the user gave it
    std::optional<uint64_t> bps;  // --bps: the line speed, for the utilisation chart
    unsigned window = 7;          // --window: K, which "window full" is counted against
    std::string json_name;        // where the JSON report of all the calls would be
    // Without scripts the page lists the first calls, each with its detail, and the first rows
    // of each event table; its script lists every one from the page's data.
    size_t max_call_rows = 200;
    size_t max_event_rows = 1000;
    // The tally of causes lists the most frequent ones; the JSON report has every one.
    size_t max_cause_rows = 20;
    analysis::Thresholds thresholds;  // of the findings (--threshold)
};

// The whole page, appended to out.
void write_report(std::string& out, const analysis::Report& report, const PageOptions& options);

// lnkstat's page, with the settings of its other reports. output is the page's file name ("-"
// or empty for standard output): the JSON report the page points to takes its name, .json in
// place of .html.
std::string html(const analysis::Report& report, const report::Settings& settings,
                 const std::string& output);

}  // namespace page
