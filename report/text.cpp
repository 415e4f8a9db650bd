// The text report: seven sections in a fixed order, each a small table whose columns are as
// wide as their widest cell, so a usual trace reads well at 100 columns.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/sides.h"
#include "analysis/vocabulary.h"
#include "report/call_facts.h"
#include "report/cells.h"
#include "report/names.h"
#include "report/printers.h"

namespace report {

namespace {

using analysis::Report;

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// to_chars writes no terminator and returns the end of the digits, so the string is built from
// that range. The largest uint64_t has 20 digits, which buf holds.
std::string num(uint64_t v) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string secs(double v) {
    char buf[64];
    return std::string(buf, fixed3(buf, buf + sizeof buf, v));
}

// An octet takes two table lookups: 0x2A gives '2' from its high nibble and 'A' from its low one.
// A wider value, such as 0x13F, goes through snprintf, because v >> 4 would index past the table.
std::string hex2(unsigned v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (v > 0xFF) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%02X", v);
        return buf;
    }
    return std::string{'0', 'x', kHex[v >> 4], kHex[v & 0x0F]};
}

// Octets of the trace shown as text: printable ASCII as it is, anything else as \xNN, so no
// octet of a title can move the cursor or break a line.
std::string printable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t plain = 0;  // the first octet of the run of plain ones not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A backslash ends a run too, because it is doubled below: otherwise the four characters
        // \x1B in a title would look the same as one escaped octet.
        if (c >= 0x20 && c < 0x7F && c != '\\') continue;
        out.append(s.substr(plain, i - plain));
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += "\\x";
            // hex2 gives 0x1B for an escape octet; dropping its first two characters leaves 1B, so
            // the output reads \x1B.
            out += hex2(c).substr(2);
        }
        plain = i + 1;
    }
    out.append(s.substr(plain));
    return out;
}

const char* link_event_text(analysis::LinkEventKind kind) {
    return vocab::link_event(kind).words;
}

const char* packet_event_text(analysis::PacketEventKind kind) {
    return vocab::packet_event(kind).words;
}

// Works on ASCII letters alone and so does not depend on the locale: 'd' (100) becomes 'D' (68),
// and other characters stay as they are.
std::string upper(const char* s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u;
}

// The widths of a table's columns, each as wide as its widest cell, and the printing of its
// rows: left-aligned unless marked to the right, trailing spaces cut; a row may carry a note,
// printed on the next line, indented, outside the columns. Cells past the last column are
// dropped and missing ones are empty.
class Columns {
   public:
    // With no heads, a table of rows only.
    Columns(const std::vector<std::string>& heads, std::string right)
        : heads_(heads),
          right_(std::move(right)),
          width_(heads.size(), 0),
          line_(2 * heads.size()) {
        // A column starts at least as wide as its heading; line_ already holds the two blanks of
        // gap that each column counts.
        widen(heads_.begin(), heads_.end());
    }
    explicit Columns(size_t columns) : width_(columns, 0), line_(2 * columns) {}

    // Must see each row before the first print(), which has room only for the widths found here.
    // line_ grows by the same amount as a width, so it stays the sum of the widths plus two a
    // column: widths 4 and 6 give 4 + 6 + 2 * 2 = 14. Widths only grow, so the order of the rows
    // does not matter.
    template <typename It>
    void widen(It begin, It end) {
        size_t i = 0;
        for (It c = begin; c != end && i < width_.size(); ++c, ++i) {
            const size_t size = std::string_view(*c).size();
            if (size <= width_[i]) continue;
            line_ += size - width_[i];
            width_[i] = size;
        }
    }

    void heads(std::string& out, const char* indent = "  ") const {
        if (!heads_.empty()) print(out, heads_.begin(), heads_.end(), {}, indent);
    }

    // No cell may be wider than widen() made its column: the row is written through a raw pointer
    // into line_ blanks, and the offset of a right-aligned cell is an unsigned subtraction that
    // would wrap round.
    template <typename It>
    void print(std::string& out, It begin, It end, std::string_view note,
               const char* indent = "  ") const {
        out += indent;
        // The row is laid out in place on room made once, blank, each cell at its column's
        // place; what follows the last cell is cut, so a row never ends in the blanks.
        const size_t at = out.size();
        out.append(line_, ' ');
        // Taken after the append, which may move the string's storage. out must not grow again
        // until the cells are copied.
        char* const first = out.data() + at;
        size_t column = 0, used = 0;
        It c = begin;
        for (size_t i = 0; i < width_.size(); ++i) {
            std::string_view cell;
            if (c != end) cell = *c++;
            const bool right = i < right_.size() && right_[i] == 'r';
            // A cell of 2 characters in a right-aligned column 6 wide that starts at 10 goes to 10
            // + (6 - 2) = 14.
            const size_t from = column + (right ? width_[i] - cell.size() : 0);
            // An empty cell leaves used alone, so empty cells at the end of a row add no length.
            // It also keeps memcpy from a view that may have no data.
            if (!cell.empty()) {
                std::memcpy(first + from, cell.data(), cell.size());
                used = from + cell.size();
            }
            column += width_[i] + 2;
        }
        out.resize(at + used);
        // The cut above stops after the last cell, but that cell may itself end in blanks, and a
        // row of empty cells leaves only the indent.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out += '\n';
        if (!note.empty()) {
            out += indent;
            out += "    ";
            out += note;
            out += '\n';
        }
    }

   private:
    std::vector<std::string> heads_;
    std::string right_;
    std::vector<size_t> width_;
    size_t line_ = 0;  // room for a row: every column at its width, and the gaps
};

