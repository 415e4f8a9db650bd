// The names of the model's things, in one home: every printer (the text and JSON reports, the
// HTML page, lnk2json, and the tools built on them) reads them from here, so that a thing has
// one name everywhere. Each row gives the JSON name (lower case, words joined by "_") and the
// words for people.
//
// Public names others build on, kept stable:
//   vocab::link_event(k), vocab::packet_event(k), vocab::ending(e), vocab::packet(p),
//   vocab::side(k) and vocab::Name::{json, words}; packet(p).dte and .dce, the name each side
//   gives the packet. The JSON names are those of lnkstat's JSON report and lnk2json.
#pragma once

#include <cstddef>
#include <string_view>

#include "analysis/model.h"
#include "decode/x25.h"

namespace vocab {

struct Name {
    const char* json;
    const char* words;
};

// A packet kind: its JSON name, its full name, and the name each side gives it ("CALL REQUEST"
// from the DTE, "INCOMING CALL" from the DCE); both are the full name when the sides agree.
struct PacketName {
    const char* json;
    const char* words;
    const char* dte;
    const char* dce;
    const char* from(Side s) const { return s == Side::kDte ? dte : dce; }
};

const Name& link_event(analysis::LinkEventKind kind);
const Name& packet_event(analysis::PacketEventKind kind);
const Name& ending(analysis::Ending ending);
const PacketName& packet(x25::Packet packet);
// The sides of a trace: {"dte", "DTE"}, {"dce", "DCE"}.
const Name& side(Side side);
// Of an X.25 over TCP capture: {"initiator", "initiator"}, {"responder", "responder"}.
const Name& connection_side(Side side);

// Every row of a table, for the tests and for printers that list them all.
constexpr size_t kLinkEvents = analysis::kLinkEventKinds;
constexpr size_t kPacketEvents = analysis::kPacketEventKinds;
constexpr size_t kEndings = analysis::kEndings;

// The kind whose JSON name is json; false when none has it.
bool link_event_of(std::string_view json, analysis::LinkEventKind& kind);
bool packet_event_of(std::string_view json, analysis::PacketEventKind& kind);

}  // namespace vocab
