#include "report/names.h"

namespace report {

namespace {

constexpr const char* kFrameKinds[analysis::kFrameKinds] = {
    "I", "RR", "RNR", "REJ", "SABM", "SABME", "DISC", "DM", "UA", "FRMR", "other",
};

}  // namespace

const char* frame_kind_name(size_t kind) {
    return kind < analysis::kFrameKinds ? kFrameKinds[kind] : "other";
}

const char* link_event_name(analysis::LinkEventKind kind) {
    using K = analysis::LinkEventKind;
    switch (kind) {
        case K::kLinkUp:
            return "link_up";
        case K::kLinkDown:
            return "link_down";
        case K::kLinkReset:
            return "link_reset";
        case K::kDisconnectedMode:
            return "disconnected_mode";
        case K::kFrmr:
            return "frmr";
        case K::kModuloMismatch:
            return "modulo_mismatch";
        case K::kInvalidAddress:
            return "invalid_address";
        case K::kRetransmission:
            return "retransmission";
        case K::kSequenceError:
            return "sequence_error";
        case K::kInvalidNr:
            return "invalid_nr";
        case K::kRej:
            return "rej";
        case K::kBusy:
            return "busy";
        case K::kUnansweredPoll:
            return "unanswered_poll";
        case K::kWindowFull:
            return "window_full";
        case K::kTimeWentBack:
            return "time_went_back";
    }
    return "unknown";
}

const char* packet_event_name(analysis::PacketEventKind kind) {
    using K = analysis::PacketEventKind;
    switch (kind) {
        case K::kRestart:
            return "restart";
        case K::kDiagnostic:
            return "diagnostic";
        case K::kReset:
            return "reset";
        case K::kCollision:
            return "collision";
    }
    return "unknown";
}

const char* direction_name(analysis::Direction direction) {
    switch (direction) {
        case analysis::Direction::kOutgoing:
            return "outgoing";
        case analysis::Direction::kIncoming:
            return "incoming";
        case analysis::Direction::kUnknown:
            break;
    }
    return "unknown";
}

const char* ending_name(analysis::Ending ending) {
    switch (ending) {
        case analysis::Ending::kCleared:
            return "cleared";
        case analysis::Ending::kRestart:
            return "restart";
        case analysis::Ending::kSuperseded:
            return "superseded";
        case analysis::Ending::kOpen:
            break;
    }
    return "open";
}

std::optional<double> utilisation(const analysis::Report& report, unsigned side, uint64_t bps) {
    const double duration = report.trace.duration_s;
    if (duration <= 0 || bps == 0) return std::nullopt;
    return static_cast<double>(report.trace.octets[side]) * 8.0 /
           (duration * static_cast<double>(bps));
}

}  // namespace report