// A small table kept whole until it is printed. Every cell is kept end to end in one string.
class Table {
   public:
    Table(const std::vector<std::string>& heads, std::string right)
        : columns_(heads, std::move(right)) {}
    explicit Table(size_t columns) : columns_(columns) {}

    // The views need to hold only until the call returns, because the text is copied into text_.
    // That lets callers pass temporaries such as num(v) directly in the braces, as these live to
    // the end of the statement.
    void row(std::initializer_list<std::string_view> cells) {
        columns_.widen(cells.begin(), cells.end());
        const size_t first = ends_.size();
        for (const std::string_view c : cells) {
            text_ += c;
            ends_.push_back(text_.size());
        }
        rows_.push_back({first, ends_.size()});
    }
    void row(const std::vector<std::string>& cells) {
        columns_.widen(cells.begin(), cells.end());
        const size_t first = ends_.size();
        for (const std::string& c : cells) {
            text_ += c;
            ends_.push_back(text_.size());
        }
        rows_.push_back({first, ends_.size()});
    }

    // Views of text_ are made only now, when no more rows are being added: an append to text_
    // could move it and leave earlier views dangling.
    void print(std::string& out) const {
        columns_.heads(out);
        std::vector<std::string_view> cells;
        for (const Row& r : rows_) {
            cells.clear();
            for (size_t k = r.first; k < r.last; ++k) {
                // A cell begins where the one before it ended, even across rows, so only the
                // table's very first cell starts at 0. With ends_ of 3 and 7, cell 1 is the 4
                // octets from 3.
                const size_t from = k == 0 ? 0 : ends_[k - 1];
                cells.push_back(std::string_view(text_).substr(from, ends_[k] - from));
            }
            columns_.print(out, cells.begin(), cells.end(), {});
        }
    }

   private:
    struct Row {
        size_t first, last;  // its cells' indices in ends_
    };
    Columns columns_;
    std::string text_;
    // The end offset in text_ of each cell, over all rows in order; offsets stay good when text_
    // moves.
    std::vector<size_t> ends_;
    std::vector<Row> rows_;
};

// "cause 0x07, diagnostic 0": the codes alone, put in s, which is emptied first.
void codes(const analysis::Cause& c, std::string& s) {
    s.clear();
    if (c.cause.present) {
        s += "cause ";
        s += hex2(c.cause.value);
    }
    if (c.diagnostic.present) {
        if (!s.empty()) s += ", ";
        s += "diagnostic ";
        s += num(c.diagnostic.value);
    }
}

// "network congestion; no additional information": the names of the codes that have one.
std::string names(CauseKind kind, const analysis::Cause& c) {
    std::string cause = c.cause.present ? cause_name(kind, c.cause.value) : "";
    std::string diagnostic = c.diagnostic.present ? diagnostic_name(c.diagnostic.value) : "";
    if (!cause.empty() && !diagnostic.empty()) return cause + "; " + diagnostic;
    // At most one of the two has text here, so the sum is that one, or empty when neither code has
    // a name.
    return cause + diagnostic;
}

// Lets a map keyed by strings be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    // The standard gives a string and a view of the same characters the same hash. With
    // is_transparent and std::equal_to<>, find() can thus take a view without building a
    // std::string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Prints one report, section by section, into the text of blocks_. Short tables are built whole as
// a Table; those with a row per event, call or connection go through rows(), which measures and
// then prints them, handing on blocks between rows. Row functions share scratch strings and two
// caches of worded facts, so a scratch member is refilled for a row and emitted before the next.
// One Printer serves one print(), since blocks_ keeps the state of what has gone out.
class Printer {
   public:
    // Keeps references to the report, the settings and write, so all three must outlive the
    // printer. A report without a link level is taken as a capture of X.25 over TCP, and xot_ then
    // picks the sections and columns.
    Printer(const Report& r, const Settings& s, const Write& write)
        : r_(r), s_(s), blocks_(write), out_(blocks_.text()), xot_(!r.has_link_level) {}

    // The order of the calls is the order of the sections. A capture has its own opening sections
    // in place of the link ones. The long tables stop early once a write has failed; the last
    // flush() hands on what is left and gives the result.
    bool print() {
        if (xot_) {
            capture();
            connections();
        } else {
            summary();
            sides();
            frames();
            link_events();
            lapb();
        }
        calls();
        packet_events();
        health();
        return blocks_.flush();
    }

   private:
    const std::string& side(Side k) const { return sides_[k]; }

    // The two passes of rows(): the first finds the widths of the columns, the second prints.
    // A row makes its figures as the pass's Cell type, and may leave out what only the print
    // shows, its note, while emit.measuring.
    struct Measure {
        static constexpr bool measuring = true;
        using Cell = Width;
        Columns& columns;
        template <typename It>
        void operator()(It begin, It end, std::string_view) const {
            columns.widen(begin, end);
        }
    };
    // The second pass. Its Cell must give text as long as the first pass's Width for the same
    // figure, or a cell would not fit its column.
    struct Print {
        static constexpr bool measuring = false;
        using Cell = report::Cell;
        Columns& columns;
        std::string& out;
        template <typename It>
        void operator()(It begin, It end, std::string_view note) const {
            columns.print(out, begin, end, note);
        }
    };

    // A table of a row per item, printed as it goes: a first pass over the items finds the
    // widths of the columns and a second prints the rows, so that no row is kept.
    // row(item, emit) calls emit(first cell, past the last cell, note) once.
    template <typename Items, typename Row>
    void rows(Columns& columns, const Items& items, Row row) {
        // The items must stay as they are between the passes, and row must give cells of the same
        // length in both, because the widths are fixed once the heads are printed.
        for (const auto& item : items)
            row(item, Measure{columns});
        columns.heads(out_);
        for (const auto& item : items) {
            // Checked before each row, so that a failed write ends a table of many rows soon
            // instead of formatting text that nobody takes.
            if (blocks_.failed()) return;
            row(item, Print{columns, out_});
            // Done between rows, when no view or offset into out_ is held, because flushing may
            // change that string.
            blocks_.spill();
        }
    }

