// The fields a filter can name: one row each, lnk2json's dotted name, its type, what it needs
// and how it is read from a record. A field the record has no octet for is absent.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "analysis/vocabulary.h"
#include "decode/lapb.h"
#include "decode/side.h"
#include "filter/filter.h"

namespace filter {

// Decodes the packet header at most once per Record: the analysis's header is used when there is
// one, otherwise the first call decodes r_.packet and later calls return the kept result. The
// getters below ask has_packet() before they come here, and a new getter must do the same.
const x25::X25& Record::header() const {
    if (r_.header != nullptr) return *r_.header;  // the analysis has decoded it already
    if (!decoded_header_) {
        ::new (&header_) x25::X25(x25::decode_x25(r_.packet));
        // Set after the construction, so that a decoder that throws leaves the flag false and the
        // next call does not read a header that was not built.
        decoded_header_ = true;
    }
    return header_;
}

// Works like header(), and calls it first because the header tells whether this packet carries a
// detail at all. It also needs a record that has a packet.
const x25::Detail& Record::detail() const {
    // One shared empty detail serves the packets that carry none, so callers can read its fields
    // without a null test and find them absent.
    static const x25::Detail kNothing;
    if (!x25::carries_detail(header())) return kNothing;
    if (!decoded_detail_) {
        ::new (&detail_) x25::Detail(x25::decode_detail(r_.packet, header()));
        decoded_detail_ = true;
    }
    return detail_;
}

namespace {

// Marks the value present. A getter that returns Value{} instead says the field is absent, and
// Filter::eval() then makes every comparison with it false, != included.
Value number(double v) {
    Value x;
    x.present = true;
    x.number = v;
    return x;
}

// Carries a decoded Field over with its absence intact. A bool becomes 0 or 1, which is why the
// parser lets a true-or-false field be compared with 0 or 1.
template <typename T>
Value number(const Field<T>& f) {
    return f.present ? number(static_cast<double>(f.value)) : Value{};
}

Value text(std::string_view t) {
    Value x;
    x.present = true;
    x.text = t;
    return x;
}

// Gives a code both its number and its name, so that one field can be compared with either.
// Without a name the text stays empty, which eval() takes as a code no table names; without the
// code the value stays absent even if a name is passed.
Value named(const Field<unsigned>& f, const char* name) {
    Value x = number(f);
    if (name != nullptr) x.text = name;
    return x;
}

Value octets(Octets o) {
    Value x;
    x.present = true;
    x.octets = o;
    return x;
}

// The packet's fields exist only on records that carry one.
template <typename F>
Value packet(const Record& r, F get) {
    // The test comes first because header() would otherwise decode a packet the record does not
    // have.
    return r.has_packet() ? get(r.header()) : Value{};
}

// As packet(), for the fields that lie behind the header. A packet without such fields still
// reaches the getter, which then reads the empty detail.
template <typename F>
Value detail(const Record& r, F get) {
    return r.has_packet() ? get(r.detail()) : Value{};
}

// Picks the called or calling address through a pointer to member. An address whose length is
// absent gives an absent value, not an empty string, so a comparison with "" does not match a
// packet without addresses.
Value digits(const Record& r, const x25::Address x25::Addresses::*which) {
    if (!r.has_packet()) return {};
    const x25::Address& a = r.detail().addresses.*which;
    if (!a.length.present) return {};
    // The digits are put together in the record's scratch string, which the next call for the same
    // record overwrites. That works because eval() is done with one value before it asks for
    // another.
    r.scratch() = a.digits.text();
    return text(r.scratch());
}

Value address_length(const Record& r, const x25::Address x25::Addresses::*which) {
    if (!r.has_packet()) return {};
    return number((r.detail().addresses.*which).length);
}

// Counts tenths of a second since midnight from fixed columns of HH:MM:SS.T, without checking the
// shape: t must have digits at 0, 1, 3, 4, 6, 7 and 9. "01:02:03.4" gives (1 * 60 + 2) * 600 + 3 *
// 10 + 4 = 37234, the same number Lexer::time() makes of that text, so the two can be compared
// directly.
unsigned tenths_of_day(const char* t) {
    const auto d = [&](int i) { return static_cast<unsigned>(t[i] - '0'); };
    return ((d(0) * 10 + d(1)) * 60 + d(3) * 10 + d(4)) * 600 + (d(6) * 10 + d(7)) * 10 + d(9);
}

// Whatever is neither kI nor kS comes out as "U", so the caller has to make sure first that there
// was a control octet.
const char* kind_name(lapb::Kind k) {
    return k == lapb::Kind::kI ? "I" : k == lapb::Kind::kS ? "S" : "U";
}

using R = const Record&;
// These two say what a row needs. One comparison on an A row is enough to make the parser set the
// filter's needs_analysis_, so a getter that reads something the analysis works out must be marked
// A, or the filter will not ask for it.
constexpr Needs F = Needs::kFrame;
constexpr Needs A = Needs::kAnalysis;

// The order of the rows matters in two places: all_fields() puts the event rows behind
// "analysis.packet_counted", and nearest_field() prefers the earlier row when several fit. Names
// that start with "x25." are also treated by of_packet() as fields of the packet.
const std::vector<FieldDef> kTable = {
    {"record", Type::kNumber, F,
     [](R r) { return number(static_cast<double>(r.result().at.record)); },
     "the record's number, from 1"},
    {"time", Type::kTime, F,
     [](R r) { return number(tenths_of_day(r.result().at.time().c_str())); },
     "the time of day, HH:MM:SS.T"},
    {"call", Type::kNumber, A,
     [](R r) {
         // Call numbers start at 1, so 0 means the record belongs to no call and the field is
         // absent.
         const uint64_t c = r.result().call;
         return c != 0 ? number(static_cast<double>(c)) : Value{};
     },
     "the number of the call the record's packet belongs to, from 1"},
    {"seconds", Type::kNumber, A, [](R r) { return number(r.result().at.seconds); },
     "seconds since the first record"},
    {"side", Type::kSide, F,
     [](R r) { return number(static_cast<double>(index_of(r.result().side))); },
     "the side that sent the frame: dte or dce"},
    {"connection", Type::kNumber, F,
     [](R r) { return r.has_link() ? Value{} : number(static_cast<double>(r.connection())); },
     "an XOT capture's TCP connection, from 1"},
    {"dir", Type::kDir, F,
     [](R r) { return r.has_link() ? number(trace::direction_code(r.input().received)) : Value{}; },
     "the direction as the listing shows it: snd or rcv"},
    {"modulo", Type::kNumber, F,
     [](R r) { return r.has_link() ? number(r.result().modulo) : Value{}; },
     "the record's LAPB modulo, 8 or 128"},
    {"length", Type::kNumber, F, [](R r) { return number(static_cast<double>(r.length())); },
     "the record's length field"},
    {"cut_short", Type::kBool, F,
     [](R r) { return number(r.input().frame.size < r.length() ? 1 : 0); },
     "the trace ends inside the frame"},
    {"octets", Type::kOctets, F, [](R r) { return octets(r.input().frame); }, "the frame's octets"},

    {"lapb", Type::kBool, F, [](R r) { return r.has_link() ? number(1) : Value{}; },
     "every record of a trace: its LAPB frame"},
    {"lapb.address", Type::kNumber, F, [](R r) { return number(r.result().frame.address); },
     "the address octet"},
    {"lapb.role", Type::kText, F,
     [](R r) {
         // Three outcomes: without a known role the field is absent, so neither lapb.role ==
         // "command" nor lapb.role != "command" matches.
         const Field<bool>& c = r.result().command;
         return c.present ? text(c.value ? "command" : "response") : Value{};
     },
     "command or response"},
    {"lapb.control", Type::kNumber, F, [](R r) { return number(r.result().frame.control); },
     "the first control octet"},
    {"lapb.kind", Type::kText, F,
     [](R r) {
         // Tested on the control octet because kind_name() has an answer for any kind, even for a
         // frame that ended before its control field.
         const lapb::Lapb& f = r.result().frame;
         return f.control.present ? text(kind_name(f.kind)) : Value{};
     },
     "I, S or U"},
    {"lapb.name", Type::kText, F,
     [](R r) { return r.has_link() ? text(lapb::frame_name(r.result().frame.frame)) : Value{}; },
     "info, rr, rnr, rej, sabm, sabme, disc, dm, ua, frmr or unknown"},
    {"lapb.ns", Type::kNumber, F, [](R r) { return number(r.result().frame.ns); }, "N(S)"},
    {"lapb.nr", Type::kNumber, F, [](R r) { return number(r.result().frame.nr); }, "N(R)"},
    {"lapb.pf", Type::kBool, F, [](R r) { return number(r.result().frame.pf); },
     "the poll/final bit"},
    {"lapb.info_length", Type::kNumber, F,
     [](R r) {
         // Other kinds give an absent value, so lapb.info_length == 0 finds I-frames with an empty
         // information field and not every frame that has none.
         const lapb::Lapb& f = r.result().frame;
         return f.kind == lapb::Kind::kI ? number(static_cast<double>(f.info_length)) : Value{};
     },
     "an I-frame's information field length"},
    {"lapb.frmr", Type::kBool, F,
     [](R r) { return r.result().frame.frame == lapb::Frame::kFRMR ? number(1) : Value{}; },
     "an FRMR frame"},
    {"lapb.frmr.rejected_control", Type::kNumber, F,
     [](R r) { return number(r.result().frame.frmr.rejected_control); },
     "the control field an FRMR rejects"},
    {"lapb.frmr.w", Type::kBool, F, [](R r) { return number(r.result().frame.frmr.w); },
     "FRMR: the control field is undefined"},
    {"lapb.frmr.x", Type::kBool, F, [](R r) { return number(r.result().frame.frmr.x); },
     "FRMR: an information field where none may be"},
    {"lapb.frmr.y", Type::kBool, F, [](R r) { return number(r.result().frame.frmr.y); },
     "FRMR: the information field is too long"},
    {"lapb.frmr.z", Type::kBool, F, [](R r) { return number(r.result().frame.frmr.z); },
     "FRMR: an invalid N(R)"},

    {"analysis.new", Type::kBool, A, [](R r) { return number(r.result().flags.is_new); },
     "an I-frame with the next N(S)"},
    {"analysis.poll", Type::kBool, A, [](R r) { return number(r.result().flags.poll); },
     "a command with the P bit"},
    {"analysis.final", Type::kBool, A, [](R r) { return number(r.result().flags.final); },
     "a response with the F bit"},
    {"analysis.packet_counted", Type::kBool, A,
     [](R r) { return number(r.result().packet_counted); },
     "the I-frame's packet went to the packet level"},
    // analysis.<event>: one row for each of lnkstat's link and packet events, from the
    // vocabulary (see all_fields()).

    {"x25", Type::kBool, F, [](R r) { return r.has_packet() ? number(1) : Value{}; },
     "the record carries an X.25 packet"},
    {"x25.lcn", Type::kNumber, F,
     [](R r) { return packet(r, [](const x25::X25& h) { return number(h.lcn); }); },
     "the logical channel number"},
    {"x25.type", Type::kNumber, F,
     [](R r) { return packet(r, [](const x25::X25& h) { return number(h.type); }); },
     "the packet type identifier octet"},
    {"x25.packet", Type::kText, F,
     [](R r) {
         return packet(r, [](const x25::X25& h) { return text(vocab::packet(h.packet).json); });
     },
     "the packet's kind: data, rr, call, call_confirmation, clear, ..."},
    {"x25.name", Type::kText, F,
     [](R r) {
         // The same packet has a different name depending on which side sent it. The header does
         // not know the side, so the inner lambda captures it.
         const Side side = r.result().side;
         return packet(
             r, [side](const x25::X25& h) { return text(vocab::packet(h.packet).from(side)); });
     },
     "the packet's name for its sender: CALL REQUEST, INCOMING CALL, CLEAR INDICATION, ..."},
    {"x25.modulo", Type::kNumber, F,
     [](R r) {
         // The modulo is read from the general format identifier, and counts only when that has a
         // known format.
         return packet(r, [](const x25::X25& h) {
             return h.gfi.known_format() ? number(h.gfi.modulo) : Value{};
         });
     },
     "the packet's modulo, 8 or 128"},
    {"x25.d", Type::kBool, F,
     [](R r) { return packet(r, [](const x25::X25& h) { return number(h.gfi.d); }); }, "the D bit"},
    {"x25.q", Type::kBool, F,
     [](R r) {
         // The Q bit is given for data packets alone; on another kind the field is absent, not
         // false.
         return packet(r, [](const x25::X25& h) {
             return h.kind == x25::Kind::kData ? number(h.gfi.q) : Value{};
         });
     },
     "a data packet's Q bit"},
    {"x25.pr", Type::kNumber, F,
     [](R r) { return packet(r, [](const x25::X25& h) { return number(h.pr); }); }, "P(R)"},
    {"x25.ps", Type::kNumber, F,
     [](R r) { return packet(r, [](const x25::X25& h) { return number(h.ps); }); }, "P(S)"},
    {"x25.m", Type::kBool, F,
     [](R r) { return packet(r, [](const x25::X25& h) { return number(h.m); }); },
     "a data packet's M bit"},
    {"x25.called.digits", Type::kText, F, [](R r) { return digits(r, &x25::Addresses::called); },
     "the called address"},
    {"x25.called.length", Type::kNumber, F,
     [](R r) { return address_length(r, &x25::Addresses::called); },
     "the called address's length in semi-octets"},
    {"x25.calling.digits", Type::kText, F, [](R r) { return digits(r, &x25::Addresses::calling); },
     "the calling address"},
    {"x25.calling.length", Type::kNumber, F,
     [](R r) { return address_length(r, &x25::Addresses::calling); },
     "the calling address's length in semi-octets"},
    {"x25.facilities_length", Type::kNumber, F,
     [](R r) {
         return detail(r, [](const x25::Detail& d) { return number(d.facilities.length); });
     },
     "the facility length octet"},
    {"x25.cause", Type::kCode, F,
     [](R r) {
         return detail(r, [](const x25::Detail& d) { return named(d.cause.code, d.cause.name); });
     },
     "the clearing, resetting or restarting cause, by number or name"},
    {"x25.cause_name", Type::kText, F,
     [](R r) {
         return detail(r, [](const x25::Detail& d) {
             return d.cause.name != nullptr ? text(d.cause.name) : Value{};
         });
     },
     "the cause's name"},
    {"x25.diagnostic", Type::kCode, F,
     [](R r) {
         // The name is looked up only when the diagnostic is present, since the value of an absent
         // Field is no diagnostic code.
         return detail(r, [](const x25::Detail& d) {
             return named(d.diagnostic, d.diagnostic.present
                                            ? x25::diagnostic_name(d.diagnostic.value)
                                            : nullptr);
         });
     },
     "the diagnostic code, by number or name"},
    {"x25.diagnostic_name", Type::kText, F,
     [](R r) {
         return detail(r, [](const x25::Detail& d) {
             const char* name =
                 d.diagnostic.present ? x25::diagnostic_name(d.diagnostic.value) : nullptr;
             return name != nullptr ? text(name) : Value{};
         });
     },
     "the diagnostic's name"},
    {"x25.user_data", Type::kOctets, F,
     [](R r) {
         // Tests the packet itself because it needs the packet's octets as well as the header. A
         // data packet's data runs from data_offset to the end, so it needs no detail; for other
         // kinds the detail holds the place of the user data within the packet.
         if (!r.has_packet()) return Value{};
         const Octets p = r.result().packet;
         if (r.header().kind == x25::Kind::kData) return octets(p.from(r.header().data_offset));
         const x25::Detail& d = r.detail();
         return d.user_data.present() ? octets(d.user_data.in(p)) : Value{};
     },
     "a data packet's data; call, clear or interrupt user data"},
    {"x25.dte_originated", Type::kBool, F,
     [](R r) {
         // dte_originated is a plain flag without a presence of its own, so the presence of the
         // cause code decides whether it means anything.
         return detail(r, [](const x25::Detail& d) {
             return d.cause.code.present ? number(d.cause.dte_originated) : Value{};
         });
     },
     "the cause says the DTE cleared, reset or restarted"},
    {"x25.protocol.id", Type::kCode, F,
     [](R r) {
         return detail(r,
                       [](const x25::Detail& d) { return named(d.protocol.id, d.protocol.name); });
     },
     "the protocol identifier of call user data, by number or name"},
};

// analysis.<event> for each link event and each packet event: set when the analysis found that
// event at the record, as lnkstat lists it.
template <size_t K>
Value link_event(R r) {
    // Event number K is bit K of the mask. The shift binds tighter than the &, so the bit is moved
    // down first and then singled out. The result is present even when the event did not happen,
    // so comparing with 0 works.
    return number((r.result().link_events >> K & 1u) != 0);
}
template <size_t K>
Value packet_event(R r) {
    return number((r.result().packet_events >> K & 1u) != 0);
}

// Keeps the built names for the life of the program, because the field rows hold the c_str()
// pointers. Each string sits behind its own unique_ptr: were the strings stored in the vector
// directly, its growth would move them and short names would change address.
std::string& event_field_name(const char* json) {
    static std::vector<std::unique_ptr<std::string>> names;
    names.push_back(std::make_unique<std::string>(std::string("analysis.") + json));
    return *names.back();
}

// Unfolds into one push_back per event, in the order of the numbers K. The last member is the
// event's bit, 1u << K, which lets eval() test a bare event name without calling the getter; K
// therefore has to stay below the width of unsigned.
template <size_t... K>
void add_link_events(std::vector<FieldDef>& all, std::index_sequence<K...>) {
    (all.push_back(
         {event_field_name(vocab::link_event(static_cast<analysis::LinkEventKind>(K)).json).c_str(),
          Type::kBool, A, link_event<K>,
          vocab::link_event(static_cast<analysis::LinkEventKind>(K)).words, 1u << K}),
     ...);
}
// The same for packet events, with 0 in the place of the link event's bit so that eval() looks at
// the packet mask.
template <size_t... K>
void add_packet_events(std::vector<FieldDef>& all, std::index_sequence<K...>) {
    (all.push_back(
         {event_field_name(vocab::packet_event(static_cast<analysis::PacketEventKind>(K)).json)
              .c_str(),
          Type::kBool, A, packet_event<K>,
          vocab::packet_event(static_cast<analysis::PacketEventKind>(K)).words, 0, 1u << K}),
     ...);
}

// The table, with the event rows after the analysis's own flags.
std::vector<FieldDef> all_fields() {
    std::vector<FieldDef> all;
    for (const FieldDef& f : kTable) {
        all.push_back(f);
        // The place is found by name: if this row is renamed without changing the string here, the
        // event fields disappear from the table.
        if (std::string_view(f.name) == "analysis.packet_counted") {
            add_link_events(all, std::make_index_sequence<vocab::kLinkEvents>());
            add_packet_events(all, std::make_index_sequence<vocab::kPacketEvents>());
        }
    }
    return all;
}

// Built after kTable, which stands earlier in the same file and so is initialized first. Nothing
// changes it later, so the FieldDef pointers that filters keep stay valid.
const std::vector<FieldDef> kFields = all_fields();

// The number of single-character insertions, deletions and replacements that turn a into b. One
// row of the usual table is enough: row[j] is the distance from the first i characters of a to the
// first j of b. "rr" to "rnr" gives 1, for the inserted n.
size_t distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The cell up and to the left, saved before row[0] is overwritten; at the end of each
        // inner step the old row[j] takes its place.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The three choices are dropping a character of a, inserting one of b, and keeping or
            // replacing, where the comparison adds 0 or 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

const std::vector<FieldDef>& fields() {
    return kFields;
}

// An exact match, case included. Returns a pointer into kFields, or null when there is no such
// field.
const FieldDef* find_field(std::string_view name) {
    for (const FieldDef& f : kFields) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

// A name is near when a few edits make it a field's, or when it is a field's last part ("lcn"
// for "x25.lcn").
std::string nearest_field(std::string_view name) {
    const FieldDef* best = nullptr;
    // The limit grows with the name, and the comparison below is strict: a 3-letter name allows
    // two edits, a 9-letter name four. Past that there is no suggestion and the result is empty.
    size_t best_distance = name.size() / 3 + 2;
    for (const FieldDef& f : kFields) {
        const std::string_view n = f.name;
        // A match on the last part wins at once, even over a row that was closer by edits. For
        // "lcn" and "x25.lcn" the octet before the last three is the dot, so it fits; "ame" does
        // not fit "x25.name". "name" gives "lapb.name", the first row that ends so.
        if (n.size() > name.size() && n.substr(n.size() - name.size()) == name &&
            n[n.size() - name.size() - 1] == '.')
            return f.name;
        const size_t d = distance(name, n);
        if (d < best_distance) {
            best = &f;
            best_distance = d;
        }
    }
    return best != nullptr ? best->name : "";
}

}  // namespace filter
