/*
 * Turns enumeration values into fixed names and, for link and packet events, JSON names back into
 * values. A value is itself the index of its row, so the order of the rows is what ties a name to
 * its kind. Lookups by kind go through row(), which bounds the index, and the reverse ones scan
 * the same tables through find(), so both directions agree. The names are returned by reference to
 * constant tables and stay valid while the program runs.
 */
#include "analysis/vocabulary.h"

namespace vocab {

namespace {

using analysis::Ending;
using analysis::LinkEventKind;
using analysis::PacketEventKind;

// In the order of the enumerations.
constexpr Name kLinkEventNames[kLinkEvents] = {
    {"link_up", "link up"},
    {"link_down", "link down"},
    {"link_reset", "link reset"},
    {"disconnected_mode", "disconnected mode"},
    {"frmr", "FRMR"},
    {"modulo_mismatch", "modulo mismatch"},
    {"invalid_address", "invalid address"},
    {"retransmission", "retransmission"},
    {"recovered_frame", "recovered frame"},
    {"sequence_error", "sequence error"},
    {"invalid_nr", "invalid N(R)"},
    {"rej", "REJ"},
    {"busy", "busy"},
    {"unanswered_poll", "unanswered poll"},
    {"window_full", "window full"},
    {"time_went_back", "time went back"},
};

// A row too many fails to compile, but two rows swapped do not: each kind would then silently take
// the other's name, in both directions.
constexpr Name kPacketEventNames[kPacketEvents] = {
    {"restart", "restart"},
    {"diagnostic", "diagnostic"},
    {"reset", "reset"},
    {"collision", "call collision"},
    {"pvc_setup", "PVC set-up"},
    {"bad_xot_version", "bad XOT version"},
    {"bad_xot_length", "bad XOT length"},
    {"stream_gap", "TCP stream gap"},
    {"cut_short", "cut short"},
};

constexpr Name kEndingNames[kEndings] = {
    {"open", "open"},       {"cleared", "cleared"},
    {"restart", "restart"}, {"superseded", "superseded"},
    {"closed", "closed"},
};

// The last two columns differ where the name depends on the sender: a call is CALL REQUEST from
// the DTE and INCOMING CALL from the DCE. The unknown row must stay last, since row() falls back
// on it.
constexpr PacketName kPacketNames[x25::kPacketCount] = {
    {"data", "DATA", "DATA", "DATA"},
    {"rr", "RECEIVE READY", "RECEIVE READY", "RECEIVE READY"},
    {"rnr", "RECEIVE NOT READY", "RECEIVE NOT READY", "RECEIVE NOT READY"},
    {"rej", "REJECT", "REJECT", "REJECT"},
    {"call", "CALL", "CALL REQUEST", "INCOMING CALL"},
    {"call_confirmation", "CALL CONFIRMATION", "CALL ACCEPTED", "CALL CONNECTED"},
    {"clear", "CLEAR", "CLEAR REQUEST", "CLEAR INDICATION"},
    {"clear_confirmation", "CLEAR CONFIRMATION", "CLEAR CONFIRMATION", "CLEAR CONFIRMATION"},
    {"interrupt", "INTERRUPT", "INTERRUPT", "INTERRUPT"},
    {"interrupt_confirmation", "INTERRUPT CONFIRMATION", "INTERRUPT CONFIRMATION",
     "INTERRUPT CONFIRMATION"},
    {"reset", "RESET", "RESET REQUEST", "RESET INDICATION"},
    {"reset_confirmation", "RESET CONFIRMATION", "RESET CONFIRMATION", "RESET CONFIRMATION"},
    {"restart", "RESTART", "RESTART REQUEST", "RESTART INDICATION"},
    {"restart_confirmation", "RESTART CONFIRMATION", "RESTART CONFIRMATION",
     "RESTART CONFIRMATION"},
    {"diagnostic", "DIAGNOSTIC", "DIAGNOSTIC", "DIAGNOSTIC"},
    {"registration", "REGISTRATION", "REGISTRATION REQUEST", "REGISTRATION REQUEST"},
    {"registration_confirmation", "REGISTRATION CONFIRMATION", "REGISTRATION CONFIRMATION",
     "REGISTRATION CONFIRMATION"},
    {"unknown", "UNKNOWN", "UNKNOWN", "UNKNOWN"},
};

constexpr PerSide<Name> kSides{{{"dte", "DTE"}, {"dce", "DCE"}}};
// The slots match those of kSides: the side that is the DTE there is the initiator here.
constexpr PerSide<Name> kConnectionSides{{{"initiator", "initiator"}, {"responder", "responder"}}};

// An index past the end gives the last row instead of reading outside the table: with 5 rows,
// index 7 reads row 4.
template <typename T, size_t N>
const T& row(const T (&table)[N], size_t i) {
    return table[i < N ? i : N - 1];
}

// The match is exact, case included, and kind is written only on success, so a caller must test
// the result before using it.
template <typename Kind, size_t N>
bool find(const Name (&table)[N], std::string_view json, Kind& kind) {
    for (size_t i = 0; i < N; ++i) {
        if (json == table[i].json) {
            kind = static_cast<Kind>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

const Name& link_event(LinkEventKind kind) {
    return row(kLinkEventNames, static_cast<size_t>(kind));
}
const Name& packet_event(PacketEventKind kind) {
    return row(kPacketEventNames, static_cast<size_t>(kind));
}
const Name& ending(Ending ending) {
    return row(kEndingNames, static_cast<size_t>(ending));
}
const PacketName& packet(x25::Packet packet) {
    return row(kPacketNames, static_cast<size_t>(packet));
}
const Name& side(Side side) {
    return kSides[side];
}
const Name& connection_side(Side side) {
    return kConnectionSides[side];
}

// The JSON name "rej" gives the kind of value 11, its row counted from 0; the display name "REJ"
// is refused.
bool link_event_of(std::string_view json, LinkEventKind& kind) {
    return find(kLinkEventNames, json, kind);
}
bool packet_event_of(std::string_view json, PacketEventKind& kind) {
    return find(kPacketEventNames, json, kind);
}

}  // namespace vocab
