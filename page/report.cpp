// The page from top to bottom: head, summary cards, timeline, calls with their details, and the
// two event tables. Every text goes through escape(), and the octets of the trace's own text
// (its title, user data) through escape_octets().
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "analysis/health.h"
#include "analysis/vocabulary.h"
#include "page/html.h"
#include "page/page.h"
#include "page/parts.h"
#include "report/call_facts.h"
#include "report/names.h"

namespace page {
namespace {

using analysis::Call;
using analysis::LinkEventKind;
using analysis::PacketEventKind;
using analysis::Report;

// For quantities only. Identifiers such as record, call, channel and port numbers go through
// std::to_string and stay ungrouped, so they can be searched for as they stand.
std::string count(uint64_t n) {
    return grouped(n);
}

// The cards show one figure for the link, so the per-side counters are added here; the split by
// side is not visible on a card.
uint64_t both(const analysis::PerSide<uint64_t>& v) {
    return v[Side::kDte] + v[Side::kDce];
}

// ---- head and cards -----------------------------------------------------------------------

void write_head(std::string& out, const Report& report, const PageOptions& options) {
    // The charset comes before the title because the title may hold characters outside ASCII, and
    // a browser looks for the declaration only near the start of the document.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<meta name=\"generator\" content=\"lnkstat\">\n<title>";
    // The trace's own title wins over the file name. The two are read differently: the file name
    // is taken as UTF-8, the title as Latin-1 octets.
    if (report.trace.title.empty()) {
        escape(out, options.file);
    } else {
        escape_octets(out, report.trace.title);
    }
    out += " \u2013 lnkstat</title>\n<style>\n";
    // Written as it is, since a style element's content is not decoded for character references.
    // The style sheet must therefore not contain the element's end tag.
    out += kStyle;
    out += "</style>\n</head>\n<body>\n";
}

// A summary card: its figure over the whole trace, the line under it that defines the figure,
// and the event kinds the page's script counts in a window or under a filter (link kinds in
// data-le, packet kinds in data-pe; "calls" for the calls card).
struct Card {
    // Goes into the attribute unescaped, as heading and label go into the text, so all three have
    // to be plain literals without HTML metacharacters.
    const char* key;  // data-card, for scripts and tests
    const char* label;
    // Already formatted text, such as a grouped count or two counts with a slash; write_card
    // escapes it.
    std::string value;
    std::string note = {};  // the definition, smaller
    // Adds the class "alert" to the card. The builders below set it from the same counters the
    // card shows, or from a cut-short file.
    bool alert = false;
    // Left empty, the matching attribute is not written at all.
    std::string le = {}, pe = {};  // kinds counted in a window: "3 7"
};

// One heading and the row of cards under it. The order of the groups and of their cards is the
// order on the page.
struct CardGroup {
    const char* heading;
    std::vector<Card> cards;
};

// Writes the enumerators' numeric values, so renumbering the enum changes the attributes, and
// whatever reads them has to follow.
std::string kind_list(std::initializer_list<LinkEventKind> kinds) {
    std::string s;
    for (LinkEventKind k : kinds)
        s += (s.empty() ? "" : " ") + std::to_string(static_cast<unsigned>(k));
    return s;
}

// The two enums are numbered independently, so the same number can mean a link kind and a packet
// kind. That is why a card keeps the lists in separate fields.
std::string kind_list(std::initializer_list<PacketEventKind> kinds) {
    std::string s;
    for (PacketEventKind k : kinds)
        s += (s.empty() ? "" : " ") + std::to_string(static_cast<unsigned>(k));
    return s;
}

// The call figures of the reports (analysis/health.h), "failed" as lnkstat(1) defines it.
std::string calls_note(const Report& report) {
    // Only the call counts are taken from this result. The findings, which depend on the user's
    // thresholds, are worked out by a separate call in write_health.
    const analysis::CallFigures f = analysis::health(report).calls;
    std::string note = count(f.attempted) + " attempted, " + count(f.connected) + " connected, " +
                       count(f.completed) + " completed, " + count(f.failed) + " failed, " +
                       count(f.open) + " open";
    // Mentioned only when there are some, so a trace without such calls does not show a zero for
    // it.
    if (f.closed > 0) note += ", " + count(f.closed) + " ended by a TCP close";
    return note;
}

// The packet level's cards, for a trace and a capture alike.
CardGroup packet_cards(const Report& report) {
    using P = PacketEventKind;
    const auto& p = report.packets;
    // The initialisers follow the order of Card's fields: key, label, value, note, alert, le, pe.
    // The empty string before each kind_list fills le, so that the packet kinds land in pe;
    // without it they would be taken for link kinds.
    return {"Packet level (X.25)",
            {
                {"resets", "Resets", count(p.resets), "RESET packets on a channel", p.resets > 0,
                 "", kind_list({P::kReset})},
                {"restarts", "Restarts", count(p.restarts), "RESTART packets: every call ends",
                 p.restarts > 0, "", kind_list({P::kRestart})},
                {"diagnostics", "Diagnostics", count(p.diagnostics), "DIAGNOSTIC packets",
                 p.diagnostics > 0, "", kind_list({P::kDiagnostic})},
                {"collisions", "Collisions", count(p.collisions),
                 "a CALL REQUEST and an INCOMING CALL on one channel", p.collisions > 0, "",
                 kind_list({P::kCollision})},
            }};
}

// Shared by the trace's and the capture's first group. It leaves alert false and both kind lists
// empty, so the card is written without data-le and data-pe.
Card calls_card(const Report& report) {
    return {"calls", "Calls", count(report.calls.size()), calls_note(report)};
}

// Builds the three groups for a trace with a link level. Each link card takes its alert from a
// counter being above zero, apart from link ups and downs, which pass false because they occur in
// ordinary operation. window appears only in the note of the last link card; the counting against
// it was done before the report came here.
std::vector<CardGroup> trace_cards(const Report& report, unsigned window) {
    using L = LinkEventKind;
    const auto& t = report.trace;
    const auto& l = report.lapb;
    // With no records there is no first or last time to name, so the duration's note is empty and
    // write_card leaves its span out. The records card raises its alert when the file stops inside
    // a record, since the figures then cover an incomplete trace.
    return {
        {"Trace",
         {
             {"duration", "Duration", duration_words(t.duration_s),
              t.records > 0 ? "first record to last: " + std::string(t.first.time()) + " to " +
                                  t.last.time().c_str()
                            : ""},
             {"records", "Records", count(t.records),
              t.cut_short ? "the file ends inside a record" : "frames in the trace", t.cut_short},
             calls_card(report),
         }},
        {"Link level (LAPB)",
         {
             {"link", "Link ups / downs", count(l.link_ups) + " / " + count(l.link_downs),
              "SABM or SABME answered by UA / DISC answered by UA or DM", false,
              kind_list({L::kLinkUp, L::kLinkDown})},
             {"link_resets", "Link resets", count(l.link_resets),
              "a SABM or SABME while the link is up", l.link_resets > 0,
              kind_list({L::kLinkReset})},
             {"disconnected_modes", "Disconnected mode", count(l.disconnected_modes),
              "DM frames that answer no DISC", l.disconnected_modes > 0,
              kind_list({L::kDisconnectedMode})},
             {"frmr", "FRMR", count(l.frmr), "frame rejects, either side", l.frmr > 0,
              kind_list({L::kFrmr})},
             {"rej", "REJ", count(both(l.rej)), "REJ frames, both sides", both(l.rej) > 0,
              kind_list({L::kRej})},
             {"rnr", "RNR busy",
              count(both(l.busy_periods)) + (both(l.busy_periods) == 1 ? " period" : " periods"),
              duration_words(l.busy_s[Side::kDte] + l.busy_s[Side::kDce]) + " busy in all, from " +
                  count(both(l.rnr)) + " RNR frames",
              both(l.rnr) > 0, kind_list({L::kBusy})},
             {"retransmissions", "Retransmissions", count(both(l.retransmissions)),
              "I-frames sent again, N(S) in [A, V(S))", both(l.retransmissions) > 0,
              kind_list({L::kRetransmission})},
             {"sequence_errors", "Sequence errors", count(both(l.sequence_errors)),
              "I-frames neither new nor sent again", both(l.sequence_errors) > 0,
              kind_list({L::kSequenceError})},
             {"invalid_nr", "Invalid N(R)", count(both(l.invalid_nr)),
              "N(R) outside the other side's [A, V(S)]", both(l.invalid_nr) > 0,
              kind_list({L::kInvalidNr})},
             {"unanswered_polls", "Unanswered polls", count(both(l.unanswered_polls)),
              "a poll (P=1) repeated before its F=1 answer", both(l.unanswered_polls) > 0,
              kind_list({L::kUnansweredPoll})},
             {"window_full", "Window full", count(both(l.window_full)),
              "times outstanding frames rose to k = " + std::to_string(window),
              both(l.window_full) > 0, kind_list({L::kWindowFull})},
         }},
        packet_cards(report),
    };
}

// Counts connections, not faults: one with several faults adds 1, so the result can be set against
// the number of connections.
uint64_t stream_faults(const Report& report) {
    uint64_t n = 0;
    for (const analysis::Connection& c : report.connections)
        n += c.faulty ? 1 : 0;
    return n;
}

// A capture's cards: its packets, connections and calls, and the faults of the packet level
// and of the TCP streams. A capture has no link level, so no LAPB figures.
std::vector<CardGroup> capture_cards(const Report& report) {
    const auto& t = report.trace;
    const auto& c = report.capture;
    // Worked out once because it decides three things on the connections card: the number in the
    // note, which of the two notes is used, and the alert.
    const uint64_t faults = stream_faults(report);
    // The second group is the one a trace gets, from packet_cards, so a change there shows in both
    // kinds of report. The segments card never raises an alert: it has no alert argument, and
    // retransmission is ordinary in TCP.
    return {
        {"Capture",
         {
             {"duration", "Duration", duration_words(t.duration_s),
              t.records > 0 ? "first packet to last: " + std::string(t.first.time()) + " to " +
                                  t.last.time().c_str()
                            : ""},
             {"records", "X.25 packets", count(t.records),
              t.cut_short ? "the capture ends inside one" : "packets in the TCP streams",
              t.cut_short},
             {"connections", "Connections", count(report.connections.size()),
              faults > 0 ? count(faults) + " with a stream given up" : "XOT connections",
              faults > 0},
             calls_card(report),
             {"segments", "TCP segments", count(c.segments),
              count(c.retransmitted) + " retransmitted, " + count(c.out_of_order) +
                  " out of order"},
         }},
        packet_cards(report),
    };
}

void write_subtitle(std::string& out, const Report& report, const PageOptions& options) {
    out += "<p class=\"file\">";
    escape(out, options.file);
    // A capture names its format, link type and ports instead of a DTE side, and returns before
    // the sentence about sides, which would mean nothing for it.
    if (!report.has_link_level) {
        const auto& c = report.capture;
        out += " \u00b7 ";
        escape(out, c.format);
        out += " capture, link type ";
        escape(out, c.link_type);
        out += " \u00b7 X.25 over TCP on port";
        // One port gives "port 1998", two give "ports 1998, 1999": the loop puts a space before
        // the first and a comma before the later ones.
        if (c.ports.size() != 1) out += 's';
        for (size_t i = 0; i < c.ports.size(); ++i)
            out += (i == 0 ? " " : ", ") + std::to_string(c.ports[i]);
        out += " \u00b7 the initiator opened each connection, the responder accepted it</p>\n";
        return;
    }
    out += " \u00b7 DTE is the ";
    out += report.sides.dte_received ? "Rcv" : "Snd";
    out += " side";
    // Zero stands for no deciding record, and the clause is then left out, so that the page does
    // not point at a record 0.
    if (report.sides.decided_by != 0)
        out += ", decided by record " + std::to_string(report.sides.decided_by);
    out += "</p>\n";
}

void write_card(std::string& out, const Card& c) {
    out += "<div class=\"card";
    if (c.alert) out += " alert";
    out += "\"";
    // These values are digits and spaces from kind_list, so they need no escaping. A card given
    // other text here would.
    if (!c.le.empty()) out += " data-le=\"" + c.le + "\"";
    if (!c.pe.empty()) out += " data-pe=\"" + c.pe + "\"";
    out += "><span class=\"k\">";
    out += c.label;
    out += "</span><span class=\"v\" data-card=\"";
    out += c.key;
    out += "\">";
    // Unlike the label, the value can hold text formed from the trace's figures, so it takes the
    // escaping path; element() does the same for the note.
    escape(out, c.value);
    out += "</span>";
    if (!c.note.empty()) element(out, "span", "n", c.note);
    out += "</div>\n";
}

void write_cards(std::string& out, const Report& report, const PageOptions& options) {
    const auto& t = report.trace;
    // The kind of input decides the whole set of cards. Only the trace's set needs the window
    // size.
    const std::vector<CardGroup> groups =
        report.has_link_level ? trace_cards(report, options.window) : capture_cards(report);
    out += "<header>\n<h1>";
    if (t.title.empty()) {
        // Without a title a trace says so, while a capture gets a general heading. The file name
        // follows in the subtitle in either case.
        out += report.has_link_level ? "(no title)" : "X.25 over TCP";
    } else {
        escape_octets(out, t.title);
    }
    out += "</h1>\n";
    write_subtitle(out, report, options);
    out += "</header>\n";
    // The health's findings and rates come first.
    write_health(out, report, options);
    // The scope line says what the cards count; the page's script rewrites it for a window or
    // a filter, and the figures with it.
    out +=
        "<section id=\"summary\" aria-label=\"Summary\">\n"
        "<p class=\"scope\" id=\"scope\">The whole trace, no filter.</p>\n";
    // The groups are written inside the summary section, after the health section has been closed,
    // so the scope line above applies to the cards alone.
    for (const CardGroup& g : groups) {
        out += "<div class=\"group\"><h3>";
        out += g.heading;
        out += "</h3><div class=\"cards\">\n";
        for (const Card& c : g.cards)
            write_card(out, c);
        out += "</div></div>\n";
    }
    out += "</section>\n";
}

// ---- a capture's connections ----------------------------------------------------------------

void write_connections(std::string& out, const Report& report, const PageOptions& options) {
    out += "<section id=\"connections\" class=\"events\">\n<h2>Connections</h2>\n";
    if (report.connections.empty()) {
        // This path closes the section itself because it returns before the common end; the same
        // pattern recurs in the calls and the event tables.
        out += "<p class=\"none\">No XOT connection in this capture.</p>\n</section>\n";
        return;
    }
    out +=
        "<table class=\"list\"><thead><tr><th>Conn</th><th>Initiator</th><th>Responder</th>"
        "<th>First</th><th>Last</th><th class=\"num\">Initiator packets</th>"
        "<th class=\"num\">Responder packets</th><th>Closed</th><th>Notes</th></tr></thead>\n"
        "<tbody>\n";
    // Connections share the row limit of the event tables. With 1,200 of them and the default
    // limit of 1,000, the table stops at 1,000 and the line below it says so.
    const size_t shown = std::min(report.connections.size(), options.max_event_rows);
    for (size_t i = 0; i < shown; ++i) {
        const analysis::Connection& c = report.connections[i];
        const std::string notes = report::connection_notes(c);
        // Nine cells in the order of the header above. A new column has to be added in both
        // places, and the numeric columns picked by index in the loop below move with it.
        const std::string cells[] = {std::to_string(c.number),
                                     report::endpoint_text(c.sides[Side::kDte]),
                                     report::endpoint_text(c.sides[Side::kDce]),
                                     c.first.time().c_str(),
                                     c.last.time().c_str(),
                                     count(c.packets[Side::kDte]),
                                     count(c.packets[Side::kDce]),
                                     c.closed ? c.closed->time().c_str() : "-",
                                     notes};
        // The class marks the same connections that stream_faults counts, so the marked rows add
        // up to the card's figure when the list is not cut.
        out += c.faulty ? "<tr class=\"faulty\">" : "<tr>";
        for (size_t k = 0; k < std::size(cells); ++k) {
            // Indexes 5 and 6 are the two packet counts, whose header cells carry the same class.
            out += k == 5 || k == 6 ? "<td class=\"num\">" : "<td>";
            escape(out, cells[k]);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
    if (shown < report.connections.size())
        out += "<p class=\"more\">The first " + count(shown) + " of " +
               count(report.connections.size()) +
               " connections are listed; the JSON report has every one.</p>\n";
    out += "</section>\n";
}

// ---- the calls ------------------------------------------------------------------------------

void write_figures(std::string& out, const Report& report, const Call& c) {
    out += "<table class=\"figures\"><thead><tr><th></th><th>";
    out += side_name(report, Side::kDte);
    out += "</th><th>";
    out += side_name(report, Side::kDce);
    out += "</th></tr></thead><tbody>\n";
    // The parameter is generic so that one lambda serves each of the counters below, whatever
    // their element type. A figure that is zero on both sides is dropped; 5 against 0 is kept and
    // shows the 0.
    const auto row = [&](const char* what, const auto& v) {
        if (v[Side::kDte] == 0 && v[Side::kDce] == 0)
            return;  // only the figures that say something
        out += "<tr><th>";
        out += what;
        out += "</th><td>" + count(v[Side::kDte]) + "</td><td>" + count(v[Side::kDce]) +
               "</td></tr>\n";
    };
    row("Data packets", c.data_packets);
    row("User data octets", c.data_octets);
    row("Q-bit packets", c.q_packets);
    row("Complete sequences", c.sequences);
    row("Interrupts", c.interrupts);
    row("RR", c.rr);
    row("RNR", c.rnr);
    row("REJ", c.rej);
    out += "</tbody></table>\n";
    // The resets are looked up in the report, not stored as a count in the call. The line appears
    // when either figure is above zero and then shows both.
    const size_t resets = report.resets_of(c).size();
    if (resets > 0 || c.ps_errors > 0)
        out += "<p>Resets: " + count(resets) +
               " \u00b7 P(S) out of sequence: " + count(c.ps_errors) + "</p>\n";
}

void write_when(std::string& out, const Report& report, const char* what,
                const analysis::When& at) {
    // Writes a dt and dd pair, so the caller must have a dl open. The number is called a record or
    // a frame by record_word, and stays ungrouped like other identifiers.
    out += "<dt>";
    out += what;
    out += "</dt><dd>";
    out += record_word(report);
    out += " " + std::to_string(at.record) + ", " + at.time().c_str() + "</dd>";
}

// Writes the body of an opened call: set-up, clear and data on one side, the ladder on the other.
// facts comes from the caller, which has already worked it out for the row's cells. Three separate
// lists are opened and closed in turn, so a new fact must be added between the right pair.
void write_detail(std::string& out, const Report& report, const Call& c,
                  const report::CallFacts& facts) {
    out += "<div class=\"detail\">\n<div class=\"facts\">\n<h4>Set-up</h4>\n<dl>";
    // Connection numbers start at 1 and zero means none, so number 3 is element 2. The upper bound
    // keeps a number without an entry from reading past the vector.
    if (c.connection != 0 && c.connection <= report.connections.size()) {
        const analysis::Connection& conn = report.connections[c.connection - 1];
        out += "<dt>Connection</dt><dd>" + std::to_string(conn.number) + ": ";
        escape(out, report::endpoint_text(conn.sides[Side::kDte]) + " to " +
                        report::endpoint_text(conn.sides[Side::kDce]));
        out += "</dd>";
    }
    // A call with no start was already up when the recording began, or never needed a set-up; the
    // text says this instead of leaving the entry out.
    if (c.start) {
        write_when(out, report,
                   c.direction == analysis::Direction::kIncoming ? "Incoming call" : "Call",
                   *c.start);
    } else {
        out += report.has_link_level
                   ? "<dt>Call</dt><dd>not in the trace: made before it began, or a permanent "
                     "circuit</dd>"
                   : "<dt>Call</dt><dd>not in the capture: made before it began, or a permanent "
                     "circuit</dd>";
    }
    if (c.connected) write_when(out, report, "Connected", *c.connected);
    // A fact that is absent gets no entry at all, while one that is present but empty keeps its
    // heading with nothing after it. The value goes through escape_octets because it comes from
    // the packets.
    const auto fact = [&out](const char* what, const std::optional<std::string>& v) {
        if (!v) return;
        out += "<dt>";
        out += what;
        out += "</dt><dd>";
        escape_octets(out, *v);
        out += "</dd>";
    };
    // Separates three cases: no address field gives no entry, a field without digits gives
    // "(none)", and otherwise the digits are shown.
    const auto address = [&out](const char* what, const std::optional<report::AddressFact>& a) {
        if (!a) return;
        out += "<dt>";
        out += what;
        out += "</dt><dd>";
        escape_octets(out, a->digits.empty() ? "(none)" : a->digits);
        // The brackets are opened when at least one of the two is present, and the comma is
        // written only when both are: 1 and 1 give "(type of address 1, numbering plan 1)".
        if (a->toa.present || a->npi.present) {
            out += " <span class=\"n\">(";
            if (a->toa.present) out += "type of address " + std::to_string(a->toa.value);
            if (a->toa.present && a->npi.present) out += ", ";
            if (a->npi.present) out += "numbering plan " + std::to_string(a->npi.value);
            out += ")</span>";
        }
        if (a->cut_short) out += " <span class=\"n\">cut short</span>";
        out += "</dd>";
    };
    address("Called", facts.called);
    address("Calling", facts.calling);
    // A field that is cut short before its first facility still gets the heading, so that the note
    // about the cut has a place.
    if (!facts.facilities.empty() || facts.facilities_cut_short) {
        out += "<dt>Facilities</dt><dd><ul class=\"fac\">";
        for (const report::FacilityFact& f : facts.facilities) {
            // The mask keeps the code to two hex digits, which fit the buffer with their
            // terminator: 0x42 prints as 42 and 0x3 as 03.
            char code[8];
            std::snprintf(code, sizeof code, "%02X", f.code & 0xFF);
            out += "<li><code>";
            out += code;
            out += "</code> ";
            // A code without a known name is listed as unknown with its hex value in front, so no
            // facility in the list is passed over.
            escape_octets(out, f.name.empty() ? "unknown" : f.name);
            if (!f.value.empty()) {
                out += ": ";
                escape_octets(out, f.value);
            }
            out += "</li>";
        }
        if (facts.facilities_cut_short) out += "<li>cut short: the field runs past the packet</li>";
        out += "</ul></dd>";
    }
    fact("Protocol", facts.protocol);
    fact("User data", facts.user_data);
    out += "</dl>\n<h4>Clear</h4>\n<dl>";
    // Clear and end are stored apart. This part covers the clear itself, with its side, cause and
    // diagnostic; the cause is read as a clearing cause, since the same code has other words in a
    // reset or a restart.
    if (c.clear) {
        write_when(out, report, "Clear", c.clear->at);
        out += "<dt>By</dt><dd>";
        out += side_name(report, c.clear->by);
        out += "</dd><dt>Cause</dt><dd>";
        escape(out, cause_text(c.clear->cause, report::CauseKind::kClearing));
        out += "</dd><dt>Diagnostic</dt><dd>";
        escape(out, diagnostic_text(c.clear->cause));
        out += "</dd>";
    } else {
        out += report.has_link_level ? "<dt>Clear</dt><dd>none in the trace</dd>"
                                     : "<dt>Clear</dt><dd>none in the capture</dd>";
    }
    // A call can end without a clear, by a restart or a closed connection, so this entry does not
    // depend on the one above.
    if (c.ended) {
        // Whatever is neither a restart nor a closed connection is labelled as confirmed, so a new
        // kind of ending that sets ended needs its own case here.
        const char* what = c.end == analysis::Ending::kRestart  ? "Restart"
                           : c.end == analysis::Ending::kClosed ? "Connection closed"
                                                                : "Confirmed";
        write_when(out, report, what, *c.ended);
    }
    out += "</dl>\n<h4>Data</h4>\n";
    write_figures(out, report, c);
    out += "</div>\n<div class=\"ladder-box\">\n<h4>Ladder</h4>\n";
    // Handles a call without a ladder by itself, writing a sentence in its place, so nothing has
    // to be checked here.
    write_ladder(out, report, c);
    out += "</div>\n</div>\n";
}

// Where the JSON report is, when the page knows: ", NAME.json (lnkstat --format json -o ...)".
void write_json_name(std::string& out, const PageOptions& options) {
    // The name is empty when the page goes to standard output. The caller's sentence then simply
    // ends without the link.
    if (options.json_name.empty()) return;
    // Starts with a comma because it continues a sentence already begun; the callers, write_calls
    // and write_health, add the full stop after it.
    out += ", <a href=\"";
    escape(out, options.json_name);
    out += "\">";
    escape(out, options.json_name);
    out += "</a> (<code>lnkstat --format json -o ";
    escape(out, options.json_name);
    out += " ";
    escape(out, options.file);
    out += "</code>)";
}

void write_calls(std::string& out, const Report& report, const PageOptions& options) {
    const auto& columns = call_columns(report);
    out += "<section id=\"calls\">\n<h2>Calls</h2>\n";
    if (report.calls.empty()) {
        out += report.has_link_level
                   ? "<p class=\"none\">No calls in this trace.</p>\n</section>\n"
                   : "<p class=\"none\">No calls in this capture.</p>\n</section>\n";
        return;
    }
    // The page's script lists every call from the page's data in #calls-live; without scripts
    // the table below, in <noscript>, is the list.
    out += "<div class=\"live\" id=\"calls-live\" hidden></div>\n<noscript>\n";
    out += "<p class=\"hint\">Open a row for its set-up, clear, data and ladder.</p>\n";
    // A capture's list has the additional class by-conn, which lets the style sheet lay out its
    // rows differently from a trace's.
    out += std::string("<div class=\"calls sortable") + (report.has_link_level ? "" : " by-conn") +
           "\" role=\"table\">\n<div class=\"row hd\" "
           "role=\"row\"><span></span>";
    for (size_t i = 0; i < columns.size(); ++i) {
        // The column's index, the same one that orders the cells and keys of each row, so a script
        // can go from a heading to its cells.
        out += "<button type=\"button\" role=\"columnheader\" data-c=\"" + std::to_string(i) + "\"";
        if (columns[i].numeric) out += " class=\"num\"";
        out += ">";
        out += columns[i].head;
        out += "</button>";
    }
    out += "</div>\n";
    // The limit applies to this list alone; the page's data further down is made from the whole
    // report.
    const size_t shown = std::min(report.calls.size(), options.max_call_rows);
    for (size_t i = 0; i < shown; ++i) {
        const Call& c = report.calls[i];
        // Worked out once per call and used twice, for the row's cells here and for the facts in
        // write_detail.
        const report::CallFacts facts = report::call_facts(c);
        const auto cells = call_cells(report, c, facts);
        const auto keys = call_keys(report, c);
        // The class gives the row the colour of its outcome. The id, such as call-12, is built
        // from the call's own id and not from its position, so a link to it keeps pointing at the
        // same call.
        out += "<details class=\"call " + std::string(outcome_class(outcome_of(c))) +
               "\" id=\"call-" + std::to_string(c.id) + "\"><summary class=\"row\" role=\"row\">";
        // cells, keys and columns are parallel: index k is the same column in all three.
        // call_cells, call_keys and call_columns must therefore agree in length and order for the
        // same report.
        for (size_t k = 0; k < cells.size(); ++k) {
            out += "<span role=\"cell\"";
            if (columns[k].numeric) out += " class=\"num\"";
            // An empty key means that the cell sorts by its own text, so the attribute is written
            // only where the two differ.
            if (!keys[k].empty()) out += " data-k=\"" + keys[k] + "\"";
            out += ">";
            escape(out, cells[k]);
            out += "</span>";
        }
        out += "</summary>\n";
        write_detail(out, report, c, facts);
        out += "</details>\n";
    }
    out += "</div>\n";
    if (shown < report.calls.size()) {
        // Gives the rest, not the total: with 250 calls and a limit of 200 it says that 50 more
        // are elsewhere.
        out += "<p class=\"more\">The first " + count(shown) + " calls are listed here; " +
               count(report.calls.size() - shown) +
               " more are in the JSON report and, when the page's script runs, in this page";
        write_json_name(out, options);
        out += ".</p>\n";
    }
    out += "</noscript>\n</section>\n";
}

// ---- the event tables ---------------------------------------------------------------------

// A table whose rows are filtered by kind with radio buttons and CSS alone, so the filter
// works with scripts off. Every kind among the rows gets its button, whatever the model's
// kinds are.
template <typename Event, typename Name, typename Cells>
void write_event_table(std::string& out, const char* id, const char* heading,
                       const std::vector<Event>& events, uint64_t total, Name name,
                       const std::vector<const char*>& heads, Cells cells,
                       const PageOptions& options) {
    // The id is used several times below: for the section, the container of the live table, the
    // radio group and its buttons, and in the CSS rules. It has to be unique on the page and
    // usable in a selector without escaping.
    out += "<section id=\"" + std::string(id) + "\" class=\"events\">\n<h2>";
    out += heading;
    out += "</h2>\n";
    if (events.empty()) {
        out += "<p class=\"none\">None.</p>\n</section>\n";
        return;
    }
    out += "<div class=\"live\" id=\"" + std::string(id) + "-live\" hidden></div>\n<noscript>\n";
    const size_t shown = std::min(events.size(), options.max_event_rows);
    // Indexed by the kind's numeric value and grown as kinds turn up. Kinds 1 and 4 alone give
    // five entries, with 0, 2 and 3 left at zero and skipped by the loops below.
    std::vector<uint64_t> per_kind;
    for (size_t i = 0; i < shown; ++i) {
        const auto k = static_cast<size_t>(events[i].kind);
        // Only the rows that are shown are counted, so a button's figure is the number of rows it
        // leaves visible.
        if (k >= per_kind.size()) per_kind.resize(k + 1, 0);
        ++per_kind[k];
    }
    const size_t kinds = per_kind.size();
    out += "<style>";
    // One rule per kind present. For kind 4 of the packet events it says that while the button
    // packet-events-4 is checked, body rows without the class k4 are hidden. The number in the
    // rule, the button's id and the row's class all come from the same enum value.
    for (size_t k = 0; k < kinds; ++k)
        if (per_kind[k] > 0)
            out += "#" + std::string(id) + ":has(#" + id + "-" + std::to_string(k) +
                   ":checked) tbody tr:not(.k" + std::to_string(k) + "){display:none}";
    out += "</style>\n<fieldset class=\"filter\"><legend>Show</legend>";
    // The button for all rows has no id, so no rule refers to it: while it is checked, as it is at
    // first, no row is hidden. The shared name makes the browser clear the others when one is
    // chosen.
    out += "<label><input type=\"radio\" name=\"" + std::string(id) + "-f\" checked> all (" +
           count(shown) + ")</label>";
    for (size_t k = 0; k < kinds; ++k) {
        if (per_kind[k] == 0) continue;
        out += "<label><input type=\"radio\" name=\"" + std::string(id) + "-f\" id=\"" + id + "-" +
               std::to_string(k) + "\"> ";
        // Written unescaped, so the function passed as name has to return words without HTML
        // metacharacters.
        out += name(k);
        out += " (" + count(per_kind[k]) + ")</label>";
    }
    out += "</fieldset>\n<table class=\"list\"><thead><tr>";
    for (const char* h : heads) {
        out += "<th>";
        out += h;
        out += "</th>";
    }
    out += "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < shown; ++i) {
        // The same number as in the rules above; without this class a row would be hidden by every
        // kind's button.
        out += "<tr class=\"k" + std::to_string(static_cast<size_t>(events[i].kind)) + "\">";
        // The cells are plain text and are escaped here, so the callback must not escape them
        // itself. It has to return as many cells as there are heads.
        for (const std::string& cell : cells(events[i])) {
            out += "<td>";
            escape(out, cell);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
    // Compared with the total, not with the vector's size, because the model may hold fewer events
    // than it counted. The line then appears even when each stored event has a row.
    if (shown < total)
        out += "<p class=\"more\">The first " + count(shown) + " of " + count(total) +
               " are listed; the JSON report has every one the analysis kept.</p>\n";
    out += "</noscript>\n</section>\n";
}

void write_link_events(std::string& out, const Report& report, const PageOptions& options) {
    // The heads and the cells the last lambda returns are matched by position only, five of each.
    // The first lambda names a kind for its filter button, through the same function that fills
    // the Event cell.
    write_event_table(
        out, "link-events", "Link events", report.link_events, report.link_events_total,
        [](size_t k) { return link_event_name(static_cast<LinkEventKind>(k)); },
        {"Record", "Time", "Side", "Event", "Details"},
        [&](const analysis::LinkEvent& e) {
            return std::vector<std::string>{std::to_string(e.at.record), e.at.time().c_str(),
                                            side_name(report, e.side), link_event_name(e.kind),
                                            link_event_details(e)};
        },
        options);
}

void write_packet_events(std::string& out, const Report& report, const PageOptions& options) {
    const bool capture = !report.has_link_level;
    // The eight columns of a trace. They are also the order in which the cells are first built
    // below, before a capture's connection number is put in.
    std::vector<const char*> heads{"Record", "Time", "Side",  "Event",
                                   "LCN",    "Call", "Cause", "Diagnostic"};
    if (capture) {
        heads = {"Frame", "Time", "Conn", "Side", "Event", "LCN", "Call", "Cause", "Details"};
    }
    write_event_table(
        out, "packet-events", "Packet events", report.packet_events, report.packet_events_total,
        [](size_t k) { return packet_event_name(static_cast<PacketEventKind>(k)); }, heads,
        [&](const analysis::PacketEvent& e) {
            // A restart concerns the whole interface and not one channel, so its LCN cell stays
            // blank and its cause is read from the restart vocabulary.
            const bool restart = e.kind == PacketEventKind::kRestart;
            // A PVC set-up and the faults of an XOT stream say what they found instead of a
            // cause; a fault of the stream belongs to no channel.
            const std::string xot = report::xot_event_details(e);
            // True for events that have XOT details but are not a PVC set-up. A PVC set-up has
            // details too, yet it does belong to a channel and keeps its LCN.
            const bool stream = !xot.empty() && e.kind != PacketEventKind::kPvcSetup;
            // Built in the order of a trace's heads. A call number of 0 stands for no call and
            // leaves the cell empty.
            std::vector<std::string> cells{
                std::to_string(e.at.record),
                e.at.time().c_str(),
                side_name(report, e.side),
                packet_event_name(e.kind),
                restart || stream ? "" : std::to_string(e.lcn),
                e.call != 0 ? std::to_string(e.call) : "",
                cause_text(e.cause, restart ? report::CauseKind::kRestarting
                                            : report::CauseKind::kResetting),
                capture ? xot : diagnostic_text(e.cause)};
            if (capture) {
                // A capture's last column is Details: the XOT text when there is some, and the
                // diagnostic for ordinary packet events.
                if (xot.empty()) cells.back() = diagnostic_text(e.cause);
                // Goes in after record and time, where the capture's heads have Conn. The cells
                // behind it move up by one, which makes nine.
                cells.insert(cells.begin() + 2, std::to_string(e.connection));
            }
            return cells;
        },
        options);
}

void write_events(std::string& out, const Report& report, const PageOptions& options) {
    // A capture has no link events to list, so it gets no such section at all, not an empty one.
    if (report.has_link_level) write_link_events(out, report, options);
    write_packet_events(out, report, options);
}

}  // namespace

// The kinds in the vocabulary's words, as the text report shows them.
std::string link_event_name(LinkEventKind kind) {
    // Both the filter buttons and the table cells take their words from here, so the two cannot
    // differ.
    return vocab::link_event(kind).words;
}

std::string packet_event_name(PacketEventKind kind) {
    return vocab::packet_event(kind).words;
}

std::string link_event_details(const analysis::LinkEvent& e) {
    // The details are gathered in a fixed order and joined with commas. Only fields that are
    // present add anything, so an event without any gives an empty string, and a present field
    // with the value 0 is still shown.
    std::string d;
    const auto add = [&d](const std::string& s) {
        if (!d.empty()) d += ", ";
        d += s;
    };
    if (e.ns.present) add("N(S) " + std::to_string(e.ns.value));
    if (e.nr.present) add("N(R) " + std::to_string(e.nr.value));
    if (e.expected.present) add("expected " + std::to_string(e.expected.value));
    if (e.address.present) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "address %02X", e.address.value);
        add(hex);
    }
    // The modulo is added only for these kinds, where it is part of what happened; for other
    // events it would repeat the same figure on each row.
    if (e.kind == LinkEventKind::kLinkUp || e.kind == LinkEventKind::kLinkReset ||
        e.kind == LinkEventKind::kModuloMismatch)
        add("modulo " + std::to_string(e.modulo));
    // The control field and the flags depend on each other here: when the rejected control field
    // is absent, the flags are not shown either.
    if (e.kind == LinkEventKind::kFrmr && e.frmr.rejected_control.present) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "rejected control %02X", e.frmr.rejected_control.value);
        add(hex);
        std::string wxyz;
        // A flag counts only if it was present in the frame and set. W and Y together give "WY" as
        // one item of the list, and none set adds nothing.
        if (e.frmr.w.present && e.frmr.w.value) wxyz += 'W';
        if (e.frmr.x.present && e.frmr.x.value) wxyz += 'X';
        if (e.frmr.y.present && e.frmr.y.value) wxyz += 'Y';
        if (e.frmr.z.present && e.frmr.z.value) wxyz += 'Z';
        if (!wxyz.empty()) add(wxyz);
    }
    if (e.kind == LinkEventKind::kBusy) add(duration_text(e.busy_s));
    return d;
}

