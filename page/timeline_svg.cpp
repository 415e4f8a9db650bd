// The timeline: time across, and from top to bottom the link state, a row of markers for each
// kind of trouble seen, a lane per channel (or band of channels) and the chart of octets per
// second. Hover titles are SVG <title> elements, so they need no script.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "page/html.h"
#include "page/parts.h"
#include "report/names.h"

namespace page {
namespace {

using analysis::LinkEventKind;
using analysis::PacketEventKind;
using analysis::Report;

constexpr double kWidth = 1200, kGutter = 128, kRight = 14;
constexpr double kLane = 14, kPitch = 20;
constexpr double kChart = 96;
// A row with more marks than this, or a link lane with more changes, is drawn per column of
// the axis: counts, or the share of each state, as heights. Each mark drawn on its own costs
// the browser an element and its title; a few hundred of them fill the row anyway.
constexpr size_t kMaxMarkers = 300;
constexpr double kColumn = 2;  // the width of a column of counts, shares or occupancy

struct Svg {
    std::string& out;
    void num(double v) { number(out, v); }
    // Opened with its class first, as tests and style sheets look for it: close it with "/>"
    // or title_and_close().
    void rect(double x, double y, double w, double h, std::string_view cls) {
        out += "<rect class=\"";
        out += cls;
        out += "\" x=\"";
        num(x);
        out += "\" y=\"";
        num(y);
        out += "\" width=\"";
        num(std::max(w, 0.0));
        out += "\" height=\"";
        num(h);
        out += "\"";
    }
    void title_and_close(std::string_view title, std::string_view tag = "rect") {
        out += "><title>";
        escape(out, title);
        out += "</title></";
        out += tag;
        out += ">\n";
    }
    void text(double x, double y, std::string_view cls, std::string_view s) {
        out += "<text x=\"";
        num(x);
        out += "\" y=\"";
        num(y);
        out += "\" class=\"";
        out += cls;
        out += "\">";
        escape(out, s);
        out += "</text>\n";
    }
};

double time_of_day_s(const char* time) {
    // "HH:MM:SS.T"
    unsigned h = 0, m = 0, s = 0, t = 0;
    if (std::sscanf(time, "%u:%u:%u.%u", &h, &m, &s, &t) != 4) return 0;
    return h * 3600.0 + m * 60.0 + s + t / 10.0;
}

// One marker of a row: where it is and what its title says.
struct Mark {
    double from, to;  // seconds; to > from for a period
    std::string title;
};

struct MarkerRow {
    const char* label;
    const char* cls;
    std::vector<Mark> marks;
    uint64_t total = 0;  // as counted by the analysis, kept or not
    // The analysis's counts per time bin, which cover the whole trace when the events tables
    // keep only the first events; none for the stream faults.
    std::optional<analysis::Trouble> binned;
};

std::string when_text(const Report& report, const analysis::When& at, Side side) {
    return side_name(report, side) + ", " + record_word(report) + " " + std::to_string(at.record) +
           ", " + at.time().c_str();
}

bool stream_fault(PacketEventKind kind) {
    return kind == PacketEventKind::kBadXotVersion || kind == PacketEventKind::kBadXotLength ||
           kind == PacketEventKind::kStreamGap || kind == PacketEventKind::kXotCutShort;
}

std::vector<MarkerRow> marker_rows(const Report& report) {
    using analysis::Trouble;
    const auto& l = report.lapb;
    MarkerRow rej{"REJ", "m-rej", {}, l.rej[Side::kDte] + l.rej[Side::kDce], Trouble::kRej};
    MarkerRow busy{"RNR busy",
                   "m-busy",
                   {},
                   l.busy_periods[Side::kDte] + l.busy_periods[Side::kDce],
                   Trouble::kBusy};
    MarkerRow retx{"Retransmissions",
                   "m-retx",
                   {},
                   l.retransmissions[Side::kDte] + l.retransmissions[Side::kDce],
                   Trouble::kRetransmission};
    MarkerRow seq{"Sequence errors",
                  "m-seq",
                  {},
                  l.sequence_errors[Side::kDte] + l.sequence_errors[Side::kDce],
                  Trouble::kSequenceError};
    MarkerRow resets{"Resets", "m-reset", {}, report.packets.resets, Trouble::kReset};
    MarkerRow restarts{"Restarts", "m-restart", {}, report.packets.restarts, Trouble::kRestart};
    MarkerRow faults{"Stream faults", "m-fault", {}, 0, std::nullopt};
    for (const auto& c : report.connections)
        faults.total += c.faulty ? 1 : 0;
    for (const auto& e : report.link_events) {
        const double t = e.at.seconds;
        switch (e.kind) {
            case LinkEventKind::kRej:
                rej.marks.push_back({t, t, "REJ from " + when_text(report, e.at, e.side)});
                break;
            case LinkEventKind::kBusy:
                busy.marks.push_back({t, t + e.busy_s,
                                      "RNR busy " + duration_text(e.busy_s) + ", " +
                                          when_text(report, e.at, e.side)});
                break;
            case LinkEventKind::kRetransmission:
                retx.marks.push_back(
                    {t, t, "retransmission by " + when_text(report, e.at, e.side)});
                break;
            case LinkEventKind::kSequenceError:
                seq.marks.push_back(
                    {t, t, "sequence error from " + when_text(report, e.at, e.side)});
                break;
            default:
                break;
        }
    }
    for (const auto& e : report.packet_events) {
        const double t = e.at.seconds;
        if (e.kind == PacketEventKind::kReset)
            resets.marks.push_back({t, t,
                                    "reset on LCN " + std::to_string(e.lcn) + " by " +
                                        when_text(report, e.at, e.side)});
        if (e.kind == PacketEventKind::kRestart)
            restarts.marks.push_back({t, t, "restart by " + when_text(report, e.at, e.side)});
        if (stream_fault(e.kind))
            faults.marks.push_back({t, t,
                                    report::xot_event_details(e) + ": connection " +
                                        std::to_string(e.connection) + ", " +
                                        when_text(report, e.at, e.side)});
    }
    faults.total = std::max<uint64_t>(faults.total, faults.marks.size());
    std::vector<MarkerRow> rows;
    for (MarkerRow* r : {&rej, &busy, &retx, &seq, &resets, &restarts, &faults})
        if (r->total > 0 || !r->marks.empty()) rows.push_back(std::move(*r));
    return rows;
}

// One path of rectangles standing on a baseline, a column each, neighbours of the same
// top and height joined: the way a row drawn per column costs one element.
void column_path(Svg& svg, const Axis& axis, double base, const std::vector<double>& bottoms,
                 const std::vector<double>& heights, std::string_view cls, std::string_view title) {
    svg.out += "<path class=\"";
    svg.out += cls;
    svg.out += "\" d=\"";
    for (size_t i = 0; i < heights.size();) {
        size_t j = i + 1;
        while (j < heights.size() && heights[j] == heights[i] && bottoms[j] == bottoms[i])
            ++j;
        if (heights[i] > 0) {
            svg.out += 'M';
            svg.num(axis.left + kColumn * static_cast<double>(i));
            svg.out += ' ';
            svg.num(base - bottoms[i]);
            svg.out += 'v';
            svg.num(-heights[i]);
            svg.out += 'h';
            svg.num(kColumn * static_cast<double>(j - i));
            svg.out += 'v';
            svg.num(heights[i]);
            svg.out += 'z';
        }
        i = j;
    }
    svg.out += "\"";
    svg.title_and_close(title, "path");
}

// A share of a lane's height, to the half pixel, and a pixel at least for any share at all.
double share_height(double share) {
    return share > 0 ? std::max(1.0, std::round(std::min(share, 1.0) * kLane * 2) / 2) : 0;
}

std::string percent(double share) {
    char pct[16];
    std::snprintf(pct, sizeof pct, share > 0 && share < 0.01 ? "%.1f %%" : "%.0f %%", share * 100);
    return pct;
}

// The analysis's time bins onto the columns of the axis. The events lists keep only the first
// events of a long trace; the bins cover all of it.
size_t column_of(const Axis& axis, size_t columns, double seconds) {
    const auto c = static_cast<size_t>((axis.x(seconds) - axis.left) / kColumn);
    return std::min(columns - 1, c);
}

// A value per bin spread over the columns each bin overlaps, in proportion, as a bin knows no
// finer: bins and columns rarely line up, and a bin's whole count in one column would draw
// a steady rate as a comb.
template <typename ValueOf>
std::vector<double> spread(const analysis::Activity& a, size_t bins, ValueOf value_of,
                           const Axis& axis, size_t columns) {
    std::vector<double> out(columns, 0);
    const double column_s = axis.duration / static_cast<double>(columns);
    for (size_t i = 0; i < bins; ++i) {
        const double v = value_of(i);
        if (v <= 0) continue;
        const double from = a.bin_s * static_cast<double>(i);
        const double to = std::min(from + a.bin_s, axis.duration);
        if (to <= from || column_s <= 0) {
            out[column_of(axis, columns, from)] += v;
            continue;
        }
        for (size_t c = column_of(axis, columns, from); c < columns; ++c) {
            const double lo = std::max(from, column_s * static_cast<double>(c));
            const double hi = std::min(to, column_s * static_cast<double>(c + 1));
            if (hi <= lo) break;
            out[c] += v * (hi - lo) / (to - from);
        }
    }
    return out;
}

// The trouble of a kind counted in each column.
std::vector<double> binned_counts(const analysis::Activity& a, analysis::Trouble kind,
                                  const Axis& axis, size_t columns) {
    const auto k = static_cast<size_t>(kind);
    return spread(
        a, a.trouble.size(), [&](size_t i) { return static_cast<double>(a.trouble[i][k]); }, axis,
        columns);
}

// The seconds of a link state in each column.
std::vector<double> binned_seconds(const analysis::Activity& a, size_t state, const Axis& axis,
                                   size_t columns) {
    return spread(
        a, a.link_s.size(), [&](size_t i) { return a.link_s[i][state]; }, axis, columns);
}

// The link's state between its events: up, down, disconnected, or not yet known.
enum LinkState : size_t { kUp, kDown, kDm, kLinkStates };
constexpr const char* kStateClass[] = {"l-up", "l-down", "l-dm"};
constexpr const char* kStateName[] = {"link up", "link down", "disconnected mode"};

struct LinkSpan {
    double from, to;
    LinkState state;
};

std::vector<LinkSpan> link_spans(const Report& report, const Axis& axis) {
    std::vector<LinkSpan> spans;
    std::optional<LinkState> state;
    double since = 0;
    const auto change = [&](double t, std::optional<LinkState> next) {
        if (state && t > since) spans.push_back({since, t, *state});
        state = next, since = t;
    };
    for (const auto& e : report.link_events) {
        if (e.kind == LinkEventKind::kLinkUp) change(e.at.seconds, kUp);
        if (e.kind == LinkEventKind::kLinkDown) change(e.at.seconds, kDown);
        if (e.kind == LinkEventKind::kDisconnectedMode) change(e.at.seconds, kDm);
    }
    const bool all_kept = report.link_events.size() >= report.link_events_total;
    if (state && all_kept) change(axis.duration, std::nullopt);
    return spans;
}

// The share of each column's time in each state, with the time and the number of times in all.
struct StateShares {
    std::array<std::vector<double>, kLinkStates> share;
    std::array<double, kLinkStates> seconds{};
    std::array<uint64_t, kLinkStates> times{};
};

StateShares shares_of_spans(const std::vector<LinkSpan>& spans, const Axis& axis, size_t columns) {
    std::vector<Occupancy> by_state(kLinkStates, Occupancy(axis.duration, columns));
    StateShares out;
    for (const LinkSpan& s : spans) {
        by_state[s.state].add(s.from, s.to);
        out.seconds[s.state] += s.to - s.from;
        ++out.times[s.state];
    }
    for (size_t st = 0; st < kLinkStates; ++st)
        out.share[st] = by_state[st].means();
    return out;
}

// From the analysis's bins, which cover the whole trace however many events it dropped.
StateShares shares_of_bins(const Report& report, const Axis& axis, size_t columns) {
    StateShares out;
    out.times = {report.lapb.link_ups, report.lapb.link_downs, report.lapb.disconnected_modes};
    const double column_s = axis.duration > 0 ? axis.duration / static_cast<double>(columns) : 1;
    for (size_t st = 0; st < kLinkStates; ++st) {
        out.share[st] = binned_seconds(report.activity, st, axis, columns);
        for (double& v : out.share[st]) {
            out.seconds[st] += v;
            v /= column_s;
        }
    }
    return out;
}

// Too many changes to draw one by one: the share of each column's time in each state, stacked
// (up at the bottom), one path a state.
void draw_link_shares(Svg& svg, const StateShares& shares, const Axis& axis, double y) {
    const auto columns = static_cast<size_t>(axis.width / kColumn);
    std::vector<double> bottom(columns, 0);
    for (size_t st = 0; st < kLinkStates; ++st) {
        const std::vector<double>& share = shares.share[st];
        std::vector<double> height(columns), at(bottom);
        for (size_t i = 0; i < columns; ++i) {
            height[i] = std::min(share_height(share[i]), kLane - bottom[i]);
            bottom[i] += height[i];
        }
        if (shares.times[st] == 0 && shares.seconds[st] <= 0) continue;
        column_path(svg, axis, y + kLane, at, height, kStateClass[st],
                    std::string(kStateName[st]) + " " + grouped(shares.times[st]) + " times, " +
                        duration_text(shares.seconds[st]) + " in all, " +
                        percent(axis.duration > 0 ? shares.seconds[st] / axis.duration : 0) +
                        " of the trace");
    }
}

// Whether the link events list holds every event, or only the first of them. When it does not,
// the analysis's bins stand in for it; a model built without them has only the list.
bool link_events_cut(const Report& report) {
    return report.link_events.size() < report.link_events_total && !report.activity.link_s.empty();
}

// Link resets and FRMRs on the link lane: a triangle pointing down for a reset, a diamond for an
// FRMR, each with its title while there are few; past that one path a kind.
void draw_link_marks(Svg& svg, const Report& report, const Axis& axis, double y) {
    for (const bool reset : {true, false}) {
        const LinkEventKind kind = reset ? LinkEventKind::kLinkReset : LinkEventKind::kFrmr;
        const char* cls = reset ? "m-lreset" : "m-frmr";
        const char* shape = reset ? "l4 0l-4 7l-4-7z" : "l4 8l-4 8l-4-8z";
        std::vector<const analysis::LinkEvent*> marks;
        for (const auto& e : report.link_events)
            if (e.kind == kind) marks.push_back(&e);
        const bool cut = link_events_cut(report);
        const uint64_t total = reset ? report.lapb.link_resets : report.lapb.frmr;
        if (marks.empty() && (!cut || total == 0)) continue;
        const auto mark = [&](double x) {
            svg.out += 'M';
            svg.num(x);
            svg.out += ' ';
            svg.num(y - 2);
            svg.out += shape;
        };
        if (!cut && marks.size() <= kMaxMarkers) {
            for (const auto* e : marks) {
                svg.out += "<path class=\"";
                svg.out += cls;
                svg.out += "\" d=\"";
                mark(axis.x(e->at.seconds));
                svg.out += "\"";
                svg.title_and_close(std::string(reset ? "link reset by " : "FRMR from ") +
                                        when_text(report, e->at, e->side),
                                    "path");
            }
            continue;
        }
        svg.out += "<path class=\"";
        svg.out += cls;
        svg.out += "\" d=\"";
        std::vector<double> xs;
        if (cut) {
            const auto columns = static_cast<size_t>(axis.width / kColumn);
            const auto n = binned_counts(
                report.activity, reset ? analysis::Trouble::kLinkReset : analysis::Trouble::kFrmr,
                axis, columns);
            for (size_t c = 0; c < columns; ++c)
                if (n[c] > 0) xs.push_back(axis.left + kColumn * (static_cast<double>(c) + 0.5));
        } else {
            for (const auto* e : marks)
                xs.push_back(axis.x(e->at.seconds));
        }
        // One mark for all those within its own width, so none hides another.
        constexpr double kMarkWidth = 8;
        double last = -kMarkWidth;
        for (const double x : xs) {
            if (x - last < kMarkWidth) continue;
            mark(x);
            last = x;
        }
        svg.out += "\"";
        svg.title_and_close(grouped(std::max<uint64_t>(total, marks.size())) +
                                (reset ? " link resets" : " FRMRs") + "; the link events table " +
                                (cut ? "lists the first" : "lists them"),
                            "path");
    }
}

void draw_link_lane(Svg& svg, const Report& report, const Axis& axis, double y) {
    const std::vector<LinkSpan> spans = link_spans(report, axis);
    svg.rect(axis.left, y + kLane / 2 - 0.5, axis.width, 1, "l-none");
    svg.out += "/>\n";
    const auto columns = static_cast<size_t>(axis.width / kColumn);
    if (link_events_cut(report)) {
        draw_link_shares(svg, shares_of_bins(report, axis, columns), axis, y);
    } else if (spans.size() > kMaxMarkers) {
        draw_link_shares(svg, shares_of_spans(spans, axis, columns), axis, y);
    } else {
        for (const LinkSpan& s : spans) {
            svg.rect(axis.x(s.from), y, axis.span(s.from, s.to, 1), kLane, kStateClass[s.state]);
            svg.title_and_close(std::string(kStateName[s.state]) + " for " +
                                duration_text(s.to - s.from));
        }
    }
    draw_link_marks(svg, report, axis, y);
}

// Whether a row's marks are only the first of its trouble and the analysis's bins hold all.
bool row_cut(const Report& report, const MarkerRow& row) {
    return row.marks.size() < row.total && row.binned && !report.activity.trouble.empty();
}

void draw_marker_row(Svg& svg, const Report& report, const MarkerRow& row, const Axis& axis,
                     double y) {
    const bool cut = row_cut(report, row);
    if (!cut && row.marks.size() <= kMaxMarkers) {
        for (const Mark& m : row.marks) {
            const double w = m.to > m.from ? axis.span(m.from, m.to, 2) : 2;
            svg.rect(axis.x(m.from) - (m.to > m.from ? 0 : 1), y, w, kLane, row.cls);
            svg.title_and_close(m.title);
        }
        return;
    }
    // Too many to draw one by one: how many fell in each narrow column, as its height.
    const auto columns = static_cast<size_t>(axis.width / kColumn);
    std::vector<double> n(columns, 0);
    if (cut) {
        n = binned_counts(report.activity, *row.binned, axis, columns);
    } else {
        for (const Mark& m : row.marks)
            ++n[column_of(axis, columns, m.from)];
    }
    const double peak = *std::max_element(n.begin(), n.end());
    std::vector<double> heights(columns, 0);
    for (size_t i = 0; i < columns; ++i)
        if (n[i] > 0) heights[i] = std::max(3.0, std::round(kLane * 2 * n[i] / peak) / 2);
    column_path(svg, axis, y + kLane, std::vector<double>(columns, 0), heights, row.cls,
                grouped(std::max<uint64_t>(row.total, row.marks.size())) + " " + row.label +
                    (cut ? ", about " : ", at most ") +
                    grouped(static_cast<uint64_t>(std::llround(std::max(peak, 1.0)))) + " in " +
                    duration_text(axis.duration / static_cast<double>(columns)) +
                    (cut ? "; the events tables list the first " + grouped(row.marks.size())
                         : std::string("; the events tables list them")));
}

// "the first N of M kept" after the last event the analysis kept, where the lane goes blank.
void kept_note(Svg& svg, const Axis& axis, double y, double last, const std::string& counts) {
    const double x = axis.x(last) + 6;
    if (x > axis.left + axis.width - 260) return;  // the kept events run to the end
    svg.text(x, y + 11, "quiet start", "the first " + counts + " kept; the rest only counted");
}

// The channels with calls; a capture's connections with calls.
uint64_t lane_key(const Report& report, const analysis::Call& c) {
    return report.has_link_level ? c.lcn : c.connection;
}

std::vector<uint64_t> channels(const Report& report) {
    std::vector<uint64_t> lcns;
    // Made unique as it goes, so that a million calls on a few channels take no room.
    size_t unique = 0;
    const auto tidy = [&] {
        std::sort(lcns.begin(), lcns.end());
        lcns.erase(std::unique(lcns.begin(), lcns.end()), lcns.end());
        unique = lcns.size();
    };
    for (const auto& c : report.calls) {
        lcns.push_back(lane_key(report, c));
        if (lcns.size() >= 2 * unique + 4096) tidy();
    }
    tidy();
    return lcns;
}

std::string call_title(const Report& report, const analysis::Call& c) {
    const auto& columns = call_columns(report);
    const auto cells = call_cells(report, c, report::call_facts(c));
    std::string t;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].empty()) continue;
        if (!t.empty()) t += " \u00b7 ";
        t += columns[i].head;
        t += ' ';
        t += cells[i];
    }
    return t + " (" + outcome_text(outcome_of(c)) + ")";
}

