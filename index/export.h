// The database as JSON Lines, one folder per table and date (DIR/calls/date=2025-03-03/
// part-0.jsonl), a layout that engines for data past one machine read as partitions.
#pragma once

#include <cstdint>
#include <string>

#include "index/db.h"

namespace lnkindex {

struct Exported {
    uint64_t tables = 0, files = 0, rows = 0;
};

// Writes every table of the index under dir; each file is put in place whole. 0, or the exit
// status after a message.
int export_all(Database& db, const std::string& dir, Exported& done);

}  // namespace lnkindex