    void heading(const char* title) {
        // An empty line parts the sections but does not open the report. started() also counts
        // text already handed on, so the line is kept when a block went out just before this
        // heading.
        if (blocks_.started()) out_ += "\n";
        out_ += title;
        out_ += "\n";
    }

    void summary() {
        const analysis::TraceSummary& t = r_.trace;
        heading("Trace");
        Table tab(2);
        tab.row({"file", s_.file == "-" ? "standard input" : printable(s_.file)});
        tab.row({"title", printable(t.title)});
        tab.row({"records", num(t.records)});
        // With no records there is no time to show. The pointer from c_str() is into a temporary
        // that lives to the end of the statement, by which time row() has copied it.
        tab.row({"first", t.records > 0 ? t.first.time().c_str() : "-"});
        tab.row({"last", t.records > 0 ? t.last.time().c_str() : "-"});
        tab.row({"duration", secs(t.duration_s) + " s"});
        std::string octets;
        for (const Side k : kBothSides)
            octets += (k != Side::kDte ? ", " : "") + side(k) + " " + num(t.octets[k]);
        tab.row({"octets", octets});
        if (s_.bps) {
            std::string u;
            for (const Side k : kBothSides) {
                // utilisation() gives a fraction, shown as a percentage: 0.25 prints as 25.000%.
                // It has no value for a trace of no duration or a speed of 0, and the side then
                // shows a dash.
                const std::optional<double> v = utilisation(r_, k, *s_.bps);
                u += (k != Side::kDte ? ", " : "") + side(k) + " " +
                     (v ? format("%.3f%%", *v * 100) : std::string("-"));
            }
            tab.row({"utilisation", u + " of " + num(*s_.bps) + " bit/s"});
        }
        // A trace may hold frames of both moduli, which gives 8, 128; with neither seen the row
        // shows a dash.
        std::string moduli = t.modulo8 ? "8" : "";
        if (t.modulo128) moduli += moduli.empty() ? "128" : ", 128";
        tab.row({"moduli", moduli.empty() ? "-" : moduli});
        tab.row({"cut short", t.cut_short ? "yes" : "no"});
        // A stopped_at of 0 means the reading was not broken off, so the row is left out.
        if (t.stopped_at != 0)
            tab.row({"stopped at", "record " + num(t.stopped_at) + ", " + t.stop_reason});
        tab.row({"time went back", num(t.time_steps_back) + " times"});
        tab.print(out_);
    }

    // X.25 over TCP: the capture in place of the trace and its link.
    void capture() {
        const analysis::TraceSummary& t = r_.trace;
        const analysis::CaptureSummary& c = r_.capture;
        heading("Capture");
        Table tab(2);
        tab.row({"file", s_.file == "-" ? "standard input" : printable(s_.file)});
        tab.row({"format", c.format + ", link type " + printable(c.link_type)});
        std::string ports;
        for (const unsigned p : c.ports)
            ports += (ports.empty() ? "" : ", ") + num(p);
        tab.row({"XOT ports", ports});
        tab.row({"packets", num(c.frames) + " in the capture, " + num(c.segments) +
                                " TCP segments on the XOT ports, " + num(t.records) +
                                " X.25 packets"});
        tab.row({"segments", num(c.retransmitted) + " retransmitted, " + num(c.out_of_order) +
                                 " out of order"});
        if (c.fragments > 0) tab.row({"IP fragments", num(c.fragments) + " not reassembled"});
        if (c.cut_short_frames > 0)
            tab.row({"cut short", num(c.cut_short_frames) + " frames end inside a header"});
        tab.row({"first", t.records > 0 ? t.first.time().c_str() : "-"});
        tab.row({"last", t.records > 0 ? t.last.time().c_str() : "-"});
        tab.row({"duration", secs(t.duration_s) + " s"});
        tab.row({"octets", side(Side::kDte) + " " + num(t.octets[Side::kDte]) + ", " +
                               side(Side::kDce) + " " + num(t.octets[Side::kDce])});
        tab.row({"capture ends", t.cut_short ? "inside a packet" : "whole"});
        tab.print(out_);
    }

    void connections() {
        heading("Connections");
        if (r_.connections.empty()) {
            out_ += "  none\n";
            return;
        }
        // The string has one letter for each head, in order: add or move a column and both must
        // change, with the cells below.
        Columns tab({"conn", side(Side::kDte), side(Side::kDce), "first", "last",
                     side(Side::kDte) + " pkts", side(Side::kDce) + " pkts", "closed", "notes"},
                    "rllllrrll");
        rows(tab, r_.connections, [&](const analysis::Connection& c, auto emit) {
            // The notes are a column here and not a line under the row, so they are made in the
            // measuring pass too.
            const std::string notes = connection_notes(c);
            const std::string cells[] = {num(c.number),
                                         endpoint_text(c.sides[Side::kDte]),
                                         endpoint_text(c.sides[Side::kDce]),
                                         c.first.time().c_str(),
                                         c.last.time().c_str(),
                                         num(c.packets[Side::kDte]),
                                         num(c.packets[Side::kDce]),
                                         c.closed ? c.closed->time().c_str() : "-",
                                         notes.empty() ? "-" : notes};
            emit(std::begin(cells), std::end(cells), {});
        });
    }

