/*
 * Turns the model's codes and figures into the short texts and ratios that reports show. Event and
 * ending names are looked up in the vocabulary's tables, frame kinds and directions in the tables
 * here, and the rest is put together from the fields of one event, endpoint or connection. The
 * functions hold no state between calls, so their order does not matter.
 */
#include "report/names.h"

#include <cstdio>

#include "analysis/vocabulary.h"
#include "decode/x25_names.h"
#include "trace/names.h"

namespace report {

namespace {

// An entry's place is the index by which the model's frame counts are read, so moving one would
// put figures under the wrong heading.
constexpr const char* kFrameKinds[analysis::kFrameKinds] = {
    "I", "RR", "RNR", "REJ", "SABM", "SABME", "DISC", "DM", "UA", "FRMR", "other",
};

}  // namespace

const char* frame_kind_name(size_t kind) {
    return kind < analysis::kFrameKinds ? kFrameKinds[kind] : "other";
}

const char* link_event_name(analysis::LinkEventKind kind) {
    return vocab::link_event(kind).json;
}

const char* packet_event_name(analysis::PacketEventKind kind) {
    return vocab::packet_event(kind).json;
}

std::string xot_event_details(const analysis::PacketEvent& e) {
    using K = analysis::PacketEventKind;
    std::string what;
    switch (e.kind) {
        case K::kPvcSetup: {
            if (!e.status.present) return "status cut short";
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", e.status.value);
            const char* name = x25::pvc_status_name(e.status.value);
            return std::string("status ") + code +
                   (name != nullptr ? std::string(" (") + name + ")" : "");
        }
        case K::kBadXotVersion:
            what = "version " + std::to_string(e.value);
            break;
        case K::kBadXotLength:
            what = "length " + std::to_string(e.value);
            break;
        case K::kStreamGap:
        case K::kXotCutShort:
            what = std::to_string(e.value) + " octets missing";
            break;
        default:
            return "";
    }
    return what + "; " + std::to_string(e.dropped) + " octets of the stream not read";
}

constexpr auto kDirectionNames =
    names::table<analysis::Direction>({"outgoing", "incoming", "unknown"});

const char* direction_name(analysis::Direction direction) {
    return kDirectionNames[direction];
}

const char* ending_name(analysis::Ending ending) {
    return vocab::ending(ending).json;
}

std::optional<double> utilisation(const analysis::Report& report, Side side, uint64_t bps) {
    const double duration = report.trace.duration_s;
    // Either value at zero would make the divisor below zero.
    if (duration <= 0 || bps == 0) return std::nullopt;
    // For 64,000 octets in 80 s at 9600 bit/s this is 512,000 / 768,000, about 0.667.
    return static_cast<double>(report.trace.octets[side]) * 8.0 /
           (duration * static_cast<double>(bps));
}

std::string endpoint_text(const analysis::Endpoint& e) {
    // IPv6 text has colons and dotted IPv4 has none; without brackets the port would run into the
    // address.
    const bool v6 = e.address.find(':') != std::string::npos;
    return (v6 ? "[" + e.address + "]" : e.address) + ":" + std::to_string(e.port);
}

std::string connection_notes(const analysis::Connection& c) {
    std::string notes = c.handshake ? "" : "begun before the capture";
    if (c.faulty) notes += std::string(notes.empty() ? "" : "; ") + "see packet events";
    return notes;
}

}  // namespace report
