/*
 * Turns one analysed trace into the values of its database rows. Each table is a list of columns
 * that pairs a name with a function reading one value from a source struct, and both the column
 * names and the rows are made from that list, so they agree in order. date_file comes first: it
 * settles the trace's date and the instant its offsets count from. extract takes that result and
 * fills the trace row and the child rows, which lie in the order of child_tables().
 */
#include "index/rows.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "analysis/health.h"
#include "analysis/vocabulary.h"
#include "decode/x25_detail.h"
#include "decode/x25_names.h"
#include "json/json_writer.h"
#include "report/call_facts.h"
#include "report/event_json.h"
#include "report/names.h"

namespace lnkindex {

namespace {

using analysis::Call;
using analysis::LinkEvent;
using analysis::PacketEvent;
using analysis::Report;
using analysis::When;

// A figure as the reports give it, to three decimals.
Value thousandths(double s) {
    // Rounds to the nearest step, halves away from zero: 1.23456 becomes 1234.56, then 1235, then
    // 1.235.
    return Value::of(std::round(s * 1000.0) / 1000.0);
}

Value text_or_null(const std::optional<std::string>& s) {
    // Only an absent string becomes null; one that is present but empty stays an empty text.
    return s ? Value::of(*s) : Value::null();
}

Value field(const Field<unsigned>& f) {
    return f.present ? Value::of(f.value) : Value::null();
}

// A clear's cause as the reports name it, from the deep decoder's tables.
x25::Cause clearing_cause(const analysis::Clear& c) {
    // Without a cause in the clear, the result is a default Cause. Callers that must tell this
    // case apart test cause.present themselves.
    x25::Cause out;
    if (!c.cause.cause.present) return out;
    // The decoder reads octets, so the value is put back into a single one. It lives in this
    // function, which is long enough for the call below to read it.
    const auto octet = static_cast<unsigned char>(c.cause.cause.value);
    return x25::decode_cause(x25::CauseTable::kClearing, Octets{&octet, 1}, 0);
}

std::string instant(const Dating& d, const When& w) {
    // The origin is in microseconds and the offset in seconds, so 1.5 s adds 1500000. Rounding
    // instead of truncating keeps a product that falls just under a whole microsecond from losing
    // one.
    return instant_text(d.origin_us + std::llround(w.seconds * 1e6));
}

// A column: its name, and how its value is read from the source of one row.
template <typename Source>
struct Column {
    const char* name;
    // A plain function pointer, so the column lambdas can capture nothing. Whatever a column needs
    // must be reachable through its source struct.
    Value (*get)(const Source&);
};

template <typename Source>
std::vector<std::string> names_of(const std::vector<Column<Source>>& columns) {
    // Goes through the list in the same order as row_of, which is what lets a name and a value be
    // matched by position alone.
    std::vector<std::string> names;
    for (const Column<Source>& c : columns)
        names.emplace_back(c.name);
    return names;
}

template <typename Source>
std::vector<Value> row_of(const std::vector<Column<Source>>& columns, const Source& s) {
    // Gives exactly one value per column. A column without data must return a null value rather
    // than be left out, or the values after it would shift.
    std::vector<Value> row;
    row.reserve(columns.size());
    for (const Column<Source>& c : columns)
        row.push_back(c.get(s));
    return row;
}

// ---- traces ---------------------------------------------------------------------------------

struct TraceSource {
    // The members up to the dating, and the thresholds, are references, so a source must not
    // outlive what it was made from. extract builds it as a temporary that lasts just for the
    // row_of call.
    const Analysed& a;
    const std::string& path;
    const Fingerprint& f;
    const Dating& d;
    int64_t indexed_us;
    const analysis::Thresholds& thresholds;
    const Report& r() const { return a.report; }
    // Guards the columns read from the first and last record: a trace with no records gets null
    // there instead of the time of a record that does not exist.
    bool any() const { return a.report.trace.records > 0; }
};

const std::vector<Column<TraceSource>>& trace_table() {
    // Built once, on the first call, and shared after that. Counts taken from size() go through
    // uint64_t because Value::of has several integer overloads, and a size_t that is a distinct
    // type from each of them would make the call ambiguous.
    static const std::vector<Column<TraceSource>> kColumns = {
        {"path", [](const TraceSource& s) { return Value::of(s.path); }},
        {"size", [](const TraceSource& s) { return Value::of(s.f.size); }},
        {"mtime", [](const TraceSource& s) { return Value::of(mtime_text(s.f.mtime_ns)); }},
        {"hash", [](const TraceSource& s) { return Value::of(s.f.hash); }},
        {"kind",
         [](const TraceSource& s) {
             // Two words cover the kinds: a capture is stored as xot, and whatever else was
             // analysed as trace.
             return Value::of(s.a.kind == Analysed::kCapture ? "xot" : "trace");
         }},
        {"title", [](const TraceSource& s) { return Value::of(s.r().trace.title); }},
        {"date", [](const TraceSource& s) { return Value::of(date_text(s.d.date_days)); }},
        {"date_source",
         [](const TraceSource& s) { return Value::of(date_source_name(s.d.source)); }},
        {"first_time",
         [](const TraceSource& s) {
             // Value::of copies the characters into its own string before the temporary from
             // time() goes away at the end of the expression, so the pointer does not dangle.
             return s.any() ? Value::of(s.r().trace.first.time().c_str()) : Value::null();
         }},
        {"last_time",
         [](const TraceSource& s) {
             return s.any() ? Value::of(s.r().trace.last.time().c_str()) : Value::null();
         }},
        {"first_ts",
         [](const TraceSource& s) {
             return s.any() ? Value::of(instant(s.d, s.r().trace.first)) : Value::null();
         }},
        {"last_ts",
         [](const TraceSource& s) {
             return s.any() ? Value::of(instant(s.d, s.r().trace.last)) : Value::null();
         }},
        {"duration_s", [](const TraceSource& s) { return thousandths(s.r().trace.duration_s); }},
        {"records", [](const TraceSource& s) { return Value::of(s.r().trace.records); }},
        {"dte_side",
         [](const TraceSource& s) {
             // Which side was received is only reported when the trace has a link level; otherwise
             // the column is null rather than a default side.
             if (!s.r().has_link_level) return Value::null();
             return Value::of(s.r().sides.dte_received ? "rcv" : "snd");
         }},
        {"cut_short", [](const TraceSource& s) { return Value::of(s.r().trace.cut_short); }},
        {"stopped_at",
         [](const TraceSource& s) {
             const uint64_t at = s.r().trace.stopped_at;
             // Zero stands for no stopping place and is stored as null.
             return at != 0 ? Value::of(at) : Value::null();
         }},
        {"calls", [](const TraceSource& s) { return Value::of(uint64_t{s.r().calls.size()}); }},
        {"link_events",
         [](const TraceSource& s) { return Value::of(uint64_t{s.r().link_events.size()}); }},
        {"packet_events",
         [](const TraceSource& s) { return Value::of(uint64_t{s.r().packet_events.size()}); }},
        {"indexed", [](const TraceSource& s) { return Value::of(instant_text(s.indexed_us)); }},
        {"thresholds",
         [](const TraceSource& s) { return Value::of(thresholds_text(s.thresholds)); }},
    };
    return kColumns;
}

// ---- calls ------------------------------------------------------------------------------------

struct CallSource {
    // facts is held by reference like the rest, so the caller must keep the CallFacts alive until
    // the row has been built.
    const Report& r;
    const Call& c;
    const report::CallFacts& facts;
    const Dating& d;
    const char* side(Side k) const { return r.side_names[k]; }
};

// A call without facilities gives an empty array, not null. The export writes the facilities
// column into its lines as raw JSON, so the text built here has to stay well formed.
std::string facilities_json(const report::CallFacts& facts) {
    std::string out;
    JsonWriter j(out);
    j.begin_array();
    for (const report::FacilityFact& f : facts.facilities) {
        j.begin_object();
        j.field("code", f.code);
        j.key("name");
        // An empty name becomes a JSON null, so a reader can tell a code without a name from a
        // named one.
        f.name.empty() ? j.null() : j.string(f.name);
        j.field("value", f.value);
        j.end_object();
    }
    j.end_array();
    return out;
}

// This and the two functions after it give the record number, time of day and full instant of a
// moment that may not have happened. Each returns null for an absent one, so the columns of one
// moment are null together.
Value record_of(const std::optional<When>& w) {
    return w ? Value::of(w->record) : Value::null();
}
Value time_of(const std::optional<When>& w) {
    return w ? Value::of(w->time().c_str()) : Value::null();
}
Value ts_of(const Dating& d, const std::optional<When>& w) {
    return w ? Value::of(instant(d, *w)) : Value::null();
}

const std::vector<Column<CallSource>>& call_table() {
    using S = CallSource;
    // The start, connection, end and clear of a call are optional, and their columns are null
    // without them. first_seen and last_s are read unconditionally, so first_record, first_ts and
    // last_ts are filled even for a call whose start is absent.
    static const std::vector<Column<S>> kColumns = {
        {"call", [](const S& s) { return Value::of(s.c.id); }},
        {"lcn", [](const S& s) { return Value::of(s.c.lcn); }},
        {"connection",
         [](const S& s) {
             // Connection 0 means none and is stored as null.
             return s.c.connection != 0 ? Value::of(s.c.connection) : Value::null();
         }},
        {"direction", [](const S& s) { return Value::of(report::direction_name(s.c.direction)); }},
        {"start_record", [](const S& s) { return record_of(s.c.start); }},
        {"start_time", [](const S& s) { return time_of(s.c.start); }},
        {"start_ts", [](const S& s) { return ts_of(s.d, s.c.start); }},
        {"first_record", [](const S& s) { return Value::of(s.c.first_seen.record); }},
        {"first_ts", [](const S& s) { return Value::of(instant(s.d, s.c.first_seen)); }},
        {"last_ts",
         [](const S& s) {
             // last_s is a bare number of seconds and not a When, so the sum that instant makes is
             // written out here. The two must keep the same origin and rounding for last_ts to
             // compare with the other instants.
             return Value::of(instant_text(s.d.origin_us + std::llround(s.c.last_s * 1e6)));
         }},
        {"connected_time", [](const S& s) { return time_of(s.c.connected); }},
        {"duration_s", [](const S& s) { return thousandths(s.c.duration_s); }},
        {"called",
         [](const S& s) {
             // The address itself may be absent, and then the column is null; otherwise only its
             // digits are kept.
             return s.facts.called ? Value::of(s.facts.called->digits) : Value::null();
         }},
        {"calling",
         [](const S& s) {
             return s.facts.calling ? Value::of(s.facts.calling->digits) : Value::null();
         }},
        {"facilities", [](const S& s) { return Value::of(facilities_json(s.facts)); }},
        {"user_data", [](const S& s) { return text_or_null(s.facts.user_data); }},
        {"protocol", [](const S& s) { return text_or_null(s.facts.protocol); }},
        {"protocol_id",
         [](const S& s) {
             return s.facts.protocol_id ? Value::of(*s.facts.protocol_id) : Value::null();
         }},
        {"end", [](const S& s) { return Value::of(vocab::ending(s.c.end).json); }},
        {"end_record", [](const S& s) { return record_of(s.c.ended); }},
        {"end_time", [](const S& s) { return time_of(s.c.ended); }},
        {"end_ts", [](const S& s) { return ts_of(s.d, s.c.ended); }},
        {"clear_record",
         [](const S& s) { return s.c.clear ? Value::of(s.c.clear->at.record) : Value::null(); }},
        {"clear_ts",
         [](const S& s) {
             return s.c.clear ? Value::of(instant(s.d, s.c.clear->at)) : Value::null();
         }},
        {"cleared_by",
         [](const S& s) { return s.c.clear ? Value::of(s.side(s.c.clear->by)) : Value::null(); }},
        {"cause",
         [](const S& s) { return s.c.clear ? field(s.c.clear->cause.cause) : Value::null(); }},
        {"cause_name",
         [](const S& s) {
             // Tests only for the clear. When the clear has no cause, clearing_cause returns its
             // default and the name comes from that, whereas the cause column itself is null.
             return s.c.clear ? Value::of(clearing_cause(*s.c.clear).name) : Value::null();
         }},
        {"dte_originated",
         [](const S& s) {
             // Both conditions are needed: a default Cause would give a definite yes or no where
             // there is nothing to decide it from.
             if (!s.c.clear || !s.c.clear->cause.cause.present) return Value::null();
             return Value::of(clearing_cause(*s.c.clear).dte_originated);
         }},
        {"diagnostic",
         [](const S& s) { return s.c.clear ? field(s.c.clear->cause.diagnostic) : Value::null(); }},
        {"diagnostic_name",
         [](const S& s) {
             // The number is looked up only when the diagnostic is present, so an absent one gives
             // null and not the name for whatever value the field happens to hold.
             if (!s.c.clear || !s.c.clear->cause.diagnostic.present) return Value::null();
             return Value::of(x25::diagnostic_name(s.c.clear->cause.diagnostic.value));
         }},
        {"dte_packets",
         [](const S& s) { return Value::of(uint64_t{s.c.data_packets[Side::kDte]}); }},
        {"dte_octets", [](const S& s) { return Value::of(s.c.data_octets[Side::kDte]); }},
        {"dce_packets",
         [](const S& s) { return Value::of(uint64_t{s.c.data_packets[Side::kDce]}); }},
        {"dce_octets", [](const S& s) { return Value::of(s.c.data_octets[Side::kDce]); }},
        {"resets", [](const S& s) { return Value::of(uint64_t{s.r.resets_of(s.c).size()}); }},
        {"ps_errors", [](const S& s) { return Value::of(uint64_t{s.c.ps_errors}); }},
        {"interrupts",
         [](const S& s) {
             // Interrupts are summed over both sides, unlike packets and octets, which have a
             // column for each side.
             return Value::of(s.c.interrupts[Side::kDte] + s.c.interrupts[Side::kDce]);
         }},
        {"failed", [](const S& s) { return Value::of(analysis::call_failed(s.c)); }},
    };
    return kColumns;
}

// ---- events -----------------------------------------------------------------------------------

// What an event carries besides where, whose and what: the rest of the JSON report's object.
std::string link_details(const LinkEvent& e) {
    // The object is opened and closed here, and the report's function writes only the members
    // between. The export puts this text into its lines as raw JSON, so the begin and end calls
    // must stay paired.
    std::string out;
    JsonWriter j(out);
    j.begin_object();
    report::write_link_event_details(j, e);
    j.end_object();
    return out;
}

std::string packet_details(const PacketEvent& e) {
    std::string out;
    JsonWriter j(out);
    j.begin_object();
    report::write_packet_event_details(j, e);
    j.end_object();
    return out;
}

struct LinkSource {
    const Report& r;
    const LinkEvent& e;
    const Dating& d;
};

const std::vector<Column<LinkSource>>& link_table() {
    using S = LinkSource;
    // lcn and call are null in each row. With them the table has the same columns as that of the
    // packet events, apart from connection, so queries can treat the two alike.
    static const std::vector<Column<S>> kColumns = {
        {"record", [](const S& s) { return Value::of(s.e.at.record); }},
        {"time", [](const S& s) { return Value::of(s.e.at.time().c_str()); }},
        {"ts", [](const S& s) { return Value::of(instant(s.d, s.e.at)); }},
        {"side", [](const S& s) { return Value::of(s.r.side_names[s.e.side]); }},
        {"event", [](const S& s) { return Value::of(vocab::link_event(s.e.kind).json); }},
        {"lcn", [](const S&) { return Value::null(); }},
        {"call", [](const S&) { return Value::null(); }},
        {"details", [](const S& s) { return Value::of(link_details(s.e)); }},
    };
    return kColumns;
}

struct PacketSource {
    const Report& r;
    const PacketEvent& e;
    const Dating& d;
};

const std::vector<Column<PacketSource>>& packet_table() {
    using S = PacketSource;
    // lcn is stored as it stands, while a call or connection of 0 means none and becomes null.
    static const std::vector<Column<S>> kColumns = {
        {"record", [](const S& s) { return Value::of(s.e.at.record); }},
        {"time", [](const S& s) { return Value::of(s.e.at.time().c_str()); }},
        {"ts", [](const S& s) { return Value::of(instant(s.d, s.e.at)); }},
        {"side", [](const S& s) { return Value::of(s.r.side_names[s.e.side]); }},
        {"event", [](const S& s) { return Value::of(vocab::packet_event(s.e.kind).json); }},
        {"lcn", [](const S& s) { return Value::of(s.e.lcn); }},
        {"call", [](const S& s) { return s.e.call != 0 ? Value::of(s.e.call) : Value::null(); }},
        {"connection",
         [](const S& s) {
             return s.e.connection != 0 ? Value::of(s.e.connection) : Value::null();
         }},
        {"details", [](const S& s) { return Value::of(packet_details(s.e)); }},
    };
    return kColumns;
}

// ---- hours and findings ---------------------------------------------------------------------

struct HourSource {
    const Report& r;
    size_t i;             // in Report::hours
    int64_t midnight_us;  // of the first record's day
    const analysis::HourFigures& f() const { return r.hours[i]; }
    // Counts on past 23 when a trace runs over midnight. With first_hour 22 and i 3 this is 25,
    // which the table stores as day 2, hour 1.
    uint64_t hour() const { return r.first_hour + i; }  // from that midnight
};

const std::vector<Column<HourSource>>& hour_table() {
    using S = HourSource;
    static const std::vector<Column<S>> kColumns = {
        {"hour_ts",
         [](const S& s) {
             // The cast comes first so that the product is made in 64 bits from left to right;
             // 3600 * 1000000 alone would overflow a 32-bit int. Hour 25 lies 90000000000
             // microseconds after the midnight.
             return Value::of(
                 instant_text(s.midnight_us + static_cast<int64_t>(s.hour()) * 3600 * 1000000));
         }},
        {"day", [](const S& s) { return Value::of(s.hour() / 24 + 1); }},
        {"hour", [](const S& s) { return Value::of(s.hour() % 24); }},
        {"dte_iframes", [](const S& s) { return Value::of(s.f().iframes[Side::kDte]); }},
        {"dce_iframes", [](const S& s) { return Value::of(s.f().iframes[Side::kDce]); }},
        {"dte_octets", [](const S& s) { return Value::of(s.f().octets[Side::kDte]); }},
        {"dce_octets", [](const S& s) { return Value::of(s.f().octets[Side::kDce]); }},
        {"retransmissions", [](const S& s) { return Value::of(s.f().retransmissions); }},
        {"rej", [](const S& s) { return Value::of(s.f().rej); }},
        {"link_events", [](const S& s) { return Value::of(s.f().link_events); }},
        {"calls_started", [](const S& s) { return Value::of(s.f().calls_started); }},
        {"calls_failed", [](const S& s) { return Value::of(s.f().calls_failed); }},
    };
    return kColumns;
}

const std::vector<Column<analysis::Finding>>& finding_table() {
    using S = analysis::Finding;
    // A finding carries all that its row needs, so it is its own source. The value and the
    // threshold are rounded alike, so a pair closer than a thousandth can look equal in the table.
    static const std::vector<Column<S>> kColumns = {
        {"name", [](const S& f) { return Value::of(f.name); }},
        {"value", [](const S& f) { return thousandths(f.value); }},
        {"threshold", [](const S& f) { return thousandths(f.threshold); }},
        {"text", [](const S& f) { return Value::of(f.text); }},
    };
    return kColumns;
}

}  // namespace

// Tries the sources of a date from the strongest to the weakest: a capture's own clock, then for
// other traces the option, the file name, the folder name and last the modification time. The
// option has no effect on a capture, which returns before it is looked at.
Dating date_file(const Analysed& a, const std::string& path, const Fingerprint& f,
                 const std::optional<int64_t>& option_days) {
    Dating d;
    if (a.kind == Analysed::kCapture) {
        d.source = DateSource::kCapture;
        // A capture without a first instant falls back to the file's modification time, brought
        // from nanoseconds to microseconds. The source still reads kCapture.
        d.origin_us = a.has_first_instant ? a.first_instant_us : f.mtime_ns / 1000;
        d.date_days = d.origin_us / kDayUs;
        return d;
    }
    const std::filesystem::path p(path);
    std::optional<int64_t> days = option_days;
    // The source is set before it is known whether that step has a date, and each later step
    // overwrites it. So when days is filled, source names the step that filled it, and the order
    // of these blocks is the order of preference.
    d.source = DateSource::kOption;
    if (!days) {
        // Only the last part of the path is searched here, and only the folder directly above it
        // in the next step. Dates in folders further up do not count.
        days = date_in_name(p.filename().string());
        d.source = DateSource::kName;
    }
    if (!days) {
        days = date_in_name(p.parent_path().filename().string());
        d.source = DateSource::kFolder;
    }
    // The time of day of the first record, in microseconds. It is added to a midnight below, since
    // the date sources give a day without a time.
    const auto first = static_cast<int64_t>(a.first_tod_us);
    if (days) {
        d.date_days = *days;
        // Day 10 with a first record at 01:00 gives ten days plus 3600000000 microseconds.
        d.origin_us = *days * kDayUs + first;
        return d;
    }
    d.source = DateSource::kMtime;
    // The last record's place counted from the midnight of the first day, since the modification
    // time belongs to the end of the trace and not to its start. A first record at 23:00 and a
    // last one 7200 s later give 82800 + 7200 = 90000 s, which is 01:00 on the next day. Without
    // records only the first time of day counts.
    const int64_t end_us =
        first + std::llround(a.report.trace.records > 0 ? a.report.trace.last.seconds * 1e6 : 0.0);
    // This is the midnight of the first day, so a trace that ran past midnight is dated by the day
    // it began and not by the day the file was last written.
    const int64_t midnight = midnight_for_end(f.mtime_ns / 1000, end_us);
    d.date_days = midnight / kDayUs;
    d.origin_us = midnight + first;
    return d;
}

const std::vector<std::string>& trace_columns() {
    // Made once and returned by reference, so callers may keep the reference. The names match the
    // values of Rows::trace position by position.
    static const std::vector<std::string> kNames = names_of(trace_table());
    return kNames;
}

const std::vector<ChildTable>& child_tables() {
    // The order is fixed: extract fills the children by the numbers 0 to 4, so a table added or
    // moved here needs the same change there. The names also serve as SQL table names and folder
    // names in the export.
    static const std::vector<ChildTable> kTables = {
        {"calls", names_of(call_table())},           {"link_events", names_of(link_table())},
        {"packet_events", names_of(packet_table())}, {"hours", names_of(hour_table())},
        {"findings", names_of(finding_table())},
    };
    return kTables;
}

std::string thresholds_text(const analysis::Thresholds& t) {
    std::string out;
    for (size_t i = 0; i < analysis::kThresholdCount; ++i) {
        char value[32];
        // %g gives up to six significant digits without trailing zeros, so 0.05 is written as 0.05
        // and 2.0 as 2. The pairs are joined as name=value with commas only between them, in the
        // order of kThresholds.
        std::snprintf(value, sizeof value, "%g", t.value[i]);
        out += (i > 0 ? "," : "") + std::string(analysis::kThresholds[i].name) + "=" + value;
    }
    return out;
}

// Expects the dating that date_file made for the same trace, since each instant in the rows is
// counted from its origin.
Rows extract(const Analysed& a, const std::string& path, const Fingerprint& f, const Dating& dating,
             int64_t indexed_us, const analysis::Thresholds& thresholds) {
    const Report& r = a.report;
    Rows rows;
    rows.octets = f.size;
    rows.trace = row_of(trace_table(), TraceSource{a, path, f, dating, indexed_us, thresholds});
    // Sized once before any child is filled. The references taken below point into this vector and
    // would be left dangling if it grew later.
    rows.children.resize(child_tables().size());

    auto& calls = rows.children[0];
    calls.reserve(r.calls.size());
    for (size_t i = 0; i < r.calls.size(); ++i) {
        // Worked out once per call and shared by its columns. It lasts for one turn of the loop,
        // which is enough because row_of copies the values out before returning.
        const report::CallFacts facts = report::call_facts(r.calls[i]);
        calls.push_back(row_of(call_table(), CallSource{r, r.calls[i], facts, dating}));
    }
    auto& links = rows.children[1];
    links.reserve(r.link_events.size());
    for (const LinkEvent& e : r.link_events)
        links.push_back(row_of(link_table(), LinkSource{r, e, dating}));
    auto& packets = rows.children[2];
    packets.reserve(r.packet_events.size());
    for (const PacketEvent& e : r.packet_events)
        packets.push_back(row_of(packet_table(), PacketSource{r, e, dating}));
    // The hours count from the midnight before the first record.
    const int64_t midnight = dating.origin_us - (dating.origin_us % kDayUs + kDayUs) % kDayUs;
    // The doubled remainder above keeps the midnight at or before the origin even for a negative
    // one: an origin of -1 gives -kDayUs, not 0. The index is passed along with the report because
    // HourSource needs it for both the figures and the hour's number.
    for (size_t i = 0; i < r.hours.size(); ++i)
        rows.children[3].push_back(row_of(hour_table(), HourSource{r, i, midnight}));
    // The findings past the thresholds, as lnkstat finds them with the same.
    for (const analysis::Finding& finding : analysis::health(r, thresholds).findings)
        rows.children[4].push_back(row_of(finding_table(), finding));
    return rows;
}

}  // namespace lnkindex
