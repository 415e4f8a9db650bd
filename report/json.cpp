// The JSON report: the model as one object. The schema is in the manual page of lnkstat.
#include <string>

#include "analysis/vocabulary.h"
#include "decode/x25_names.h"
#include "json/json_writer.h"
#include "json/x25_json.h"
#include "report/call_facts.h"
#include "report/event_json.h"
#include "report/names.h"
#include "report/printers.h"
#include "report/record_json.h"

namespace report {

namespace {

using analysis::PerSide;
using analysis::Report;

// Writes the whole report in one pass: the methods append their members to whichever object is
// open at the time, so the order of calls in print() is the order of the output. Text gathers in
// out_ through j_ and goes to the Write callback in blocks. The report and settings are held by
// reference and must outlive the printer.
class Printer {
   public:
    Printer(const Report& r, const Settings& s, const Write& write)
        : r_(r), s_(s), out_(write), j_(out_.text(), true) {}

    // The link level decides the middle of the object: with one come sides, frames, LAPB figures
    // and link events, without one the capture and its connections. The remaining sections are
    // written for both, and some of them test has_link_level again for single members.
    bool print() {
        j_.begin_object();
        j_.field("schema", kSchema);
        trace();
        if (r_.has_link_level) {
            sides();
            frames();
            lapb();
            link_events();
        } else {
            capture();
            connections();
        }
        calls();
        packets();
        packet_events();
        health();
        j_.end_object();
        out_.text() += '\n';
        // Sends what is left in the buffer. Blocks remembers a failure, so this also returns false
        // when an earlier flush failed.
        return out_.flush();
    }

   private:
    // Writes one object with a member per side. The element type picks the format at compile time:
    // floating-point values get three decimals, while the other types go out through number().
    template <typename T>
    void per_side(std::string_view name, const PerSide<T>& v) {
        j_.key(name);
        j_.begin_object();
        for (const Side k : kBothSides) {
            j_.key(r_.side_names[k]);
            if constexpr (std::is_floating_point_v<T>) {
                j_.fixed(v[k], 3);
            } else {
                j_.number(v[k]);
            }
        }
        j_.end_object();
    }

    // "data": {"dte": {"packets": n, "octets": n}, "dce": {...}}, of a call or of the trace.
    // A call's packets are counted in 32 bits, the trace's in 64.
    template <typename Count>
    void data(const PerSide<Count>& packets, const PerSide<uint64_t>& octets) {
        j_.key("data");
        j_.begin_object();
        for (const Side k : kBothSides) {
            j_.key(r_.side_names[k]);
            j_.begin_object();
            j_.key("packets");
            j_.number(packets[k]);
            j_.key("octets");
            j_.number(octets[k]);
            j_.end_object();
        }
        j_.end_object();
    }

    // Adds its members to an object that the caller has open, and opens none itself; that lets a
    // clear or a reset put its side and cause beside them.
    void when(const analysis::When& w) {
        j_.key("record");
        j_.number(w.record);
        j_.key("time");
        j_.string(w.time().c_str());
        j_.key("seconds");
        j_.fixed(w.seconds, 3);
    }

    // An absent time still writes its key, so a call without a connected time has "connected":
    // null rather than no such member.
    void when_object(std::string_view name, const std::optional<analysis::When>& w) {
        j_.key(name);
        if (!w) {
            j_.null();
            return;
        }
        j_.begin_object();
        when(*w);
        j_.end_object();
    }

    void field(std::string_view name, const Field<unsigned>& f) {
        if (f.present) j_.field(name, f.value);
    }

