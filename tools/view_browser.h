// lnkview's browser: the list, the detail of a record, the filter, the calls and following, in
// the terminal through ncurses.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/model.h"
#include "toolkit/toolkit.h"

namespace view {

struct BrowserSettings {
    std::string trace;       // its name, for the status line
    std::string expression;  // the filter to start with, already checked
    uint64_t record = 1;
    bool follow = false;
    analysis::Options analysis;
};

// Browses the trace opened as in; the exit status.
int browse(const BrowserSettings& s, toolkit::Input& in);

// Browses an XOT capture, read whole.
class CaptureRecords;
int browse(const BrowserSettings& s, const CaptureRecords& capture);

}  // namespace view