    void sides() {
        const analysis::Sides& s = r_.sides;
        heading("Sides");
        const char* dte = s.dte_received ? "Rcv" : "Snd";
        const char* dce = s.dte_received ? "Snd" : "Rcv";
        std::string how = s.by == analysis::SidesBy::kOption ? "given by --dte"
                          : s.by == analysis::SidesBy::kTrace
                              ? "decided by record " + num(s.decided_by)
                          : s.by == analysis::SidesBy::kHeld
                              ? "no record of the first " + num(analysis::kSideHold) +
                                    " decided: Snd taken as the DTE"
                              : "no record decided: Snd taken as the DTE";
        out_ += std::string("  DTE is ") + dte + ", DCE is " + dce + "; " + how + "\n";
    }

    void frames() {
        heading("Frames");
        std::vector<std::string> heads{"side"};
        std::string right = "l";
        for (size_t f = 0; f < analysis::kFrameKinds; ++f) {
            heads.push_back(frame_kind_name(f));
            right += 'r';
        }
        Table tab(heads, right);
        for (const Side k : kBothSides) {
            std::vector<std::string> cells{side(k)};
            for (size_t f = 0; f < analysis::kFrameKinds; ++f)
                cells.push_back(num(r_.frames[k][f]));
            tab.row(cells);
        }
        tab.print(out_);
    }

    std::string frmr_text(const lapb::Frmr& f) {
        std::string s;
        if (f.rejected_control.present) s += "control " + hex2(f.rejected_control.value);
        if (f.vs.present) s += ", V(S) " + num(f.vs.value);
        if (f.vr.present) s += ", V(R) " + num(f.vr.value);
        if (f.cr.present) s += f.cr.value ? ", response" : ", command";
        // The four bits share one octet of the FRMR field, so w.present answers for all of them. W
        // and Z alone set read as 1001.
        if (f.w.present) {
            s += ", WXYZ ";
            for (const Field<bool>* b : {&f.w, &f.x, &f.y, &f.z})
                s += b->value ? "1" : "0";
        }
        if (!f.complete) s += ", cut short";
        return s;
    }

    // An event's details, put together in out, which is emptied first.
    static void event_details(const analysis::LinkEvent& e, std::string& out) {
        using K = analysis::LinkEventKind;
        out.clear();
        switch (e.kind) {
            case K::kLinkUp:
            case K::kLinkReset:
                out += "modulo ";
                out += Cell(e.modulo);
                break;
            case K::kModuloMismatch:
                out += "on a modulo ";
                out += Cell(e.modulo);
                out += " record";
                break;
            case K::kInvalidAddress:
                // When the address field is absent, showing 0x00 would claim an address that was
                // not there.
                if (!e.address.present) {
                    out += "no address";
                    break;
                }
                out += "address ";
                out += hex2(e.address.value);
                break;
            case K::kRetransmission:
            case K::kRecoveredFrame:
                out += "N(S) ";
                out += Cell(e.ns.value);
                break;
            case K::kSequenceError:
                out += "N(S) ";
                out += Cell(e.ns.value);
                out += ", expected ";
                out += Cell(e.expected.value);
                break;
            case K::kInvalidNr:
                out += "N(R) ";
                out += Cell(e.nr.value);
                out += ", V(S) ";
                // The field that gives the expected N(S) of a sequence error holds the V(S) to
                // show for an invalid N(R).
                out += Cell(e.expected.value);
                break;
            case K::kRej:
                if (!e.nr.present) break;
                out += "N(R) ";
                out += Cell(e.nr.value);
                break;
            case K::kBusy:
                out += Cell::seconds(e.busy_s);
                out += " s, ";
                // A busy_until of 0 means that no record ended the busy period, so it is said to
                // last to the end.
                if (e.busy_until == 0) {
                    out += "to the end";
                    break;
                }
                out += "until record ";
                out += Cell(e.busy_until);
                break;
            // Other kinds leave out empty. An FRMR is one of them: its fields go in the note under
            // the row.
            default:
                break;
        }
    }

    void link_events() {
        heading("Link events");
        if (r_.link_events.empty()) {
            out_ += "  none\n";
            return;
        }
        Columns tab({"record", "time", "seconds", "side", "event", "details"}, "rlrlll");
        // Every event is listed: the cells are views of figures formatted in place.
        rows(tab, r_.link_events, [&](const analysis::LinkEvent& e, auto emit) {
            using C = typename decltype(emit)::Cell;
            // Named objects, because cells below holds only views of their text; they must live
            // until emit returns.
            const C record(e.at.record), seconds = C::seconds(e.at.seconds);
            // Built in both passes, as its length counts towards the last column. The member is
            // reused so that its storage serves row after row.
            event_details(e, details_);
            const analysis::TimeText time = e.at.time();
            const std::string_view cells[] = {
                record, time, seconds, side(e.side), link_event_text(e.kind), details_};
            // The note has no part in the widths, so the FRMR's text is made only when printing;
            // it lives in this block, hence the emit inside it.
            if (e.kind == analysis::LinkEventKind::kFrmr && !emit.measuring) {
                const std::string note = frmr_text(e.frmr);
                return emit(std::begin(cells), std::end(cells), note);
            }
            emit(std::begin(cells), std::end(cells), {});
        });
    }