    void trace() {
        const analysis::TraceSummary& t = r_.trace;
        j_.key("trace");
        j_.begin_object();
        j_.key("file");
        j_.string(s_.file);
        j_.key("title");
        j_.string(t.title);
        j_.key("records");
        j_.number(t.records);
        j_.key("first");
        t.records > 0 ? j_.string(t.first.time().c_str()) : j_.null();
        j_.key("last");
        t.records > 0 ? j_.string(t.last.time().c_str()) : j_.null();
        j_.key("duration_s");
        j_.fixed(t.duration_s, 3);
        per_side("octets", t.octets);
        j_.key("moduli");
        j_.begin_array();
        // The two flags are independent: a trace with both gives [8, 128], and one with neither an
        // empty array.
        if (t.modulo8) j_.number(8);
        if (t.modulo128) j_.number(128);
        j_.end_array();
        j_.key("cut_short");
        j_.boolean(t.cut_short);
        j_.key("time_steps_back");
        j_.number(t.time_steps_back);
        j_.key("stopped_at");
        // A stopped_at of 0 means that there is no stop to report, and gives null in place of the
        // object with record and reason.
        if (t.stopped_at != 0) {
            j_.begin_object();
            j_.field("record", t.stopped_at);
            j_.field("reason", t.stop_reason);
            j_.end_object();
        } else {
            j_.null();
        }
        // Without bps in the settings both members are left out. With it, a side that has no
        // utilisation figure is null, so the two cases can be told apart.
        if (s_.bps) {
            j_.key("bps");
            j_.number(*s_.bps);
            j_.key("utilisation");
            j_.begin_object();
            for (const Side k : kBothSides) {
                j_.key(r_.side_names[k]);
                const std::optional<double> u = utilisation(r_, k, *s_.bps);
                u ? j_.fixed(*u, 3) : j_.null();
            }
            j_.end_object();
        }
        j_.end_object();
    }

    // X.25 over TCP: what the capture held, and each connection with its two ends.
    void capture() {
        const analysis::CaptureSummary& c = r_.capture;
        j_.key("capture");
        j_.begin_object();
        j_.field("format", c.format);
        j_.field("link_type", c.link_type);
        j_.key("xot_ports");
        j_.begin_array();
        for (const unsigned p : c.ports)
            j_.number(p);
        j_.end_array();
        j_.field("frames", c.frames);
        j_.field("segments", c.segments);
        j_.field("retransmitted", c.retransmitted);
        j_.field("out_of_order", c.out_of_order);
        j_.field("fragments", c.fragments);
        j_.field("cut_short_frames", c.cut_short_frames);
        j_.end_object();
    }

    void endpoints(const analysis::PerSide<analysis::Endpoint>& sides) {
        j_.key("sides");
        j_.begin_object();
        for (const Side k : kBothSides) {
            j_.key(r_.side_names[k]);
            j_.begin_object();
            j_.field("address", sides[k].address);
            j_.field("port", sides[k].port);
            j_.end_object();
        }
        j_.end_object();
    }

    // Connection numbers count from 1 and index the list as number - 1: with five connections, 5
    // gives connections[4], while 0 and 6 give nullptr. Callers must test the result. The pointer
    // leads into the report's own list, so nothing is copied or owned here.
    const analysis::Connection* connection_of(uint64_t number) const {
        if (number == 0 || number > r_.connections.size()) return nullptr;
        return &r_.connections[number - 1];
    }

    void connections() {
        j_.key("connections");
        j_.begin_array();
        for (const analysis::Connection& c : r_.connections) {
            // Gives the buffer a chance to be written out before each element, so that a long list
            // need not gather whole in memory.
            spill();
            j_.begin_object();
            j_.field("connection", c.number);
            endpoints(c.sides);
            j_.key("handshake");
            j_.boolean(c.handshake);
            j_.key("first");
            j_.begin_object();
            when(c.first);
            j_.end_object();
            j_.key("last");
            j_.begin_object();
            when(c.last);
            j_.end_object();
            per_side("packets", c.packets);
            per_side("octets", c.octets);
            when_object("closed", c.closed);
            j_.key("faulty");
            j_.boolean(c.faulty);
            j_.end_object();
        }
        j_.end_array();
    }

    // One flag, dte_received, settles both words: the DCE gets the opposite of the DTE's, so the
    // two members cannot agree.
    void sides() {
        const analysis::Sides& s = r_.sides;
        j_.key("sides");
        j_.begin_object();
        j_.key("dte");
        j_.string(s.dte_received ? "rcv" : "snd");
        j_.key("dce");
        j_.string(s.dte_received ? "snd" : "rcv");
        j_.key("decided_by");
        s.decided_by != 0 ? j_.number(s.decided_by) : j_.null();
        j_.key("by");
        j_.string(s.by == analysis::SidesBy::kOption  ? "option"
                  : s.by == analysis::SidesBy::kTrace ? "trace"
                  : s.by == analysis::SidesBy::kHeld  ? "held"
                                                      : "default");
        j_.end_object();
    }

    void frames() {
        j_.key("frames");
        j_.begin_object();
        for (const Side k : kBothSides) {
            j_.key(r_.side_names[k]);
            j_.begin_object();
            // Kinds with a count of 0 are written too, so both sides have the same members.
            for (size_t f = 0; f < analysis::kFrameKinds; ++f)
                j_.field(frame_kind_name(f), r_.frames[k][f]);
            j_.end_object();
        }
        j_.end_object();
    }

