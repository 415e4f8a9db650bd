/*
 * Writes the kind-dependent members of an event into a JSON object that the caller has opened and
 * closes afterwards. The event's kind selects the members, and shared helpers write the FRMR and
 * cause parts. Some absent values leave their member out while others appear as null, so a
 * consumer has to allow for both.
 */
#include "report/event_json.h"

#include "decode/x25_names.h"
#include "json/x25_json.h"
#include "report/record_json.h"

namespace report {

namespace {

void field(JsonWriter& j, std::string_view name, const Field<unsigned>& f) {
    if (f.present) j.field(name, f.value);
}

// X.25 over TCP: what a PVC set-up or a fault of the stream found.
void xot_event(JsonWriter& j, const analysis::PacketEvent& e) {
    using K = analysis::PacketEventKind;
    switch (e.kind) {
        case K::kPvcSetup: {
            j.key("status");
            e.status.present ? j.number(e.status.value) : j.null();
            const char* name = e.status.present ? x25::pvc_status_name(e.status.value) : nullptr;
            j.key("status_name");
            name != nullptr ? j.string(name) : j.null();
            // Returns rather than breaks, so that a PVC set-up gets no dropped_octets, which the
            // stream faults below share.
            return;
        }
        case K::kBadXotVersion:
            j.field("version", e.value);
            break;
        case K::kBadXotLength:
            j.field("length", e.value);
            break;
        case K::kStreamGap:
        case K::kXotCutShort:
            j.field("missing_octets", e.value);
            break;
        default:
            return;
    }
    j.field("dropped_octets", e.dropped);
}

}  // namespace

void write_link_event_details(JsonWriter& j, const analysis::LinkEvent& e) {
    using K = analysis::LinkEventKind;
    switch (e.kind) {
        case K::kLinkUp:
        case K::kLinkReset:
        case K::kModuloMismatch:
            j.field("modulo", e.modulo);
            break;
        case K::kFrmr:
            write_frmr_json(j, e.frmr);
            break;
        case K::kBusy:
            j.key("busy_s");
            j.fixed(e.busy_s, 3);
            j.key("until");
            // A busy_until of 0 is written as null, so that a reader does not take it for a real
            // value.
            e.busy_until != 0 ? j.number(e.busy_until) : j.null();
            break;
        default:
            break;
    }
    field(j, "address", e.address);
    field(j, "ns", e.ns);
    field(j, "nr", e.nr);
    // The one field e.expected serves two kinds: it is written as expected_ns for a sequence error
    // and as vs for an invalid N(R).
    if (e.kind == K::kSequenceError) field(j, "expected_ns", e.expected);
    if (e.kind == K::kInvalidNr) field(j, "vs", e.expected);
}

void write_packet_event_details(JsonWriter& j, const analysis::PacketEvent& e) {
    using K = analysis::PacketEventKind;
    xot_event(j, e);
    if (e.kind == K::kRestart)
        write_x25_cause(j, x25::CauseTable::kRestarting, e.cause.cause, e.cause.diagnostic);
    if (e.kind == K::kReset)
        write_x25_cause(j, x25::CauseTable::kResetting, e.cause.cause, e.cause.diagnostic);
    if (e.kind == K::kDiagnostic) {
        // Passes an empty cause, so that only the diagnostic from e.cause is handed on.
        write_x25_cause(j, x25::CauseTable::kClearing, {}, e.cause.diagnostic);
        j.key("explanation");
        j.hex(e.explanation.data(), e.explanation.size());
    }
}

}  // namespace report
