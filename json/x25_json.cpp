// The packet object, member by member in wire order.
#include "json/x25_json.h"

#include "analysis/vocabulary.h"

namespace {

using namespace x25;

template <typename T>
void optional(JsonWriter& w, const char* key, const Field<T>& f) {
    if (f.present) w.field(key, f.value);
}

void optional_name(JsonWriter& w, const char* key, const char* name) {
    if (name != nullptr) w.field(key, name);
}

void hex_field(JsonWriter& w, const char* key, Octets o) {
    w.key(key);
    w.hex(o.data, o.size);
}

void header(JsonWriter& w, const X25& h, Side side) {
    optional(w, "lcn", h.lcn);
    optional(w, "type", h.type);
    const vocab::PacketName& name = vocab::packet(h.packet);
    w.field("packet", name.json);
    w.field("name", name.from(side));
    if (h.gfi.known_format()) {
        w.field("modulo", h.gfi.modulo);
    } else {
        w.field("unknown_format", true);
    }
    w.field("d", h.gfi.d);
    if (h.kind == Kind::kData) w.field("q", h.gfi.q);
    if (h.packet == Packet::kCall || h.packet == Packet::kCallC || h.packet == Packet::kClear ||
        h.packet == Packet::kClearC)
        w.field("a", h.a_bit);
    optional(w, "pr", h.pr);
    optional(w, "ps", h.ps);
    optional(w, "m", h.m);
}

void address(JsonWriter& w, const char* key, const Address& a) {
    if (!a.length.present) return;
    w.key(key);
    w.begin_object();
    w.field("length", a.length.value);
    w.field("digits", a.digits.text());
    optional(w, "toa", a.toa);
    optional(w, "npi", a.npi);
    if (a.cut_short) w.field("cut_short", true);
    w.end_object();
}

void addresses(JsonWriter& w, const Addresses& b, bool registration) {
    if (!b.present) return;
    if (b.a_format) w.field("a_format", true);
    address(w, registration ? "dce_address" : "called", b.called);
    address(w, registration ? "dte_address" : "calling", b.calling);
}

void facility(JsonWriter& w, Octets p, const Facility& f, const X25JsonOptions& options) {
    w.begin_object();
    w.field("offset", f.offset);
    w.field("code", f.code);
    if (f.extensions != 0) w.field("extensions", f.extensions);
    w.field("class", std::string_view(&f.klass, 1));
    w.field("section", section_name(f.section));
    optional_name(w, "name", f.name);
    w.field("value", facility_value(p, f, options.show_credentials));
    if (!f.is_credential() || options.show_credentials) hex_field(w, "octets", f.params.in(p));
    const TwoWay t = two_way_value(p, f);
    optional(w, "from_called", t.from_called);
    optional(w, "from_calling", t.from_calling);
    if (f.cut_short) w.field("cut_short", true);
    w.end_object();
}

void facilities(JsonWriter& w, Octets p, const Facilities& fs, const X25JsonOptions& options) {
    if (!fs.length.present) return;
    w.field("facilities_length", fs.length.value);
    w.key("facilities");
    w.begin_array();
    FacilityWalk walk(p, fs);
    Facility f;
    while (walk.next(f))
        facility(w, p, f, options);
    w.end_array();
    if (fs.cut_short) w.field("facilities_cut_short", true);
}

void registration(JsonWriter& w, Octets p, const Facilities& r) {
    if (!r.length.present) return;
    w.field("registration_length", r.length.value);
    hex_field(w, "registration", r.field.in(p));
    if (r.cut_short) w.field("registration_cut_short", true);
}

void user_data(JsonWriter& w, Octets p, const Span& s) {
    if (!s.present()) return;
    w.key("user_data");
    w.begin_object();
    w.field("offset", s.offset);
    w.field("length", s.length);
    hex_field(w, "hex", s.in(p));
    w.end_object();
}

void protocol(JsonWriter& w, const Protocol& pr) {
    if (!pr.id.present) return;
    w.key("protocol");
    w.begin_object();
    w.field("id", pr.id.value);
    optional_name(w, "name", pr.name);
    w.field("use_class", pr.use_class_name);
    w.end_object();
}

void cause_fields(JsonWriter& w, const Cause& c, const Field<unsigned>& diagnostic) {
    if (c.code.present) {
        w.field("cause", c.code.value);
        optional_name(w, "cause_name", c.name);
        w.field("dte_originated", c.dte_originated);
        if ((c.code.value & 0x80) != 0 && c.name != nullptr && c.dte_originated) {
            w.field("cause_low_bits", c.low_bits);
            optional_name(w, "cause_low_name", c.low_name);
        }
    }
    if (diagnostic.present) {
        w.field("diagnostic", diagnostic.value);
        optional_name(w, "diagnostic_name", diagnostic_name(diagnostic.value));
    }
}

void cause(JsonWriter& w, const Detail& d) {
    cause_fields(w, d.cause, d.diagnostic);
}

void packet_size(JsonWriter& w, const char* key, const Field<unsigned>& log2) {
    if (log2.present && log2.value < 32) w.field(key, uint64_t{1} << log2.value);
}

void pvc_setup(JsonWriter& w, Octets p, const PvcSetup& s) {
    if (!s.present) return;
    w.key("pvc_setup");
    w.begin_object();
    optional(w, "version", s.version);
    optional(w, "status", s.status);
    optional_name(w, "status_name", s.status_name);
    optional(w, "initiator_lcn", s.initiator_lcn);
    optional(w, "responder_lcn", s.responder_lcn);
    optional(w, "in_window", s.in_window);
    optional(w, "out_window", s.out_window);
    packet_size(w, "in_packet_size", s.in_packet_size_log2);
    packet_size(w, "out_packet_size", s.out_packet_size_log2);
    const Octets initiator = s.initiator_name.in(p), responder = s.responder_name.in(p);
    if (s.initiator_name_length.present)
        w.field("initiator_name",
                std::string_view(reinterpret_cast<const char*>(initiator.data), initiator.size));
    if (s.responder_name_length.present)
        w.field("responder_name",
                std::string_view(reinterpret_cast<const char*>(responder.data), responder.size));
    if (s.cut_short) w.field("cut_short", true);
    w.end_object();
}

void data(JsonWriter& w, Octets p, const X25& h) {
    if (h.kind != Kind::kData || h.packet != Packet::kData) return;
    const Octets d = p.from(h.data_offset);
    w.key("user_data");
    w.begin_object();
    w.field("offset", h.data_offset);
    w.field("length", d.size);
    hex_field(w, "hex", d);
    w.end_object();
}

}  // namespace

