/*
 * Words the warning for sides taken by default, with the hold's size read from kSideHold.
 */
#include "analysis/sides.h"

namespace analysis {

std::string hold_warning(bool dte_received) {
    return "no record of the first " + std::to_string(kSideHold) +
           " decides the sides, and the trace cannot be read ahead: " +
           (dte_received ? "Rcv" : "Snd") + " taken as the DTE";
}

}  // namespace analysis