void draw_call_bars(Svg& svg, const Report& report, const PageOptions& options,
                    const std::vector<Lane>& lanes, const Axis& axis, double y0) {
    for (size_t i = 0; i < report.calls.size(); ++i) {
        const auto& c = report.calls[i];
        const double from = c.first_seen.seconds, to = from + c.duration_s;
        const double y = y0 + kPitch * static_cast<double>(lane_of(lanes, lane_key(report, c)));
        const bool linked = i < options.max_call_rows;
        if (linked) svg.out += "<a href=\"#call-" + std::to_string(c.id) + "\">";
        svg.rect(axis.x(from), y, axis.span(from, to, 2), kLane,
                 std::string("call ") + outcome_class(outcome_of(c)));
        svg.title_and_close(call_title(report, c));
        if (linked) svg.out += "</a>\n";
    }
}

void draw_occupancy(Svg& svg, const Report& report, const std::vector<Lane>& lanes,
                    const Axis& axis, double y0) {
    const auto columns = static_cast<size_t>(axis.width / kColumn);
    std::vector<Occupancy> lanes_up(lanes.size(), Occupancy(axis.duration, columns));
    std::vector<uint64_t> calls(lanes.size(), 0);
    std::vector<size_t> width(lanes.size(), 0);  // channels with calls in the lane
    std::map<uint64_t, bool> seen;
    for (const auto& c : report.calls) {
        const uint64_t key = lane_key(report, c);
        const size_t lane = lane_of(lanes, key);
        lanes_up[lane].add(c.first_seen.seconds, c.first_seen.seconds + c.duration_s);
        ++calls[lane];
        if (!seen[key]) seen[key] = true, ++width[lane];
    }
    for (size_t l = 0; l < lanes.size(); ++l) {
        const std::vector<double> up = lanes_up[l].means();
        const double channels = static_cast<double>(std::max<size_t>(width[l], 1));
        const double y = y0 + kPitch * static_cast<double>(l);
        svg.out += "<path class=\"occ\" d=\"";
        double peak = 0;
        for (size_t i = 0; i < up.size();) {
            const double share = std::min(1.0, up[i] / channels);
            size_t j = i + 1;
            // Neighbouring columns of much the same height make one rectangle; an empty column
            // never joins a busy one.
            const auto same = [&](size_t k) {
                const double next = std::min(1.0, up[k] / channels);
                return (next > 0) == (share > 0) && std::fabs(next - share) < 0.05;
            };
            while (j < up.size() && same(j))
                ++j;
            peak = std::max(peak, share);
            // At least a pixel for any call at all.
            const double h = share > 0 ? std::max(1.0, std::round(share * kLane * 2) / 2) : 0;
            if (h > 0) {
                svg.out += 'M';
                svg.num(axis.left + kColumn * static_cast<double>(i));
                svg.out += ' ';
                svg.num(y + kLane);
                svg.out += 'v';
                svg.num(-h);
                svg.out += 'h';
                svg.num(kColumn * static_cast<double>(j - i));
                svg.out += 'v';
                svg.num(h);
                svg.out += 'z';
            }
            i = j;
        }
        svg.out += "\"";
        char pct[16];
        std::snprintf(pct, sizeof pct, "%.0f %%", peak * 100);
        svg.title_and_close(lanes[l].label + ": " + grouped(calls[l]) + " calls on " +
                                grouped(width[l]) +
                                (report.has_link_level ? " channels" : " connections") +
                                ", at most " + pct + " in use",
                            "path");
    }
}

