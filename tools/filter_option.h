// The --filter option of the tools: the expression compiled once, or its fault told with a
// caret under the place and the usage status.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "filter/filter.h"
#include "toolkit/toolkit.h"

namespace filteropt {

inline constexpr char kHelp[] =
    R"(      --filter=EXPR      only the records that EXPR keeps (see lnkfilter(7)),
                         such as 'x25.lcn == 1 && x25.name contains "CLEAR"'
)";

// -1 with the filter compiled, or the usage status after the message.
inline int compile(const std::string& expression, std::unique_ptr<filter::Filter>& f,
                   const char* option = "--filter") {
    filter::Error e;
    f = filter::Filter::compile(expression, e);
    if (f) return -1;
    toolkit::message(option, e.reason);
    std::fputs(filter::caret(expression, e.position).c_str(), stderr);
    return toolkit::kExitUsage;
}

}  // namespace filteropt