    void lapb() {
        const analysis::LapbFigures& l = r_.lapb;
        heading("LAPB");
        out_ += "  link ups " + num(l.link_ups) + ", link downs " + num(l.link_downs) +
                ", link resets " + num(l.link_resets) + ", disconnected mode " +
                num(l.disconnected_modes) + ", FRMR " + num(l.frmr) + "\n";
        out_ += "  modulo mismatches " + num(l.modulo_mismatches) + ", invalid addresses " +
                num(l.invalid_addresses) + "\n";
        Table tab({"", side(Side::kDte), side(Side::kDce)}, "lrr");
        auto row = [&](const char* name, const analysis::PerSide<uint64_t>& v) {
            tab.row({name, num(v[Side::kDte]), num(v[Side::kDce])});
        };
        row("new I-frames", l.new_frames);
        row("retransmissions", l.retransmissions);
        row("recovered frames", l.recovered);
        row("sequence errors", l.sequence_errors);
        row("invalid N(R)", l.invalid_nr);
        row("REJ", l.rej);
        row("RNR", l.rnr);
        row("busy periods", l.busy_periods);
        tab.row({"busy time (s)", secs(l.busy_s[Side::kDte]), secs(l.busy_s[Side::kDce])});
        row("polls", l.polls);
        row("unanswered polls", l.unanswered_polls);
        const std::string full = "window full (K=" + num(s_.window) + ")";
        row(full.c_str(), l.window_full);
        row("max outstanding", l.max_outstanding);
        // Without an acknowledged frame there is no median or maximum, so a dash is shown rather
        // than a delay of 0.000.
        auto delay = [&](const analysis::Delays& d, bool median) {
            return d.n == 0 ? std::string("-") : secs(median ? d.median_s() : d.max_s());
        };
        row("acknowledged frames", {l.ack_delay[Side::kDte].n, l.ack_delay[Side::kDce].n});
        tab.row({"ack delay median (s)", delay(l.ack_delay[Side::kDte], true),
                 delay(l.ack_delay[Side::kDce], true)});
        tab.row({"ack delay max (s)", delay(l.ack_delay[Side::kDte], false),
                 delay(l.ack_delay[Side::kDce], false)});
        tab.print(out_);
    }

    void calls() {
        heading("Calls");
        if (r_.calls.empty()) {
            out_ += "  none\n";
            return;
        }
        const std::string a = side(Side::kDte), b = side(Side::kDce);
        std::vector<std::string> heads{"LCN",    "dir",     "start",     "duration",
                                       "called", "calling", a + " data", b + " data",
                                       "by",     "cause",   "diag",      "end"};
        // conn goes in first and call after it, both at the front, so the heads read call, conn,
        // LCN and so on. call_row() fills its cells in that order, and the alignment string has 14
        // letters with conn and 13 without.
        if (xot_) heads.insert(heads.begin(), "conn");
        heads.insert(heads.begin(), "call");
        Columns tab(heads, xot_ ? "rrrllrllrrlrrl" : "rrllrllrrlrrl");
        // Each pass decodes the set-up packets again rather than keep any call's facts.
        rows(tab, r_.calls, [&](const analysis::Call& c, auto emit) { call_row(c, emit); });
        out_ += "  dir: out by the " + a + ", in by the " + b + ", ? begun before the " +
                (xot_ ? "capture" : "trace") + "; data: packets/octets sent\n";
        call_details();
        bool first = true;
        for (const analysis::Call& c : r_.calls) {
            if (blocks_.failed()) return;
            setup_text(c, first);
            blocks_.spill();
        }
    }

    // A row of the calls table. It reads the set-up packet's addresses alone; while measuring,
    // only their lengths.
    template <typename Emit>
    void call_row(const analysis::Call& c, Emit emit) {
        using C = typename Emit::Cell;
        const char* dir = c.direction == analysis::Direction::kOutgoing   ? "out"
                          : c.direction == analysis::Direction::kIncoming ? "in"
                                                                          : "?";
        const C lcn(uint64_t{c.lcn}), connection(c.connection),
            duration = C::seconds(c.duration_s),
            dte_data(c.data_packets[Side::kDte], c.data_octets[Side::kDte]),
            dce_data(c.data_packets[Side::kDce], c.data_octets[Side::kDce]);
        std::string_view by = "-", note;
        std::string cause = "-";
        std::optional<C> diag;
        const analysis::PacketEvent* restart = restart_of(c);
        // A clear takes precedence over a restart; with neither, by, cause and diag keep their
        // dashes and there is no note.
        if (c.clear) {
            if (!side(c.clear->by).empty()) by = side(c.clear->by);
            const analysis::Cause& x = c.clear->cause;
            if (x.cause.present) cause = hex2(x.cause.value);
            if (x.diagnostic.present) diag.emplace(uint64_t{x.diagnostic.value});
            // note may view this string without a copy: it lies in kept_names_, whose entries keep
            // their place when the map grows.
            if (!emit.measuring) note = names_of(x);
        } else if (restart != nullptr) {
            // Ended by a restart: its side and cause, and its time in the note.
            by = side(restart->side);
            const analysis::Cause& x = restart->cause;
            if (x.cause.present) cause = hex2(x.cause.value);
            if (x.diagnostic.present) diag.emplace(uint64_t{x.diagnostic.value});
            if (!emit.measuring) {
                note_.assign("restart at ");
                note_ += restart->at.time().c_str();
                note_ += " (record ";
                note_ += num(restart->at.record);
                note_ += ')';
                // The same cause code can have another name in a restart than in a clear, so the
                // kind goes with it.
                const std::string& n = names_of(x, CauseKind::kRestarting);
                if (!n.empty()) {
                    note_ += ": ";
                    note_ += n;
                }
                // The view is taken after the last append, as an append may move the text of
                // note_.
                note = note_;
            }
        }
        const x25::Addresses addresses = setup_addresses(c);
        // Gives one address cell. text must outlive the lambda, since the result may be a view of
        // it, and the two addresses need a string each because both cells are held at the same
        // time.
        const auto digits = [&](const x25::Address& a, std::string& text) {
            if (!addresses.present || !a.length.present) return std::string_view("-");
            // Only the length matters while measuring, so the digits are not turned into text: an
            // address of 12 digits gives a view of 12 placeholder characters. Counts longer than
            // the placeholder fall through to the real text.
            if (emit.measuring && a.digits.count <= sizeof kPlaceholder)
                return std::string_view(kPlaceholder, a.digits.count);
            text = a.digits.text();
            return std::string_view(text);
        };
        const analysis::TimeText start = c.start ? c.start->time() : analysis::TimeText{"-"};
        const std::string_view row[] = {lcn,
                                        dir,
                                        start.c_str(),
                                        duration,
                                        digits(addresses.called, called_),
                                        digits(addresses.calling, calling_),
                                        dte_data,
                                        dce_data,
                                        by,
                                        cause,
                                        diag ? std::string_view(*diag) : "-",
                                        ending_name(c.end)};
        // Room for the 12 cells of row and the two that go before them, id and connection. Without
        // xot_ only 13 are filled, and the end passed to emit leaves out the unused one.
        std::array<std::string_view, std::size(row) + 2> cells;
        size_t n = 0;
        const C id(c.id);
        cells[n++] = id;
        if (xot_) cells[n++] = connection;
        for (const std::string_view cell : row)
            cells[n++] = cell;
        emit(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(n), note);
    }