// A chart of values per column, one line per side, with its scale at the left.
void draw_chart(Svg& svg, const Axis& axis, double y, const char* label, const char* unit,
                const std::vector<analysis::PerSide<double>>& values, double floor_max) {
    double peak = floor_max;
    for (const auto& v : values)
        peak = std::max({peak, v[Side::kDte], v[Side::kDce]});
    // A round top for the scale: 1, 2 or 5 times a power of ten.
    double top = 1;
    while (top < peak)
        top *= 10;
    for (double f : {0.2, 0.5})
        if (top * f >= peak) {
            top *= f;
            break;
        }
    svg.rect(axis.left, y, axis.width, kChart, "chart");
    svg.out += "/>\n";
    svg.text(kGutter - 8, y + 10, "lbl", label);
    std::string top_text;
    number(top_text, top, 1);
    svg.text(kGutter - 8, y + 26, "scale", top_text + " " + unit);
    svg.text(kGutter - 8, y + kChart, "scale", "0");
    const double col = values.empty() ? 0 : axis.width / static_cast<double>(values.size());
    for (const Side side : kBothSides) {
        svg.out += "<path class=\"s";
        svg.out += side == Side::kDte ? "0" : "1";
        svg.out += "\" d=\"";
        for (size_t i = 0; i < values.size(); ++i) {
            svg.out += i == 0 ? 'M' : 'L';
            svg.num(axis.left + col * (static_cast<double>(i) + 0.5));
            svg.out += ' ';
            svg.num(y + kChart - kChart * values[i][side] / top);
        }
        svg.out += "\"/>\n";
    }
}

