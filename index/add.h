// lnkindex add: the files of an archive, analysed by a pool of workers, each file's rows put
// in by one writer within one transaction, in the order of the files, so that the trace ids
// come out the same for any number of workers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/health.h"
#include "analysis/model.h"
#include "index/db.h"

namespace lnkindex {

struct AddOptions {
    unsigned jobs = 1;
    std::optional<int64_t> date_days;  // --date
    std::vector<uint16_t> xot_ports;
    analysis::Thresholds thresholds;  // --threshold: of the findings
    analysis::Options analysis = [] {
        analysis::Options o;
        o.timeline = false;  // the octets over time and the ladders only the page draws
        return o;
    }();
};

struct AddFigures {
    uint64_t files = 0;  // found
    uint64_t done = 0;   // of them, dealt with
    uint64_t added = 0, replaced = 0, unchanged = 0, refused = 0, unreadable = 0;
    uint64_t octets = 0;        // of the files dealt with
    uint64_t octets_added = 0;  // of those analysed
    uint64_t calls = 0, events = 0;
    double writing_s = 0;  // the writer's time in the database
};

// The regular files under the paths (folders read recursively, in name order), as absolute
// paths, each once, leaving out the database's own files. False after a message when a path
// cannot be read; the rest are still listed.
bool list_files(const std::vector<std::string>& paths, const std::string& database,
                std::vector<std::string>& files);

// Indexes the files. progress(figures) is called now and then from this thread; messages go
// to warn(path, reason). Throws Error when the database fails.
void add_files(Database& db, const std::vector<std::string>& files, const AddOptions& options,
               AddFigures& figures, const std::function<void(const AddFigures&)>& progress,
               const std::function<void(const std::string&, const std::string&)>& warn);

// lnkindex forget: the rows of the traces at the paths, and of every trace under a path that
// names a folder, removed within one transaction, for files gone from the archive. The paths
// are taken as add takes them (made absolute) and need not exist. Those that match no trace
// are listed in `unknown`. Throws Error when the database fails.
struct Forgotten {
    uint64_t traces = 0, calls = 0, events = 0;
};
Forgotten forget(Database& db, const std::vector<std::string>& paths,
                 std::vector<std::string>& unknown);

}  // namespace lnkindex
