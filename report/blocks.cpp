/*
 * Hands gathered text to write_ until a write fails, then only discards it.
 */
#include "report/printers.h"

namespace report {

bool Blocks::flush() {
    if (!failed_ && !text_.empty()) {
        failed_ = !write_(text_);
        written_ = true;
    }
    text_.clear();
    return !failed_;
}

}  // namespace report