// Octets per column of the chart, per side, per second.
std::vector<analysis::PerSide<double>> per_second(
    const analysis::Activity& a, const std::vector<analysis::PerSide<uint64_t>>& bins,
    size_t columns, double factor) {
    std::vector<analysis::PerSide<double>> out;
    if (bins.empty()) return out;
    const size_t group = (bins.size() + columns - 1) / columns;
    for (size_t i = 0; i < bins.size(); i += group) {
        analysis::PerSide<double> v{};
        const size_t end = std::min(bins.size(), i + group);
        for (size_t k = i; k < end; ++k)
            for (const Side s : kBothSides)
                v[s] += static_cast<double>(bins[k][s]);
        for (const Side s : kBothSides)
            v[s] *= factor / (a.bin_s * static_cast<double>(end - i));
        out.push_back(v);
    }
    return out;
}

void draw_legend(std::string& out, const Report& report, bool grouped_lanes) {
    out += "<ul class=\"legend\">";
    if (report.has_link_level)
        out +=
            "<li><i class=\"l-up\"></i>link up</li><li><i class=\"l-down\"></i>link down</li>"
            "<li><i class=\"l-dm\"></i>disconnected mode</li>"
            "<li><b class=\"m-lreset\">\u25bc</b>link reset</li>"
            "<li><b class=\"m-frmr\">\u25c6</b>FRMR</li>";
    if (grouped_lanes) {
        out +=
            report.has_link_level
                ? "<li><i class=\"occ\"></i>share of the lane\u2019s channels with a call up</li>"
                : "<li><i class=\"occ\"></i>share of the lane\u2019s connections with a call "
                  "up</li>";
    } else {
        for (size_t o = 0; o < kOutcomes; ++o) {
            const auto outcome = static_cast<Outcome>(o);
            // Only a TCP connection closes under a call.
            if (outcome == Outcome::kClosed && report.has_link_level) continue;
            out += "<li><i class=\"call ";
            out += outcome_class(outcome);
            out += "\"></i>";
            out += outcome_text(outcome);
            out += "</li>";
        }
    }
    for (const Side side : kBothSides) {
        out += side == Side::kDte ? "<li><i class=\"s0\"></i>" : "<li><i class=\"s1\"></i>";
        out += side_name(report, side) + " octets/s</li>";
    }
    out += "</ul>\n";
}

}  // namespace

