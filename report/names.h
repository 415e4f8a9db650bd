// The names both printers give the model's codes. The events' and endings' names are the
// vocabulary's (analysis/vocabulary.h): these give their JSON names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "analysis/model.h"

namespace report {

// "I", "RR", ... "FRMR", "other": the frames table's columns.
const char* frame_kind_name(size_t kind);
// "link_up", "sequence_error", ...
const char* link_event_name(analysis::LinkEventKind kind);
const char* packet_event_name(analysis::PacketEventKind kind);
// What a PVC set-up or an XOT fault event found, as text: "status 0x00 (...)", "version 3",
// "length 2", "412 octets missing", with the octets of the stream left unread; empty for the
// other kinds, whose details are their cause and diagnostic.
std::string xot_event_details(const analysis::PacketEvent& e);
// A connection end as "address:port", an IPv6 address in brackets.
std::string endpoint_text(const analysis::Endpoint& e);
// What a connection's row notes: "begun before the capture", "see packet events", both, or
// empty.
std::string connection_notes(const analysis::Connection& c);
const char* direction_name(analysis::Direction direction);  // "outgoing", "incoming", "unknown"
const char* ending_name(analysis::Ending ending);           // "cleared", "restart", "open", ...

// Line utilisation of one side: its frame octets as bits, over the duration at bps; nothing
// when the trace has no duration.
std::optional<double> utilisation(const analysis::Report& report, Side side, uint64_t bps);

}  // namespace report