    void lapb() {
        const analysis::LapbFigures& l = r_.lapb;
        j_.key("lapb");
        j_.begin_object();
        j_.key("link_ups");
        j_.number(l.link_ups);
        j_.key("link_downs");
        j_.number(l.link_downs);
        j_.key("link_resets");
        j_.number(l.link_resets);
        j_.key("disconnected_modes");
        j_.number(l.disconnected_modes);
        j_.key("frmr");
        j_.number(l.frmr);
        j_.key("modulo_mismatches");
        j_.number(l.modulo_mismatches);
        j_.key("invalid_addresses");
        j_.number(l.invalid_addresses);
        per_side("new_frames", l.new_frames);
        per_side("retransmissions", l.retransmissions);
        per_side("recovered", l.recovered);
        per_side("sequence_errors", l.sequence_errors);
        per_side("invalid_nr", l.invalid_nr);
        per_side("rej", l.rej);
        per_side("rnr", l.rnr);
        per_side("busy_periods", l.busy_periods);
        per_side("busy_s", l.busy_s);
        per_side("polls", l.polls);
        per_side("unanswered_polls", l.unanswered_polls);
        // This window comes from the settings, whereas the figures around it come from the report.
        j_.key("window");
        j_.number(s_.window);
        per_side("window_full", l.window_full);
        per_side("max_outstanding", l.max_outstanding);
        j_.key("ack_delay_s");
        j_.begin_object();
        for (const Side k : kBothSides) {
            const analysis::Delays& d = l.ack_delay[k];
            j_.key(r_.side_names[k]);
            j_.begin_object();
            j_.key("count");
            j_.number(d.n);
            j_.key("median");
            // Without samples there is no median or maximum to give, so both are null when count
            // is 0.
            d.n > 0 ? j_.fixed(d.median_s(), 3) : j_.null();
            j_.key("max");
            d.n > 0 ? j_.fixed(d.max_s(), 3) : j_.null();
            j_.end_object();
        }
        j_.end_object();
        j_.end_object();
    }

    void link_events() {
        j_.key("link_events");
        j_.begin_array();
        // event_head() leaves the event's object open, the details go into it, and the loop closes
        // it. A change to one of these steps must keep begin_object() and end_object() in pairs.
        for (const analysis::LinkEvent& e : r_.link_events) {
            event_head(e.at, e.side, vocab::link_event(e.kind).json);
            write_link_event_details(j_, e);
            j_.end_object();
        }
        j_.end_array();
        j_.key("link_events_total");
        // The total is a figure of the report in its own right, not the length of the array above,
        // so a reader should not take one for the other.
        j_.number(r_.link_events_total);
    }

    // The shape of a cause in lnk2json's packets: members left out when the packet had no
    // octet for them.
    void cause(x25::CauseTable table, const analysis::Cause& c) {
        write_x25_cause(j_, table, c.cause, c.diagnostic);
    }

