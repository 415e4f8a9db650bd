// The two ends of an X.25 line. Which end sent a record is worked out from the trace (the LAPB
// addresses of the link set-up) or given by the user; the decoders take it as data.
#pragma once

enum class Side { kDte, kDce };

constexpr Side other_side(Side s) {
    return s == Side::kDte ? Side::kDce : Side::kDte;
}

// "dte" or "dce".
constexpr const char* side_label(Side s) {
    return s == Side::kDte ? "dte" : "dce";
}
