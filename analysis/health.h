// Is the link healthy: the model's figures as rates, tallies and findings, worked out once for
// every printer (the text and JSON reports and the page show these very figures).
//
// Public names others build on, kept stable: analysis::health(), Health and its members,
// CallFigures, call_failed(), Finding::name (the --threshold names), kThresholds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/model.h"

namespace analysis {

// A call failed when the network cleared it with a cause of its own (a clear from the DCE
// whose cause is neither 0 nor has bit 8 set, which a DTE gives), or when a restart ended it.
bool call_failed(const Call& c);

struct CallFigures {
    uint64_t attempted = 0;  // calls whose set-up packet the trace holds
    uint64_t connected = 0;  // of those, the ones connected
    uint64_t cleared_by_dte = 0, cleared_by_network = 0;  // by the side that sent the clear
    uint64_t restart = 0, open = 0, superseded = 0, closed = 0;
    uint64_t failed = 0;     // call_failed()
    uint64_t completed = 0;  // cleared and not failed
};

// Clearing or resetting causes, each with its diagnostic, as counted.
struct CauseCount {
    bool reset = false;  // a reset's cause, else a clear's
    Cause cause;
    uint64_t count = 0;
};

// A figure past its threshold.
struct Finding {
    const char* name;  // the threshold's name
    double value = 0, threshold = 0;
    std::string text;  // for people: "link down 4.2% of the time"
};

// The thresholds of the findings: a name, what it measures, and its default. A finding is a
// figure above its threshold (availability: below it).
struct Threshold {
    const char* name;
    const char* what;
    double value;
};
inline constexpr Threshold kThresholds[] = {
    {"availability", "link availability below this percentage", 99.0},
    {"link_resets_per_hour", "link resets per hour", 1.0},
    {"link_downs_per_hour", "link downs per hour", 1.0},
    {"frmr_per_hour", "FRMRs per hour", 0.0},
    {"unanswered_polls_per_hour", "unanswered polls per hour", 1.0},
    {"retransmissions_per_1000", "retransmissions per 1,000 I-frames of a side", 10.0},
    {"recovered_per_1000", "recovered frames per 1,000 I-frames of a side", 1.0},
    {"rej_per_1000", "REJs a side sent per 1,000 I-frames it received", 10.0},
    {"failed_calls_percent", "failed calls as a percentage of calls attempted", 5.0},
};
constexpr size_t kThresholdCount = std::size(kThresholds);

struct Thresholds {
    double value[kThresholdCount];
    Thresholds() {
        for (size_t i = 0; i < kThresholdCount; ++i)
            value[i] = kThresholds[i].value;
    }
    // False for a name no threshold has.
    bool set(const std::string& name, double v);
};

struct Health {
    double hours = 0;                    // the trace's duration in hours
    std::optional<double> availability;  // up / time the link's state was known; none when never
    double known_s = 0;                  // the seconds whose link state is known
    // Per hour of trace time (none for a trace of no duration).
    std::optional<double> link_resets_per_hour, link_downs_per_hour, frmr_per_hour,
        unanswered_polls_per_hour;
    // Per 1,000 I-frames sent by each side (none for a side that sent none); REJs per 1,000
    // I-frames the side received.
    PerSide<std::optional<double>> retransmissions_per_1000, recovered_per_1000, rej_per_1000;
    CallFigures calls;
    std::vector<CauseCount> causes;  // most counted first
    std::vector<Finding> findings;
};

Health health(const Report& report, const Thresholds& thresholds = {});

}  // namespace analysis
