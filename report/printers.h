// The printers of the analysis model: each turns one analysis::Report into a whole document,
// handed on in blocks as it is printed or returned as one string.
// They only format; every figure comes from the model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/health.h"
#include "analysis/model.h"

namespace report {

struct Settings {
    std::string file;             // the trace's name as the user gave it; "-" for standard input
    std::optional<uint64_t> bps;  // the line speed, for the utilisation of each side
    unsigned window = 7;          // K, for the heading of "window full"
    analysis::Thresholds thresholds;  // of the findings (--threshold)
};

// Where a report goes as it is printed, a block at a time, so that a long one is never held
// whole: false when the block could not be taken, and the rest of the report is dropped.
using Write = std::function<bool(std::string_view block)>;

// The text report: sections of aligned columns, LF line ends, readable at 100 columns.
// False when write failed.
bool text(const analysis::Report& report, const Settings& settings, const Write& write);
std::string text(const analysis::Report& report, const Settings& settings);

// The JSON report: one object, ending in a line feed. False when write failed.
bool json(const analysis::Report& report, const Settings& settings, const Write& write);
std::string json(const analysis::Report& report, const Settings& settings);

// The text a printer has yet to hand on. spill() passes it on once it has grown to a block,
// so a printer calls it between two rows; flush() passes on the rest.
class Blocks {
   public:
    explicit Blocks(const Write& write) : write_(write) { text_.reserve(kBlock + kBlock / 4); }

    std::string& text() { return text_; }
    // Text has gone out, or is waiting to.
    bool started() const { return written_ || !text_.empty(); }
    bool failed() const { return failed_; }

    void spill() {
        if (text_.size() >= kBlock) flush();
    }
    bool flush();

   private:
    static constexpr size_t kBlock = 64 * 1024;
    const Write& write_;
    std::string text_;
    bool written_ = false, failed_ = false;
};

}  // namespace report