// Only text is escaped. The tag and class are written as given and have to be literals from the
// program; an empty class leaves the attribute out.
void element(std::string& out, std::string_view tag, std::string_view cls, std::string_view text) {
    out += '<';
    out += tag;
    if (!cls.empty()) {
        out += " class=\"";
        out += cls;
        out += '"';
    }
    out += '>';
    escape(out, text);
    out += "</";
    out += tag;
    out += '>';
}

std::string rate_text(const std::optional<double>& v) {
    // A missing rate is shown as a dash, which keeps it apart from a real rate of 0.0.
    if (!v) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", *v);
    return buf;
}

// The link's health as the text and JSON reports give it: the findings first, then the rates,
// the causes and the hours.
void write_health(std::string& out, const Report& report, const PageOptions& options) {
    // This call uses the thresholds from the options, so the findings follow the user's settings.
    const analysis::Health h = analysis::health(report, options.thresholds);
    out += "<section id=\"health\"><h2>Health</h2>\n<ul class=\"findings\">";
    // The two texts keep apart a capture, where the link cannot be judged, and a trace that was
    // judged and has nothing to report.
    if (!report.has_link_level) {
        out += "<li>none: a capture has no link level to judge</li>";
    } else if (h.findings.empty()) {
        out += "<li>none: no figure is past its threshold</li>";
    }
    for (const analysis::Finding& f : h.findings) {
        out += "<li data-finding=\"";
        out += f.name;
        out += "\">";
        escape(out, f.text);
        out += "</li>";
    }
    out += "</ul>\n";
    // Availability and the rates come from link-level frames, so a capture skips them and goes on
    // with the calls.
    if (report.has_link_level) {
        out += "<p>Link availability ";
        // Availability is a fraction and is shown as a percentage: 0.9987 becomes 99.9%. Without a
        // value the dash stands alone, with no percent sign.
        out += h.availability ? rate_text(*h.availability * 100) + "%" : std::string("-");
        out += "; per hour: link resets " + rate_text(h.link_resets_per_hour) + ", link downs " +
               rate_text(h.link_downs_per_hour) + ", FRMRs " + rate_text(h.frmr_per_hour) +
               ", unanswered polls " + rate_text(h.unanswered_polls_per_hour) + ".</p>\n";
        out += "<table class=\"rates\"><thead><tr><th>per 1,000 I-frames</th>";
        // The headings follow the order of kBothSides, while row() below writes the DTE's cell and
        // then the DCE's. The two orders have to match.
        for (const Side k : kBothSides)
            out += "<th>" + std::string(vocab::side(k).words) + "</th>";
        out += "</tr></thead><tbody>";
        const auto row = [&](const char* name, const analysis::PerSide<std::optional<double>>& v) {
            out += std::string("<tr><td>") + name + "</td><td>" + rate_text(v[Side::kDte]) +
                   "</td><td>" + rate_text(v[Side::kDce]) + "</td></tr>";
        };
        row("retransmissions", h.retransmissions_per_1000);
        row("recovered frames", h.recovered_per_1000);
        row("REJs (of those received)", h.rej_per_1000);
        out += "</tbody></table>\n";
    }
    // From here on the figures apply to traces and captures alike, so nothing below is tied to the
    // link level.
    const analysis::CallFigures& c = h.calls;
    out += "<p>Calls: " + count(c.attempted) + " attempted, " + count(c.connected) +
           " connected, " + count(c.failed) + " failed, " + count(c.completed) +
           " completed; ended: cleared by the DTE " + count(c.cleared_by_dte) +
           ", cleared by the network " + count(c.cleared_by_network) + ", restart " +
           count(c.restart) + ", open " + count(c.open) + ", superseded " + count(c.superseded) +
           ".</p>\n";
    if (!h.causes.empty()) {
        out +=
            "<table class=\"causes\"><thead><tr><th>Count</th><th>Of</th><th>Cause</th>"
            "<th>Diagnostic</th></tr></thead><tbody>";
        // The most frequent first: a long tally is cut there, and says where the rest is.
        const size_t shown = std::min(h.causes.size(), options.max_cause_rows);
        for (size_t i = 0; i < shown; ++i) {
            const analysis::CauseCount& x = h.causes[i];
            // The same cause code has different words in a reset and in a clear, so the tally's
            // flag picks the vocabulary as well as the word in the second column.
            const report::CauseKind kind =
                x.reset ? report::CauseKind::kResetting : report::CauseKind::kClearing;
            out += "<tr><td>" + count(x.count) + "</td><td>" + (x.reset ? "reset" : "clear") +
                   "</td><td>";
            escape(out, cause_text(x.cause, kind));
            out += "</td><td>";
            escape(out, diagnostic_text(x.cause));
            out += "</td></tr>";
        }
        out += "</tbody></table>\n";
        // The note is needed only when the tally was cut. Its link to the JSON report is left out
        // by write_json_name when no name is known.
        if (shown < h.causes.size()) {
            out += "<p class=\"more\" id=\"causes-more\">The " + count(shown) +
                   " most frequent of " + count(h.causes.size()) +
                   " causes and diagnostics are listed; the JSON report has every one, in "
                   "<code>health.causes</code>";
            write_json_name(out, options);
            out += ".</p>\n";
        }
    }
    if (!report.hours.empty()) {
        // Hours are numbered on from a midnight, so dividing by 24 gives the day. With first_hour
        // 22 and five entries the last is 26; 26 / 24 is 1 and 22 / 24 is 0, so the day column is
        // shown. The subtraction relies on hours not being empty, as checked above.
        const uint64_t last = report.first_hour + report.hours.size() - 1;
        const bool days = last / 24 != report.first_hour / 24;
        out += "<table class=\"hours\"><thead><tr>";
        if (days) out += "<th>Day</th>";
        out +=
            "<th>Hour</th><th>DTE I</th><th>DCE I</th><th>DTE octets</th><th>DCE octets</th>"
            "<th>Retrans.</th><th>REJ</th><th>Link events</th><th>Calls</th><th>Failed</th>"
            "</tr></thead><tbody>";
        for (size_t i = 0; i < report.hours.size(); ++i) {
            const analysis::HourFigures& f = report.hours[i];
            // The position in the vector is the distance from the first hour. Hour 26 prints as
            // 02:00 on day 2, since days are counted from 1.
            const uint64_t hour = report.first_hour + i;
            char at[8];
            std::snprintf(at, sizeof at, "%02u:00", static_cast<unsigned>(hour % 24));
            out += "<tr>";
            // Has to use the same condition as the heading, or the cells would shift by one
            // column.
            if (days) out += "<td>" + count(hour / 24 + 1) + "</td>";
            out += std::string("<td>") + at + "</td>";
            // The nine figures stand in the order of the headings after Hour. Retransmissions, REJ
            // and the later ones have a single column each, with no split by side.
            for (const uint64_t v : {f.iframes[Side::kDte], f.iframes[Side::kDce],
                                     f.octets[Side::kDte], f.octets[Side::kDce], f.retransmissions,
                                     f.rej, f.link_events, f.calls_started, f.calls_failed})
                out += "<td>" + count(v) + "</td>";
            out += "</tr>";
        }
        out += "</tbody></table>\n";
    }
    out += "</section>\n";
}