void write_timeline(std::string& out, const Report& report, const PageOptions& options) {
    const Axis axis{report.trace.duration_s, kGutter, kWidth - kGutter - kRight};
    const std::vector<MarkerRow> rows = marker_rows(report);
    const std::vector<Lane> lanes =
        plan_lanes(channels(report), report.has_link_level ? "LCN" : "Conn");
    const bool grouped_lanes = report.calls.size() > kMaxCallBars ||
                               (!lanes.empty() && lanes[0].first_lcn != lanes[0].last_lcn);
    const bool utilisation = options.bps.has_value() && *options.bps > 0;

    // Rows from the top: the axis, the link, the markers, the channels, the charts.
    const double y_link = 28;
    const double y_rows = y_link + (report.has_link_level ? kPitch + 6 : 0);
    const double y_lanes =
        y_rows + kPitch * static_cast<double>(std::max<size_t>(rows.size(), 1)) + 10;
    const double y_chart =
        y_lanes + kPitch * static_cast<double>(std::max<size_t>(lanes.size(), 1)) + 14;
    const double height = y_chart + (kChart + 18) * (utilisation ? 2 : 1) + 4;

    // The page's script draws any window of the trace in #timeline-live and hides this drawing
    // of the whole trace, which is what a reader without scripts sees.
    out +=
        "<section id=\"timeline\">\n<h2>Timeline</h2>\n"
        "<div class=\"live\" id=\"timeline-live\" hidden></div>\n<div id=\"timeline-static\">\n";
    draw_legend(out, report, grouped_lanes);
    out += "<svg class=\"timeline\" viewBox=\"0 0 ";
    number(out, kWidth);
    out += ' ';
    number(out, height);
    out += "\" role=\"img\" aria-label=\"Timeline of the trace\">\n";
    Svg svg{out};

    // Grid and time of day along the top.
    const double first_tod =
        report.trace.records > 0 ? time_of_day_s(report.trace.first.time().c_str()) : 0;
    for (const Tick& t : ticks(axis, first_tod, 10)) {
        const double x = axis.x(t.seconds);
        svg.rect(x, 18, 0.6, height - 22, "grid");
        svg.out += "/>\n";
        svg.text(x, 12, "tick", t.label);
    }
    if (report.has_link_level) {
        svg.text(kGutter - 8, y_link + 11, "lbl", "Link");
        draw_link_lane(svg, report, axis, y_link);
        if (report.link_events.size() < report.link_events_total && !report.link_events.empty() &&
            !link_events_cut(report))
            kept_note(svg, axis, y_link, report.link_events.back().at.seconds,
                      grouped(report.link_events.size()) + " of " +
                          grouped(report.link_events_total) + " link events");
    }
    if (rows.empty()) {
        svg.text(kGutter - 8, y_rows + 11, "lbl", "Errors");
        svg.text(axis.left + 4, y_rows + 11, "quiet",
                 report.has_link_level ? "none: no REJ, RNR, retransmission, "
                                         "sequence error, reset or restart"
                                       : "none: no reset, restart or fault of a TCP stream");
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const double y = y_rows + kPitch * static_cast<double>(i);
        svg.text(kGutter - 8, y + 11, "lbl", rows[i].label);
        draw_marker_row(svg, report, rows[i], axis, y);
        // The analysis keeps the first events of a long trace: where no bins stand in for the
        // rest, say where the kept ones end.
        if (rows[i].marks.size() < rows[i].total && !rows[i].marks.empty() &&
            !row_cut(report, rows[i]))
            kept_note(svg, axis, y, rows[i].marks.back().from,
                      grouped(rows[i].marks.size()) + " of " + grouped(rows[i].total));
    }
    if (lanes.empty()) {
        svg.text(kGutter - 8, y_lanes + 11, "lbl",
                 report.has_link_level ? "Channels" : "Connections");
        svg.text(axis.left + 4, y_lanes + 11, "quiet", "no calls");
    }
    for (size_t l = 0; l < lanes.size(); ++l) {
        const double y = y_lanes + kPitch * static_cast<double>(l);
        svg.rect(axis.left, y, axis.width, kLane, "lane");
        svg.out += "/>\n";
        svg.text(kGutter - 8, y + 11, "lbl", lanes[l].label);
    }
    if (grouped_lanes) {
        draw_occupancy(svg, report, lanes, axis, y_lanes);
    } else {
        draw_call_bars(svg, report, options, lanes, axis, y_lanes);
    }
    const auto columns = static_cast<size_t>(axis.width / 4);
    draw_chart(svg, axis, y_chart, "User data", "octets/s",
               per_second(report.activity, report.activity.user_octets, columns, 1), 10);
    if (utilisation)
        draw_chart(svg, axis, y_chart + kChart + 18, "Line use", "%",
                   per_second(report.activity, report.activity.line_octets, columns,
                              800.0 / static_cast<double>(*options.bps)),
                   1);
    out += "</svg>\n</div>\n</section>\n";
}

}  // namespace page
