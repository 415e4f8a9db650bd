// The object of one record. A field the frame has no octet for is left out, never shown as 0.
#include "report/record_json.h"

#include "analysis/vocabulary.h"
#include "decode/side.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "json/x25_json.h"
#include "trace/names.h"

namespace report {

namespace {

constexpr auto kKindNames = names::table<lapb::Kind>({"I", "S", "U"});

template <typename T>
void field(JsonWriter& w, const char* name, const Field<T>& f) {
    if (f.present) w.field(name, f.value);
}

void lapb_fields(JsonWriter& w, const analysis::RecordResult& r) {
    const lapb::Lapb& f = r.frame;
    w.key("lapb");
    w.begin_object();
    field(w, "address", f.address);
    if (r.command.present) w.field("role", r.command.value ? "command" : "response");
    if (f.control.present) {
        w.field("control", f.control.value);
        w.field("kind", kKindNames[f.kind]);
    }
    w.field("name", lapb::frame_name(f.frame));
    field(w, "ns", f.ns);
    field(w, "nr", f.nr);
    field(w, "pf", f.pf);
    if (f.frame == lapb::Frame::kFRMR) write_frmr_json(w, f.frmr);
    if (f.kind == lapb::Kind::kI) w.field("info_length", f.info_length);
    w.end_object();
}

// What the analysis found at the record: its events, by the names of lnkstat's event lists
// (of either side, exactly those lnkstat lists at this record), and the facts that are no
// event: a new frame, a poll, a final, a packet counted.
void flags(JsonWriter& w, const analysis::RecordResult& r) {
    const analysis::RecordFlags& f = r.flags;
    w.key("analysis");
    w.begin_object();
    if (f.is_new) w.field("new", true);
    for (size_t k = 0; k < vocab::kLinkEvents; ++k) {
        if ((r.link_events >> k & 1u) != 0)
            w.field(vocab::link_event(static_cast<analysis::LinkEventKind>(k)).json, true);
    }
    for (size_t k = 0; k < vocab::kPacketEvents; ++k) {
        if ((r.packet_events >> k & 1u) != 0)
            w.field(vocab::packet_event(static_cast<analysis::PacketEventKind>(k)).json, true);
    }
    if (f.poll) w.field("poll", true);
    if (f.final) w.field("final", true);
    if (r.packet_counted) w.field("packet_counted", true);
    w.end_object();
}

template <typename T>
struct FrmrField {
    const char* name;
    Field<T> lapb::Frmr::*member;
};

// The FRMR's fields in the order they are written: its numbers, then its bits.
constexpr FrmrField<unsigned> kFrmrNumbers[] = {
    {"rejected_control", &lapb::Frmr::rejected_control},
    {"vs", &lapb::Frmr::vs},
    {"vr", &lapb::Frmr::vr},
};
constexpr FrmrField<bool> kFrmrBits[] = {
    {"rejected_response", &lapb::Frmr::cr},
    {"w", &lapb::Frmr::w},
    {"x", &lapb::Frmr::x},
    {"y", &lapb::Frmr::y},
    {"z", &lapb::Frmr::z},
};

}  // namespace

void write_frmr_json(JsonWriter& w, const lapb::Frmr& f) {
    w.key("frmr");
    w.begin_object();
    for (const auto& n : kFrmrNumbers)
        field(w, n.name, f.*n.member);
    for (const auto& b : kFrmrBits)
        field(w, b.name, f.*b.member);
    if (!f.complete) w.field("cut_short", true);
    w.end_object();
}

void write_record_json(JsonWriter& w, const analysis::Input& in, size_t length,
                       const analysis::RecordResult& r) {
    w.begin_object();
    w.field("schema", kSchema);
    w.field("record", r.at.record);
    w.field("time", r.at.time().c_str());
    w.key("seconds");
    w.fixed(r.at.seconds, 3);
    w.field("side", vocab::side(r.side).json);
    w.field("dir", in.received ? "Rcv" : "Snd");
    w.field("modulo", r.modulo);
    w.field("length", length);
    if (in.frame.size < length) w.field("cut_short", true);
    w.key("octets");
    w.hex(in.frame.data, in.frame.size);
    lapb_fields(w, r);
    flags(w, r);
    if (r.call != 0) w.field("call", r.call);
    if (r.frame.carries_packet()) {
        w.key("x25");
        write_x25_json(w, r.packet, r.side);
    }
    w.end_object();
}

}  // namespace report
