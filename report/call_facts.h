// What a call's set-up and clear packets say, in the words of the deep decoder: the addresses,
// the facilities, the user data and its protocol, and the names of causes and diagnostics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/model.h"

namespace report {

struct FacilityFact {
    unsigned code = 0;
    std::string name;   // empty for a code no table names
    std::string value;  // in words, or the octets for an unknown code
};

struct CallFacts {
    std::optional<std::string> called, calling;
    std::vector<FacilityFact> facilities;
    bool facilities_cut_short = false;
    std::optional<std::string> user_data;  // hexadecimal
    std::optional<std::string> protocol;
};

CallFacts call_facts(const analysis::Call& call);

enum class CauseKind { kClearing, kResetting, kRestarting };

// "network congestion", "DTE originated (low bits 0x05: ...)", or empty when unknown.
std::string cause_name(CauseKind kind, unsigned cause);
// The diagnostic's name (X.25 Annex E), or empty when unknown.
std::string diagnostic_name(unsigned diagnostic);

}  // namespace report
