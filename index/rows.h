// The rows of one file, taken from the analysis model in one place: the columns of each table
// and how each is read from the model are listed together, so the schema's insert statements,
// the rows and their order cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/health.h"
#include "analysis/model.h"
#include "index/dates.h"
#include "index/db.h"
#include "index/source.h"

namespace lnkindex {

// When the file's first record happened, and where its date came from.
struct Dating {
    int64_t date_days = 0;  // the date of the first record
    DateSource source = DateSource::kMtime;
    int64_t origin_us = 0;  // UTC instant of the first record: When::seconds count from it
};

// The date of an analysed file: a capture dates itself; a trace takes the option, a date in
// its name or its folder's, or its modification time, in that order.
Dating date_file(const Analysed& a, const std::string& path, const Fingerprint& f,
                 const std::optional<int64_t>& option_days);

struct Rows {
    std::vector<Value> trace;  // the traces row, in the order of trace_columns()
    // The rows of each child table, in the order of child_tables(), trace_id left out.
    std::vector<std::vector<std::vector<Value>>> children;
    uint64_t octets = 0;  // of the file, for the progress and summary
};

// The traces table's columns after its id, and the child tables with their columns after
// their id and trace_id, as the rows give them.
const std::vector<std::string>& trace_columns();
struct ChildTable {
    std::string name;
    std::vector<std::string> columns;
};
const std::vector<ChildTable>& child_tables();

// The findings' thresholds as the traces table keeps them: every one as --threshold takes it,
// NAME=VALUE, separated by commas.
std::string thresholds_text(const analysis::Thresholds& t);

// The rows of an analysed trace or capture, its findings past the thresholds given.
Rows extract(const Analysed& a, const std::string& path, const Fingerprint& f, const Dating& dating,
             int64_t indexed_us, const analysis::Thresholds& thresholds = {});

}  // namespace lnkindex