    // Writes one call as a complete object. Parts that may be absent behave in two ways:
    // connection, sides, restart and the set-up are left out when there is nothing to show, while
    // start, connected, clear and ended keep their key with null.
    void call(const analysis::Call& c) {
        j_.begin_object();
        j_.field("id", c.id);
        if (const analysis::Connection* k = connection_of(c.connection)) {
            j_.field("connection", k->number);
            endpoints(k->sides);
        }
        j_.key("lcn");
        j_.number(c.lcn);
        j_.key("direction");
        j_.string(direction_name(c.direction));
        when_object("start", c.start);
        when_object("connected", c.connected);
        j_.key("clear");
        if (c.clear) {
            j_.begin_object();
            when(c.clear->at);
            j_.field("side", r_.side_names[c.clear->by]);
            cause(x25::CauseTable::kClearing, c.clear->cause);
            j_.end_object();
        } else {
            j_.null();
        }
        j_.key("end");
        j_.string(vocab::ending(c.end).json);
        // restart_event counts from 1, with 0 for none, and is checked against the list before it
        // serves as an index. With three packet events, 3 reads packet_events[2], while 4 leaves
        // the restart member out, although "end" still tells of the restart.
        if (c.end == analysis::Ending::kRestart && c.restart_event != 0 &&
            c.restart_event <= r_.packet_events.size()) {
            const analysis::PacketEvent& e = r_.packet_events[c.restart_event - 1];
            j_.key("restart");
            j_.begin_object();
            when(e.at);
            j_.field("side", r_.side_names[e.side]);
            cause(x25::CauseTable::kRestarting, e.cause);
            j_.end_object();
        }
        when_object("ended", c.ended);
        j_.key("duration_s");
        j_.fixed(c.duration_s, 3);
        // The set-up's addresses, facilities and user data, as lnk2json shows the packet's.
        if (!c.setup.empty()) write_call_setup(j_, c.setup.view());
        data(c.data_packets, c.data_octets);
        per_side("q_packets", c.q_packets);
        per_side("sequences", c.sequences);
        per_side("rr", c.rr);
        per_side("rnr", c.rnr);
        per_side("rej", c.rej);
        j_.key("interrupts");
        // The plain figure is the sum of both sides and the next member splits it: 2 from the DTE
        // and 1 from the DCE give 3 here.
        j_.number(c.interrupts[Side::kDte] + c.interrupts[Side::kDce]);
        per_side("interrupts_by", c.interrupts);
        j_.key("resets");
        j_.begin_array();
        for (const analysis::Reset& x : r_.resets_of(c)) {
            // Spilling inside the unfinished call object is possible because the text goes out in
            // order and the writer simply goes on after it.
            spill();
            j_.begin_object();
            when(x.at);
            j_.field("side", r_.side_names[x.by]);
            cause(x25::CauseTable::kResetting, x.cause);
            j_.end_object();
        }
        j_.end_array();
        j_.key("ps_errors");
        j_.number(c.ps_errors);
        j_.end_object();
    }

    void calls() {
        j_.key("calls");
        j_.begin_array();
        for (const analysis::Call& c : r_.calls) {
            spill();
            call(c);
        }
        j_.end_array();
    }

    void packets() {
        const analysis::PacketFigures& p = r_.packets;
        j_.key("packets");
        j_.begin_object();
        j_.key("counted");
        j_.number(p.packets);
        j_.key("unknown_format");
        j_.number(p.unknown_format);
        j_.key("restarts");
        j_.number(p.restarts);
        j_.key("resets");
        j_.number(p.resets);
        j_.key("diagnostics");
        j_.number(p.diagnostics);
        j_.key("collisions");
        j_.number(p.collisions);
        data(p.data_packets, p.data_octets);
        j_.end_object();
    }

    void packet_events() {
        j_.key("packet_events");
        j_.begin_array();
        for (const analysis::PacketEvent& e : r_.packet_events) {
            event_head(e.at, e.side, vocab::packet_event(e.kind).json);
            // Connections are listed only in a report without a link level, so a link trace's
            // events go without this member.
            if (!r_.has_link_level) j_.field("connection", e.connection);
            j_.key("lcn");
            j_.number(e.lcn);
            // A call of 0 means that the event is tied to no call, and the member is left out.
            if (e.call != 0) j_.field("call", e.call);
            write_packet_event_details(j_, e);
            j_.end_object();
        }
        j_.end_array();
        j_.key("packet_events_total");
        j_.number(r_.packet_events_total);
    }

    void optional_fixed(std::string_view name, const std::optional<double>& v, int decimals) {
        j_.key(name);
        v ? j_.fixed(*v, decimals) : j_.null();
    }

    // The counterpart of per_side() for values that may be absent: each side keeps its key, and
    // one without a rate has null.
    void per_side_rate(std::string_view name, const PerSide<std::optional<double>>& v) {
        j_.key(name);
        j_.begin_object();
        for (const Side k : kBothSides)
            optional_fixed(r_.side_names[k], v[k], 3);
        j_.end_object();
    }