// The head leaves the body open and the last line here closes it, so the sections must run between
// the two. The cards come with the health section inside them, and connections are listed only for
// a capture.
void write_report(std::string& out, const Report& report, const PageOptions& options) {
    write_head(out, report, options);
    write_cards(out, report, options);
    write_timeline(out, report, options);
    if (!report.has_link_level) write_connections(out, report, options);
    write_calls(out, report, options);
    write_events(out, report, options);
    out += "<footer>lnkstat \u00b7 one file, no network: mail it or attach it as it is.</footer>\n";
    // A browser does not run a script element of this type and keeps its content as text for the
    // page's script. Base64 has no character that could end the element, so the data goes in
    // unescaped.
    out += "<script type=\"application/octet-stream\" id=\"lnk-data\">";
    out += page_data(report);
    out += "</script>\n<script>\n";
    // Placed last because an inline script runs as soon as it is read: by then the sections and
    // the data element above it exist. It is written raw, so it must not contain its own end tag.
    out += kScript;
    out += "</script>\n</body>\n</html>\n";
}

std::string html(const Report& report, const report::Settings& settings,
                 const std::string& output) {
    // The row limits are not among the settings, so they keep the defaults from PageOptions.
    PageOptions options;
    options.file = settings.file;
    options.bps = settings.bps;
    options.window = settings.window;
    options.thresholds = settings.thresholds;
    // For standard output there is no file name to derive another from, so json_name stays empty
    // and the page names no JSON file.
    if (!output.empty() && output != "-") {
        // Only the last part of the path is kept, which makes the link relative to the page:
        // out/day.html leads to day.json beside it.
        const size_t slash = output.rfind('/');
        std::string base = output.substr(slash == std::string::npos ? 0 : slash + 1);
        // At most one ending is removed, and only if something is left in front of it: day.htm
        // becomes day, while a file called just .html keeps its name. The comparison is
        // case-sensitive, so day.HTML leads to day.HTML.json.
        for (const char* ext : {".html", ".htm"})
            if (base.size() > std::strlen(ext) &&
                base.compare(base.size() - std::strlen(ext), std::string::npos, ext) == 0) {
                base.resize(base.size() - std::strlen(ext));
                break;
            }
        options.json_name = base + ".json";
    }
    std::string out;
    write_report(out, report, options);
    return out;
}

}  // namespace page