    // What a call's set-up packet asked for, facilities and user data, as "  LCN n set-up:"
    // and the items wrapped at 100 columns; nothing when there is nothing to say. An empty line
    // goes before the first call's lines.
    void setup_text(const analysis::Call& c, bool& first) {
        // The reference may be to items_, which the next call of setup_items() can overwrite, so
        // the items are written out before this function returns.
        const std::vector<std::string>& items = setup_items(c);
        if (items.empty()) return;
        std::string& out = out_;
        if (first) out += '\n';
        first = false;
        const size_t head = out.size();
        out += "  call ";
        out += Cell(c.id);
        out += " set-up:";
        // The wrap starts from the length of the head already written: for call 12, "  call 12
        // set-up:" is 17 characters. The item count must match the number of add() calls, as it
        // tells which item is last.
        Wrap wrap{out, out.size() - head, items.size()};
        for (const std::string& item : items)
            wrap.add(item);
        out += '\n';
    }

    // A set-up line's items: "name: value" for each facility, then the user data.
    static void setup_items(const CallFacts& facts, std::vector<std::string>& items) {
        items.clear();
        for (const FacilityFact& f : facts.facilities) {
            std::string item = f.name.empty() ? "facility " + hex2(f.code) : f.name;
            item += ": ";
            item += printable(f.value);
            items.push_back(std::move(item));
        }
        if (facts.facilities_cut_short) items.emplace_back("facilities cut short");
        if (facts.user_data) {
            std::string item = "user data: ";
            item += *facts.user_data;
            if (facts.protocol) item += " (" + *facts.protocol + ")";
            items.push_back(std::move(item));
        }
    }

    // The items of a call's set-up line. Calls share a few facility fields and user data, so
    // the items are kept by those octets (setup_tail()), for up to kSetupsKept of them of at
    // most kTailKept octets, and each is put in words once.
    const std::vector<std::string>& setup_items(const analysis::Call& c) {
        // The two limits bound the cache: at most 4096 * 256 octets of keys, 1 MiB, however many
        // calls the trace has. Once it is full, later new set-ups are worded each time.
        static constexpr size_t kSetupsKept = 4096, kTailKept = 256;
        const Octets tail = setup_tail(c);
        const bool keyed = tail.size != 0 && tail.size <= kTailKept;
        const std::string_view key(reinterpret_cast<const char*>(tail.data), tail.size);
        if (keyed) {
            if (const auto it = setups_.find(key); it != setups_.end()) return it->second;
        }
        setup_items(call_facts(c), items_);
        if (!keyed || setups_.size() >= kSetupsKept) return items_;
        // The key is copied into the map, so an entry does not depend on the octets tail points
        // to. The reference stays valid when the map grows.
        return setups_.emplace(std::string(key), items_).first->second;
    }

    // Items after a head, each but the last followed by ";", a space before each; an item that
    // would pass column 100 starts a new line, indented.
    struct Wrap {
        std::string& out;
        size_t column;
        size_t left;  // items still to come

        void add(std::string_view item) {
            const bool last = --left == 0;
            // The sum is the space, the item and its semicolon after what the line holds. From
            // column 17 an item of 82 characters with a semicolon would reach 17 + 1 + 82 + 1 =
            // 101, so it moves to a new line; one of 81 stays. An item longer than a line is not
            // split.
            if (column + 1 + item.size() + (last ? 0 : 1) > 100) {
                out += "\n     ";
                column = 5;
            }
            out += ' ';
            out += item;
            if (!last) out += ';';
            column += 1 + item.size() + (last ? 0 : 1);
        }
    };

    // Figures of the calls that the table has no room for, each as DTE/DCE.
    void call_details() {
        Columns tab({"call", "LCN", "start", "Q", "sequences", "RR", "RNR", "REJ", "interrupts",
                     "resets", "P(S) errors"},
                    "rrlrrrrrrrr");
        out_ += "\n";
        rows(tab, r_.calls, [&](const analysis::Call& c, auto emit) {
            using C = typename decltype(emit)::Cell;
            auto both = [](const auto& v) {
                return C(uint64_t{v[Side::kDte]}, uint64_t{v[Side::kDce]});
            };
            const C id(c.id), lcn(uint64_t{c.lcn}),
                q = both(c.q_packets), sequences = both(c.sequences), rr = both(c.rr),
                rnr = both(c.rnr), rej = both(c.rej), interrupts = both(c.interrupts),
                resets(r_.resets_of(c).size()), ps(c.ps_errors);
            const analysis::TimeText start = c.start ? c.start->time() : analysis::TimeText{"-"};
            const std::string_view cells[] = {id,  lcn, start.c_str(), q,      sequences, rr,
                                              rnr, rej, interrupts,    resets, ps};
            emit(std::begin(cells), std::end(cells), {});
        });
        out_ += "  as " + side(Side::kDte) + "/" + side(Side::kDce) +
                "; Q: Q-bit data packets, sequences: complete M-bit chains,\n"
                "  RR RNR REJ: packet level\n";
    }

