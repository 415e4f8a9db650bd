// One X.25 packet as a JSON object: the header fields and everything the deep decoder gives,
// for lnk2json's "x25" member and lnkstat's JSON report. A field the packet has no octet for is
// left out, never written as 0; a name is left out when no table names the code.
//
//   "lcn", "type" (the type octet), "packet" (the kind's JSON name: "call", "data",
//   "clear_confirmation", ...; analysis/vocabulary.h), "name" (the side's full name: "CALL
//   REQUEST", "INCOMING CALL", "CLEAR CONFIRMATION", ...), "modulo" (8 or 128; left out for GFI
//   modulo bits 00 and 11, which set "unknown_format"), "d", "q" (data packets), "a" (call set-up
//   and clearing packets), "pr", "ps", "m",
//   "user_data": {"offset", "length", "hex"}         data packets: the data, where it is
//   "called", "calling"  {"length", "digits", "toa", "npi", "cut_short"}
//       (registration packets: "dce_address", "dte_address"; "a_format" when the A bit is set)
//   "facilities_length", "facilities": [{"offset", "code", "extensions" (the 0xFF octets that
//       extend the code), "class", "section", "name", "value", "octets", "from_called",
//       "from_calling", "cut_short"}], "facilities_cut_short"
//       (the NUI, a credential, gives its length in "value" and no "octets" unless
//       show_credentials)
//   "registration_length", "registration" (hex), "registration_cut_short"
//   "user_data": {"offset", "length", "hex"}   call, called and clear user data, interrupt user
//       data, the diagnostic packet's explanation
//   "protocol": {"id", "name", "use_class"}        call set-up packets with user data
//   "cause", "cause_name", "dte_originated", "cause_low_bits", "cause_low_name"
//   "diagnostic", "diagnostic_name"
//   "pvc_setup": {"version", "status", "status_name", "initiator_lcn", "responder_lcn",
//       "in_window", "out_window", "in_packet_size", "out_packet_size" (octets),
//       "initiator_name", "responder_name", "cut_short"}
//   "cut_short": true     some field runs past the packet
//
// Offsets count from the packet's first octet (the GFI).
#pragma once

#include "decode/octets.h"
#include "decode/side.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "json/json_writer.h"

struct X25JsonOptions {
    bool show_credentials = false;  // the NUI's octets
};

// Writes the object for a packet decoded already.
void write_x25_json(JsonWriter& w, Octets packet, const x25::X25& header, const x25::Detail& detail,
                    Side side, const X25JsonOptions& options = {});

// The members a cause and diagnostic have in a packet's object ("cause", "cause_name",
// "dte_originated", "cause_low_bits", "cause_low_name", "diagnostic", "diagnostic_name"),
// from the codes alone: the one shape of a cause wherever JSON shows one.
void write_x25_cause(JsonWriter& w, x25::CauseTable table, const Field<unsigned>& cause,
                     const Field<unsigned>& diagnostic);

// The members a call set-up packet's object has for its addresses, facilities, user data and
// protocol: the one shape of these wherever JSON shows them.
void write_call_setup(JsonWriter& w, Octets packet, const X25JsonOptions& options = {});

// Decodes the packet and writes its object.
void write_x25_json(JsonWriter& w, Octets packet, Side side, const X25JsonOptions& options = {});
