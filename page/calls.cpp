// A call as the report shows it: how it ended, and its line of the calls table.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "analysis/vocabulary.h"
#include "page/html.h"
#include "page/parts.h"
#include "report/names.h"
#include "trace/names.h"

namespace page {

using analysis::Call;
using analysis::Ending;

// Turns an analysed call into the words, classes, cells and sort keys that the page shows. The way
// a call ended is first reduced to an Outcome, whose value then indexes the tables of classes and
// texts. The columns, cells and keys are three parallel lists matched by position alone, and
// has_link_level picks the layout in all three, so a column added or moved in one must be added or
// moved in the others. An absent value becomes a dash in a cell and an empty string in the cause
// and diagnostic texts.
Outcome outcome_of(const Call& call) {
    switch (call.end) {
        case Ending::kOpen:
            return Outcome::kOpen;
        case Ending::kRestart:
            return Outcome::kRestart;
        case Ending::kSuperseded:
            return Outcome::kOther;
        case Ending::kClosed:
            return Outcome::kClosed;
        // Only a cleared call goes on to the test below; the other endings settle the outcome by
        // themselves, whatever clear was recorded.
        case Ending::kCleared:
            break;
    }
    // The network clears with a cause of its own; a DTE's clear (cause 0, or bit 8 set) and a
    // clear passed on from the far DTE are the ordinary end of a call.
    if (call.clear && call.clear->by == Side::kDce && call.clear->cause.cause.present) {
        const unsigned cause = call.clear->cause.cause.value;
        // A DCE clear with cause 0x09 counts as the network's, while 0x00, 0x80 and 0x85 fall
        // through to the normal ending.
        if (cause != 0 && cause < 0x80) return Outcome::kNetwork;
    }
    // Also reached when the clear or its cause octet is absent: without a cause to blame on the
    // network, the call counts as normal.
    return Outcome::kNormal;
}

const char* outcome_class(Outcome outcome) {
    // Indexed by the value of Outcome with no range check, so the order must follow the enum. The
    // style sheet has a rule for each of these names, and page_data() sends them to the script in
    // the same order.
    static const char* const names[] = {"o-normal", "o-network", "o-restart",
                                        "o-open",   "o-other",   "o-closed"};
    return names[static_cast<size_t>(outcome)];
}

const char* outcome_text(Outcome outcome) {
    // In the same order as the classes above, since one Outcome value indexes both.
    static const char* const names[] = {"cleared normally",       "cleared by the network",
                                        "ended by restart",       "still open",
                                        "replaced by a new call", "connection closed"};
    return names[static_cast<size_t>(outcome)];
}

// The text report's columns; a side's data is "packets / octets" and sorts by the octets. A
// capture's calls also name their connection, first.
const std::vector<Column>& call_columns(const analysis::Report& report) {
    // Built once and returned by reference, so the result stays valid after the call. The order is
    // the one call_cells() fills and call_keys() counts its offsets in.
    static const std::vector<Column> trace{
        {"Call", true},     {"LCN", true},     {"Dir", false},     {"Start", true},
        {"Duration", true}, {"Called", false}, {"Calling", false}, {"DTE data", true},
        {"DCE data", true}, {"By", false},     {"Cause", false},   {"Diag", true},
        {"End", false},
    };
    // Conn sits right after Call and moves every later column one place to the right, which
    // call_keys() allows for in its starting offset.
    static const std::vector<Column> capture{
        {"Call", true},           {"Conn", true},           {"LCN", true},     {"Dir", false},
        {"Start", true},          {"Duration", true},       {"Called", false}, {"Calling", false},
        {"Initiator data", true}, {"Responder data", true}, {"By", false},     {"Cause", false},
        {"Diag", true},           {"End", false},
    };
    return report.has_link_level ? trace : capture;
}

std::string duration_text(double seconds) {
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
    // with the negative values; a plain test for less than zero would let it through to the
    // rounding.
    if (!(seconds >= 0)) seconds = 0;
    char buf[48];
    if (seconds < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    } else {
        // Rounds once, to whole tenths, and splits the integer afterwards, so that a carry reaches
        // the minutes: 119.96 s gives 1200 tenths and prints as 2:00.0, where rounding the seconds
        // alone would give 1:60.0.
        const auto tenths = static_cast<long long>(std::llround(seconds * 10));
        const long long s = tenths / 10, h = s / 3600;
        if (h > 0) {
            // From an hour up the tenths are dropped: 3725.4 s gives s = 3725 and h = 1, printed
            // as 1:02:05.
            std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, s / 60 % 60, s % 60);
        } else {
            // The minutes need no wrap here because h is 0: 75.3 s gives 753 tenths and prints as
            // 1:15.3.
            std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", s / 60, s % 60, tenths % 10);
        }
    }
    return buf;
}

// Gives a duration in its two largest units, for prose rather than for a column; negative and NaN
// values count as 0, as in duration_text().
std::string duration_words(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    char buf[48];
    if (seconds < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
        return buf;
    }
    // Rounded before the unit is chosen, so 3599.6 s becomes 3600 and reads as 1 h 0 min, not 60
    // min 0 s.
    const auto s = static_cast<long long>(std::llround(seconds));
    if (s < 3600) {
        std::snprintf(buf, sizeof buf, "%lld min %lld s", s / 60, s % 60);
    } else if (s < 86400) {
        // What is left below the second unit is cut off, not rounded: 7199 s reads as 1 h 59 min.
        std::snprintf(buf, sizeof buf, "%lld h %lld min", s / 3600, s / 60 % 60);
    } else {
        // For example, 90061 s is 1 day and 3661 s over, and reads as 1 d 1 h.
        std::snprintf(buf, sizeof buf, "%lld d %lld h", s / 86400, s / 3600 % 24);
    }
    return buf;
}