    void packet_events() {
        using K = analysis::PacketEventKind;
        heading("Packet events");
        if (r_.packet_events.empty()) {
            out_ += "  none\n";
            return;
        }
        std::vector<std::string> heads{"record", "time", "seconds", "side",
                                       "event",  "LCN",  "call",    "details"};
        // conn goes in at index 3, after seconds, which is where the cells below add the
        // connection; the heads, the letters and the cells must agree.
        if (xot_) heads.insert(heads.begin() + 3, "conn");
        Columns tab(heads, xot_ ? "rlrrllrrl" : "rlrllrrl");
        rows(tab, r_.packet_events, [&](const analysis::PacketEvent& e, auto emit) {
            const CauseKind kind =
                e.kind == K::kRestart ? CauseKind::kRestarting : CauseKind::kResetting;
            // Text from xot_event_details() marks a PVC set-up or a stream fault. Other kinds give
            // an empty string, and codes() then fills details_ with the cause and diagnostic
            // instead.
            details_ = xot_event_details(e);
            const bool xot = !details_.empty();
            const bool bad_stream = xot && e.kind != K::kPvcSetup;
            if (!xot) codes(e.cause, details_);
            using C = typename decltype(emit)::Cell;
            const C record(e.at.record), seconds = C::seconds(e.at.seconds), lcn(uint64_t{e.lcn}),
                                         call(e.call), connection(e.connection);
            const analysis::TimeText time = e.at.time();
            const std::string_view unset = "-";
            std::array<std::string_view, 9> cells;
            size_t n = 0;
            cells[n++] = record;
            cells[n++] = time;
            cells[n++] = seconds;
            if (xot_) cells[n++] = connection;
            cells[n++] = side(e.side);
            cells[n++] = packet_event_text(e.kind);
            cells[n++] = bad_stream ? unset : std::string_view(lcn);
            cells[n++] = e.call != 0 ? std::string_view(call) : unset;
            cells[n++] = details_;
            // The names of the codes, worked out once per cause as a call row's are.
            const std::string_view note = e.kind == K::kCollision || xot || emit.measuring
                                              ? std::string_view()
                                              : std::string_view(names_of(e.cause, kind));
            emit(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(n), note);
        });
    }

    // Keeps a rate that has no value apart from one of zero: the first is a dash, the second 0.0.
    static std::string rate(const std::optional<double>& v) {
        return v ? format("%.1f", *v) : std::string("-");
    }

    // The link's health: rates, the call figures, the causes, the hours and the findings.
    void health() {
        // The thresholds are applied by analysis::health(); below, its figures and findings are
        // only put in words.
        const analysis::Health h = analysis::health(r_, s_.thresholds);
        heading("Health");
        if (!xot_) {
            out_ += "  link availability  " +
                    (h.availability ? format("%.1f%%", *h.availability * 100) + " of the " +
                                          secs(h.known_s) + " s whose link state is known"
                                    : std::string("- (no link up or down seen)")) +
                    "\n";
            out_ += "  per hour           link resets " + rate(h.link_resets_per_hour) +
                    ", link downs " + rate(h.link_downs_per_hour) + ", FRMRs " +
                    rate(h.frmr_per_hour) + ", unanswered polls " +
                    rate(h.unanswered_polls_per_hour) + "\n";
            Table tab({"per 1,000 I-frames", side(Side::kDte), side(Side::kDce)}, "lrr");
            tab.row({"retransmissions", rate(h.retransmissions_per_1000[Side::kDte]),
                     rate(h.retransmissions_per_1000[Side::kDce])});
            tab.row({"recovered frames", rate(h.recovered_per_1000[Side::kDte]),
                     rate(h.recovered_per_1000[Side::kDce])});
            tab.row({"REJs (of those received)", rate(h.rej_per_1000[Side::kDte]),
                     rate(h.rej_per_1000[Side::kDce])});
            tab.print(out_);
        }
        const analysis::CallFigures& c = h.calls;
        out_ += "  calls              attempted " + num(c.attempted) + ", connected " +
                num(c.connected) + ", failed " + num(c.failed) + ", completed " + num(c.completed) +
                "\n";
        out_ += "  calls ended        cleared by the " + side(Side::kDte) + " " +
                num(c.cleared_by_dte) + ", cleared by the " +
                (xot_ ? side(Side::kDce) : "network") + " " + num(c.cleared_by_network) +
                ", restart " + num(c.restart) + ", open " + num(c.open) + ", superseded " +
                num(c.superseded);
        if (xot_) out_ += ", closed " + num(c.closed);
        out_ += "\n";
        causes(h);
        hours();
        heading("Findings");
        if (xot_) {
            out_ += "  none: a capture has no link level to judge\n";
        } else if (h.findings.empty()) {
            out_ += "  none: no figure is past its threshold\n";
        }
        for (const analysis::Finding& f : h.findings)
            out_ += "  " + f.text + "\n";
    }

