/*
 * Turns a finished report's counts into rates, call outcomes, a tally of causes and a list of
 * findings. health() fills the figures first and findings() then compares them with the
 * thresholds, so a figure must be set before that call to be judged. A rate with nothing to divide
 * by stays empty instead of zero, and an empty figure gives no finding. Thresholds are picked by
 * position in kThresholds, so that table's order and the index numbers used here must change
 * together.
 */
#include "analysis/health.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "analysis/vocabulary.h"

namespace analysis {

namespace {

// With a scale of 1,000, 3 events in 1,500 frames give 2.0.
std::optional<double> per(double count, double base, double scale) {
    if (base <= 0) return std::nullopt;
    return count * scale / base;
}

std::string fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

CallFigures call_figures(const Report& r) {
    CallFigures f;
    for (const Call& c : r.calls) {
        if (c.start) ++f.attempted;
        if (c.connected) ++f.connected;
        switch (c.end) {
            case Ending::kCleared:
                ++(c.clear && c.clear->by == Side::kDce ? f.cleared_by_network : f.cleared_by_dte);
                break;
            case Ending::kRestart:
                ++f.restart;
                break;
            case Ending::kOpen:
                ++f.open;
                break;
            case Ending::kSuperseded:
                ++f.superseded;
                break;
            case Ending::kClosed:
                ++f.closed;
                break;
        }
        // Failed and completed cut across the endings above: a call the network cleared with its
        // own cause is in both cleared_by_network and failed, so the fields do not add up to the
        // number of calls.
        if (call_failed(c)) {
            ++f.failed;
        } else if (c.end == Ending::kCleared) {
            ++f.completed;
        }
    }
    return f;
}

std::vector<CauseCount> cause_tally(const Report& r) {
    using Key = std::tuple<bool, int, int>;
    std::map<Key, uint64_t> counts;
    // An absent cause or diagnostic becomes -1, which keeps it apart from a real value of 0; the
    // loop that rebuilds the causes leaves it unset again.
    const auto key = [](bool reset, const Cause& c) {
        return Key{reset, c.cause.present ? static_cast<int>(c.cause.value) : -1,
                   c.diagnostic.present ? static_cast<int>(c.diagnostic.value) : -1};
    };
    for (const Call& c : r.calls) {
        if (c.clear) ++counts[key(false, c.clear->cause)];
    }
    for (const PacketEvent& e : r.packet_events) {
        if (e.kind == PacketEventKind::kReset) ++counts[key(true, e.cause)];
    }
    std::vector<CauseCount> out;
    for (const auto& [k, n] : counts) {
        CauseCount c;
        c.reset = std::get<0>(k);
        if (std::get<1>(k) >= 0) c.cause.cause.set(true, static_cast<unsigned>(std::get<1>(k)));
        if (std::get<2>(k) >= 0)
            c.cause.diagnostic.set(true, static_cast<unsigned>(std::get<2>(k)));
        c.count = n;
        out.push_back(c);
    }
    // Equal counts keep the map's order, clears before resets and then by rising cause, so the
    // same report gives the same list.
    std::stable_sort(out.begin(), out.end(),
                     [](const CauseCount& a, const CauseCount& b) { return a.count > b.count; });
    return out;
}

void findings(const Report& r, const Thresholds& t, Health& h) {
    // Strictly above: a figure equal to its threshold is no finding, and a threshold of 0 is
    // passed by a single event.
    const auto over = [&](size_t i, const std::optional<double>& v, const std::string& text) {
        if (v && *v > t.value[i])
            h.findings.push_back(Finding{kThresholds[i].name, *v, t.value[i], text});
    };
    // Handled apart from over() because here the low figure is the bad one. Availability is a
    // fraction and its threshold a percentage: 0.958 becomes 95.8, below 99, and reads "link down
    // 4.2% of the time".
    if (h.availability && *h.availability * 100 < t.value[0])
        h.findings.push_back(
            Finding{kThresholds[0].name, *h.availability * 100, t.value[0],
                    "link down " + fixed(100 - *h.availability * 100) + "% of the time"});
    const auto hourly = [&](size_t i, const std::optional<double>& v, const char* what) {
        // The text is built before over() runs its own check, so an empty figure has to be stopped
        // here.
        if (v) over(i, v, fixed(*v) + " " + what + " an hour");
    };
    hourly(1, h.link_resets_per_hour, "link resets");
    hourly(2, h.link_downs_per_hour, "link downs");
    hourly(3, h.frmr_per_hour, "FRMRs");
    hourly(4, h.unanswered_polls_per_hour, "unanswered polls");
    for (const Side k : kBothSides) {
        const std::string side = r.side_names[k] == std::string("dte")   ? "DTE"
                                 : r.side_names[k] == std::string("dce") ? "DCE"
                                                                         : r.side_names[k];
        const auto rate = [&](size_t i, const std::optional<double>& v, const char* what) {
            if (v) over(i, v, side + " " + what + " " + fixed(*v) + " per 1,000 I-frames");
        };
        rate(5, h.retransmissions_per_1000[k], "retransmissions");
        rate(6, h.recovered_per_1000[k], "recovered frames");
        if (h.rej_per_1000[k])
            over(7, h.rej_per_1000[k],
                 side + " REJs " + fixed(*h.rej_per_1000[k]) + " per 1,000 I-frames received");
    }
    // Without an attempted call there is no percentage to form. 2 failed of 30 give 6.7%, above
    // the default of 5.
    if (h.calls.attempted > 0) {
        const double pct =
            100.0 * static_cast<double>(h.calls.failed) / static_cast<double>(h.calls.attempted);
        over(8, pct,
             std::to_string(h.calls.failed) + " of " + std::to_string(h.calls.attempted) +
                 " calls failed (" + fixed(pct) + "%)");
    }
}

}  // namespace

// A restart is tested first because it needs no clear. A clear without a cause is not counted as
// failed; from the DCE, cause 9 is a failure, while 137 (9 with bit 8 set) is not.
bool call_failed(const Call& c) {
    if (c.end == Ending::kRestart) return true;
    if (!c.clear || c.clear->by != Side::kDce || !c.clear->cause.cause.present) return false;
    const unsigned cause = c.clear->cause.cause.value;
    return cause != 0 && (cause & 0x80) == 0;
}

// The name must match exactly; an unknown one leaves the values as they were.
bool Thresholds::set(const std::string& name, double v) {
    for (size_t i = 0; i < kThresholdCount; ++i) {
        if (name == kThresholds[i].name) {
            value[i] = v;
            return true;
        }
    }
    return false;
}

Health health(const Report& r, const Thresholds& t) {
    Health h;
    const LapbFigures& l = r.lapb;
    h.hours = r.trace.duration_s / 3600;
    // State 0 is up, 1 down and 2 disconnected. Time before the first link event belongs to none
    // of them: if the link first comes up 600 s into an hour and is later down for 300 s,
    // availability is 2700 / 3000, or 0.9.
    h.known_s = l.state_s[0] + l.state_s[1] + l.state_s[2];
    if (h.known_s > 0) h.availability = l.state_s[0] / h.known_s;
    // Short traces are scaled up: one reset in half an hour is 2 an hour.
    h.link_resets_per_hour = per(static_cast<double>(l.link_resets), h.hours, 1);
    h.link_downs_per_hour = per(static_cast<double>(l.link_downs), h.hours, 1);
    h.frmr_per_hour = per(static_cast<double>(l.frmr), h.hours, 1);
    h.unanswered_polls_per_hour =
        per(static_cast<double>(l.unanswered_polls[Side::kDte] + l.unanswered_polls[Side::kDce]),
            h.hours, 1);
    for (const Side k : kBothSides) {
        // The base is every I-frame of the side in the trace, resent ones included.
        const auto iframes =
            static_cast<double>(r.frames[k][static_cast<size_t>(FrameKind::kInfo)]);
        h.retransmissions_per_1000[k] =
            per(static_cast<double>(l.retransmissions[k]), iframes, 1000);
        h.recovered_per_1000[k] = per(static_cast<double>(l.recovered[k]), iframes, 1000);
        // A REJ asks the other side again: per 1,000 of the I-frames the side received.
        const auto received =
            static_cast<double>(r.frames[other_side(k)][static_cast<size_t>(FrameKind::kInfo)]);
        h.rej_per_1000[k] = per(static_cast<double>(l.rej[k]), received, 1000);
    }
    h.calls = call_figures(r);
    h.causes = cause_tally(r);
    // Without a link level the figures are still returned, but no finding is made, not even for
    // failed calls.
    if (r.has_link_level) findings(r, t, h);
    return h;
}

}  // namespace analysis