std::string side_name(const analysis::Report& report, Side side) {
    // "DTE" and "DCE" are initials; a capture's "initiator" and "responder" are words.
    std::string name = report.side_names[side];
    if (report.has_link_level) {
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (!name.empty()) {
        // The cast to unsigned char is needed because toupper() is undefined for a negative char
        // other than EOF; the test for an empty name guards the access to the first character.
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return name;
}

const char* record_word(const analysis::Report& report) {
    return report.has_link_level ? "record" : "frame";
}

namespace {

// The mask keeps the result to two digits whatever the value, and the padding shows 9 as 09.
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// The texts stand in the order of analysis::Direction, whose value picks one.
constexpr auto kDirectionTexts = names::table<analysis::Direction>({"out", "in", "?"});

const char* direction_text(analysis::Direction d) {
    return kDirectionTexts[d];
}

// Three decimals, finer than the tenths a cell shows, so that two calls both shown as 5.0 s still
// sort by their real lengths.
std::string seconds_key(double s) {
    std::string out;
    number(out, s, 3);
    return out;
}

// A code without a known name stands alone, with no trailing space.
std::string named(std::string code, const std::string& name) {
    return name.empty() ? code : code + " " + name;
}

}  // namespace

// An absent cause octet gives an empty string, while a cause of 0 that is present still gives its
// code, 00. The kind is needed because the same octet means different things in clearing,
// resetting and restarting packets.
std::string cause_text(const analysis::Cause& cause, report::CauseKind kind) {
    if (!cause.cause.present) return "";
    return named(hex2(cause.cause.value), report::cause_name(kind, cause.cause.value));
}

// The diagnostic is written in decimal, unlike the cause, which is in hex; the cells of the calls
// table keep to the same bases.
std::string diagnostic_text(const analysis::Cause& cause) {
    if (!cause.diagnostic.present) return "";
    return named(std::to_string(cause.diagnostic.value),
                 report::diagnostic_name(cause.diagnostic.value));
}

// Gives one cell for each of call_columns(), in that order. Cause and diagnostic are bare codes
// here, without the names that cause_text() and diagnostic_text() add.
std::vector<std::string> call_cells(const analysis::Report& report, const Call& c,
                                    const report::CallFacts& facts) {
    std::string by, cause, diagnostic;
    // A call without a clear leaves all three strings empty, and they turn into dashes below; a
    // clear that lacks an octet does so for that octet alone.
    if (c.clear) {
        by = side_name(report, c.clear->by);
        if (c.clear->cause.cause.present) cause = hex2(c.clear->cause.cause.value);
        if (c.clear->cause.diagnostic.present)
            diagnostic = std::to_string(c.clear->cause.diagnostic.value);
    }
    const auto data = [&c](Side side) {
        return grouped(c.data_packets[side]) + " / " + grouped(c.data_octets[side]);
    };
    // Starts at the LCN, the first column from which both layouts run alike; the leading cells are
    // put in front afterwards.
    std::vector<std::string> cells{std::to_string(c.lcn),
                                   direction_text(c.direction),
                                   c.start ? std::string(c.start->time()) : "-",
                                   duration_text(c.duration_s),
                                   facts.called ? facts.called->digits : "-",
                                   facts.calling ? facts.calling->digits : "-",
                                   data(Side::kDte),
                                   data(Side::kDce),
                                   by.empty() ? "-" : by,
                                   cause.empty() ? "-" : cause,
                                   diagnostic.empty() ? "-" : diagnostic,
                                   vocab::ending(c.end).words};
    // The connection goes in before the call number, so that the number, inserted last, ends up
    // first: Call, Conn, LCN.
    if (!report.has_link_level) cells.insert(cells.begin(), std::to_string(c.connection));
    cells.insert(cells.begin(), std::to_string(c.id));
    return cells;
}

// Gives one key for each column, left empty except for the start, the duration and the two data
// columns, whose shown text would not sort by its value.
std::vector<std::string> call_keys(const analysis::Report& report, const Call& c) {
    std::vector<std::string> keys(call_columns(report).size());
    // The index of the LCN column, from which the offsets below count. With a link level, at is 1
    // and the keys land in columns 3, 4, 7 and 8; in a capture, at is 2 and they land in 4, 5, 8
    // and 9.
    const size_t at = report.has_link_level ? 1 : 2;  // past the call and the connection
    // A call whose start was not seen shows a dash but sorts by its first packet, so it keeps its
    // place in time.
    keys[at + 2] = seconds_key((c.start ? *c.start : c.first_seen).seconds);
    keys[at + 3] = seconds_key(c.duration_s);
    // Only the octets, as plain digits, although the cell shows packets first and groups its
    // figures.
    keys[at + 6] = std::to_string(c.data_octets[Side::kDte]);
    keys[at + 7] = std::to_string(c.data_octets[Side::kDce]);
    return keys;
}

}  // namespace page
