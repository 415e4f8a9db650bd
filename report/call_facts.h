// What a call's set-up packet says, in the words of the deep decoder: the addresses, the
// facilities, the user data and its protocol; and the names of causes and diagnostics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/model.h"
#include "decode/octets.h"
#include "decode/x25_detail.h"

namespace report {

struct AddressFact {
    std::string digits;
    Field<unsigned> toa, npi;  // the A-bit format's type of address and numbering plan
    bool cut_short = false;
};

struct FacilityFact {
    unsigned code = 0;
    std::string name;   // empty for a code no table names
    std::string value;  // in words, or the octets for an unknown code
};

struct CallFacts {
    std::optional<AddressFact> called, calling;
    std::vector<FacilityFact> facilities;
    bool facilities_cut_short = false;
    std::optional<std::string> user_data;  // hexadecimal
    std::optional<unsigned> protocol_id;
    std::optional<std::string> protocol;  // its name, when the tables have one
};

// From the call's set-up packet; empty when the call was not seen to start.
CallFacts call_facts(const analysis::Call& call);
// The octets of a CALL REQUEST or INCOMING CALL after its address block: its facility field
// and user data, all of call_facts() but the addresses comes from them alone. Empty when the
// set-up is no such packet or its address block is missing or cut short.
Octets setup_tail(const analysis::Call& call);
// The set-up packet's address block alone, for a row that shows nothing else; it points into
// the report's copy of the packet. Absent when the call was not seen to start.
x25::Addresses setup_addresses(const analysis::Call& call);
// The same of a set-up packet's octets (empty: absent); it points into them.
x25::Addresses setup_addresses(Octets setup);

enum class CauseKind { kClearing, kResetting, kRestarting };

// "network congestion"; for a cause with bit 8 set "DTE originated", and the low bits' own
// meaning after it when they have one; empty when no table names the code.
std::string cause_name(CauseKind kind, unsigned cause);
// The diagnostic's name (X.25 Annex E), or empty when unknown.
std::string diagnostic_name(unsigned diagnostic);

}  // namespace report