void write_x25_json(JsonWriter& w, Octets p, const X25& h, const Detail& d, Side side,
                    const X25JsonOptions& options) {
    w.begin_object();
    header(w, h, side);
    data(w, p, h);
    cause(w, d);
    addresses(w, d.addresses, h.packet == Packet::kRegist || h.packet == Packet::kRegistC);
    facilities(w, p, d.facilities, options);
    registration(w, p, d.registration);
    user_data(w, p, d.user_data);
    protocol(w, d.protocol);
    pvc_setup(w, p, d.pvc);
    if (d.cut_short) w.field("cut_short", true);
    w.end_object();
}

void write_x25_cause(JsonWriter& w, x25::CauseTable table, const Field<unsigned>& code,
                     const Field<unsigned>& diagnostic) {
    Cause c;
    if (code.present) {
        const auto octet = static_cast<unsigned char>(code.value);
        c = decode_cause(table, Octets{&octet, 1}, 0);
    }
    cause_fields(w, c, diagnostic);
}

void write_call_setup(JsonWriter& w, Octets p, const X25JsonOptions& options) {
    const X25 h = decode_x25(p);
    const Detail d = decode_detail(p, h);
    addresses(w, d.addresses, false);
    facilities(w, p, d.facilities, options);
    user_data(w, p, d.user_data);
    protocol(w, d.protocol);
}

void write_x25_json(JsonWriter& w, Octets p, Side side, const X25JsonOptions& options) {
    const X25 h = decode_x25(p);
    write_x25_json(w, p, h, decode_detail(p, h), side, options);
}