    // The link's health (analysis/health.h), then the hours and the findings.
    void health() {
        // The health figures are worked out here from the report and the thresholds in the
        // settings. They feed two top-level members, health and findings, with hours between them;
        // the health object is closed before hours() runs, so the three are siblings.
        const analysis::Health h = analysis::health(r_, s_.thresholds);
        j_.key("health");
        j_.begin_object();
        if (r_.has_link_level) {
            optional_fixed("availability", h.availability, 4);
            j_.key("known_s");
            j_.fixed(h.known_s, 3);
            j_.key("per_hour");
            j_.begin_object();
            optional_fixed("link_resets", h.link_resets_per_hour, 3);
            optional_fixed("link_downs", h.link_downs_per_hour, 3);
            optional_fixed("frmr", h.frmr_per_hour, 3);
            optional_fixed("unanswered_polls", h.unanswered_polls_per_hour, 3);
            j_.end_object();
            j_.key("per_1000_iframes");
            j_.begin_object();
            per_side_rate("retransmissions", h.retransmissions_per_1000);
            per_side_rate("recovered", h.recovered_per_1000);
            per_side_rate("rej", h.rej_per_1000);
            j_.end_object();
        }
        const analysis::CallFigures& c = h.calls;
        // This object holds totals and lies inside health, so it does not clash with the top-level
        // calls array.
        j_.key("calls");
        j_.begin_object();
        j_.field("attempted", c.attempted);
        j_.field("connected", c.connected);
        // By the side that sent the clear; on a trace the DCE's side is the network's.
        j_.field(std::string("cleared_by_") + r_.side_names[Side::kDte], c.cleared_by_dte);
        // Only the key changes here, not the figure: both cases write cleared_by_network, and
        // without a link level the key ends in the DCE's side name.
        j_.field(r_.has_link_level ? std::string("cleared_by_network")
                                   : std::string("cleared_by_") + r_.side_names[Side::kDce],
                 c.cleared_by_network);
        j_.field("restart", c.restart);
        j_.field("open", c.open);
        j_.field("superseded", c.superseded);
        j_.field("closed", c.closed);
        j_.field("failed", c.failed);
        j_.field("completed", c.completed);
        j_.end_object();
        j_.key("causes");
        j_.begin_array();
        for (const analysis::CauseCount& x : h.causes) {
            spill();
            j_.begin_object();
            j_.field("of", x.reset ? "reset" : "clear");
            // The flag has to choose the table as well as the word above, since clear and reset
            // causes are looked up in different tables.
            cause(x.reset ? x25::CauseTable::kResetting : x25::CauseTable::kClearing, x.cause);
            j_.field("count", x.count);
            j_.end_object();
        }
        j_.end_array();
        j_.end_object();
        hours();
        j_.key("findings");
        j_.begin_array();
        for (const analysis::Finding& f : h.findings) {
            j_.begin_object();
            j_.field("name", f.name);
            j_.key("value");
            j_.fixed(f.value, 3);
            j_.key("threshold");
            j_.fixed(f.threshold, 3);
            j_.field("text", f.text);
            j_.end_object();
        }
        j_.end_array();
    }

    // A row per hour of trace time: "day" from 1 (the first record's), "hour" 0 to 23.
    void hours() {
        j_.key("hours");
        j_.begin_array();
        for (size_t i = 0; i < r_.hours.size(); ++i) {
            spill();
            const analysis::HourFigures& f = r_.hours[i];
            // The row's index gives its time, as hours count on from first_hour across midnight.
            // With first_hour 22, row 3 is hour 25, written as day 2, hour 1.
            const uint64_t hour = r_.first_hour + i;
            j_.begin_object();
            j_.field("day", hour / 24 + 1);
            j_.field("hour", hour % 24);
            per_side("iframes", f.iframes);
            per_side("octets", f.octets);
            j_.field("retransmissions", f.retransmissions);
            j_.field("rej", f.rej);
            j_.field("link_events", f.link_events);
            j_.field("calls_started", f.calls_started);
            j_.field("calls_failed", f.calls_failed);
            j_.end_object();
        }
        j_.end_array();
    }

    // The fields every event object opens with: where, whose and what.
    void event_head(const analysis::When& at, Side side, const char* name) {
        // Comes before the object is begun. That object then stays open for the caller, who adds
        // the event's own members and must close it.
        spill();
        j_.begin_object();
        when(at);
        j_.key("side");
        j_.string(r_.side_names[side]);
        j_.key("event");
        j_.string(name);
    }

    // Between two values: the writer keeps no text of its own.
    void spill() { out_.spill(); }

    const Report& r_;
    const Settings& s_;
    // Has to be declared before j_: members are initialised in this order, and j_ is built on
    // out_.text().
    Blocks out_;
    JsonWriter j_;
};

}  // namespace

// The printer lives only for this statement, so the references it holds need to last no longer
// than the call. False means that a write failed.
bool json(const Report& report, const Settings& settings, const Write& write) {
    return Printer(report, settings, write).print();
}

std::string json(const Report& report, const Settings& settings) {
    std::string out;
    // The comma operator appends the block and then yields true, so no write counts as failed and
    // the result of json() can be ignored here.
    json(report, settings, [&](std::string_view block) { return out += block, true; });
    return out;
}

}  // namespace report
