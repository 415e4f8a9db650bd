#include "report/call_facts.h"

namespace report {

CallFacts call_facts(const analysis::Call&) {
    return {};
}

std::string cause_name(CauseKind, unsigned) {
    return {};
}

std::string diagnostic_name(unsigned) {
    return {};
}

}  // namespace report
