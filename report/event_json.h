// The members of an event's JSON object after where, whose and what (and, for a packet event,
// its connection, channel and call): the one shape of an event's details, for lnkstat's JSON
// report and for the details that lnkindex keeps of each event.
#pragma once

#include "analysis/model.h"
#include "json/json_writer.h"

namespace report {

void write_link_event_details(JsonWriter& j, const analysis::LinkEvent& e);
void write_packet_event_details(JsonWriter& j, const analysis::PacketEvent& e);

}  // namespace report