    void causes(const analysis::Health& h) {
        heading("Causes");
        if (h.causes.empty()) {
            out_ += "  none\n";
            return;
        }
        Table tab({"count", "of", "cause", "diag", "names"}, "rlrrl");
        for (const analysis::CauseCount& c : h.causes) {
            const analysis::Cause& x = c.cause;
            tab.row({num(c.count), c.reset ? "reset" : "clear",
                     x.cause.present ? hex2(x.cause.value) : "-",
                     x.diagnostic.present ? num(x.diagnostic.value) : "-",
                     names(c.reset ? CauseKind::kResetting : CauseKind::kClearing, x)});
        }
        tab.print(out_);
    }

    // A row per hour of the trace's time; the day too when the trace spans more than one.
    void hours() {
        heading("Hours");
        if (r_.hours.empty()) {
            out_ += "  none\n";
            return;
        }
        // The return above keeps size() - 1 from wrapping. Hours count on past midnight, so with a
        // first hour of 22 and 5 rows, last is 26; 26 / 24 is 1 and 22 / 24 is 0, and the day
        // column is needed.
        const uint64_t last = r_.first_hour + r_.hours.size() - 1;
        const bool days = last / 24 != r_.first_hour / 24;
        std::vector<std::string> heads{"hour",
                                       side(Side::kDte) + " I",
                                       side(Side::kDce) + " I",
                                       side(Side::kDte) + " octets",
                                       side(Side::kDce) + " octets",
                                       "retrans",
                                       "REJ",
                                       "link events",
                                       "calls",
                                       "failed"};
        if (days) heads.insert(heads.begin(), "day");
        Table tab(heads, days ? "rlrrrrrrrrr" : "lrrrrrrrrr");
        for (size_t i = 0; i < r_.hours.size(); ++i) {
            const analysis::HourFigures& f = r_.hours[i];
            // A row's place gives its hour. Hour 26 prints as 02:00, from 26 % 24, on day 26 / 24
            // + 1 = 2.
            const uint64_t hour = r_.first_hour + i;
            char at[8];
            std::snprintf(at, sizeof at, "%02u:00", static_cast<unsigned>(hour % 24));
            std::vector<std::string> row{at,
                                         num(f.iframes[Side::kDte]),
                                         num(f.iframes[Side::kDce]),
                                         num(f.octets[Side::kDte]),
                                         num(f.octets[Side::kDce]),
                                         num(f.retransmissions),
                                         num(f.rej),
                                         num(f.link_events),
                                         num(f.calls_started),
                                         num(f.calls_failed)};
            if (days) row.insert(row.begin(), num(hour / 24 + 1));
            tab.row(row);
        }
        tab.print(out_);
        if (days) out_ += "  day 1 is the first record's\n";
    }

    const Report& r_;
    const Settings& s_;
    // Must come before out_, which the constructor binds to the text inside it: members are
    // initialised in the order they are declared.
    Blocks blocks_;
    std::string& out_;  // the text still to go out
    bool xot_;          // packets of X.25 over TCP: a capture and its connections, no link level
    std::vector<std::string> items_;  // a set-up line's items, when they are not kept
    // The items of the set-up lines, by the octets they come from (setup_items()).
    std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>> setups_;
    std::string note_;              // a call row's note when it is made for that row
    std::string details_;           // an event row's details, as they are put together
    std::string called_, calling_;  // a call row's addresses
    // A measured address is a view of as many of these as it has digits (at most 255).
    static constexpr char kPlaceholder[256] = {};

    // The restart that ended the call, when it did and the list holds it.
    const analysis::PacketEvent* restart_of(const analysis::Call& c) const {
        // restart_event counts from 1, so 3 means packet_events[2], and 0 means none. An index
        // past the end of the list also gives null, and the row then shows dashes instead of a
        // side and cause.
        if (c.end != analysis::Ending::kRestart || c.restart_event == 0 ||
            c.restart_event > r_.packet_events.size())
            return nullptr;
        return &r_.packet_events[c.restart_event - 1];
    }
    // Made once from the report's names, since side() is asked for in many rows and its result is
    // used as a view.
    const analysis::PerSide<std::string> sides_{upper(r_.side_names[Side::kDte]),
                                                upper(r_.side_names[Side::kDce])};
    std::unordered_map<uint32_t, std::string> kept_names_;  // by kind, cause and diagnostic

    // names() of a clear, a restart or a reset: calls and events share a few causes, so each
    // is worked out once.
    const std::string& names_of(const analysis::Cause& c, CauseKind kind = CauseKind::kClearing) {
        // Packs the lookup into one number: the diagnostic in bits 0 to 7, the cause in 8 to 15, a
        // bit each for cause and diagnostic being present, then the kind. Cause 0x07 with
        // diagnostic 0 gives 0x10700 | 0x20000 = 0x30700, kind aside. The two presence bits keep a
        // missing code apart from a code of 0.
        const uint32_t key = static_cast<uint32_t>(kind) << 18 |
                             (c.cause.present ? 0x10000u | c.cause.value << 8 : 0) |
                             (c.diagnostic.present ? 0x20000u | c.diagnostic.value : 0);
        // One search both finds the entry and makes an empty one when there is none; fresh tells
        // which, so a cause whose names are empty is also worked out only once.
        auto [it, fresh] = kept_names_.try_emplace(key);
        if (fresh) it->second = names(kind, c);
        return it->second;
    }
};

}  // namespace

bool text(const Report& report, const Settings& settings, const Write& write) {
    return Printer(report, settings, write).print();
}

std::string text(const Report& report, const Settings& settings) {
    std::string out;
    // The comma operator appends the block and then yields true, so this write does not report a
    // failure and the result of the inner call can be ignored.
    text(report, settings, [&](std::string_view block) { return out += block, true; });
    return out;
}

}  // namespace report
