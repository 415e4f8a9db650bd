// Query results and exports as text: an aligned table for people, CSV, JSON, and the JSON Lines
// of an export, each a row at a time through one writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.h"

namespace lnkindex {

enum class Format { kTable, kCsv, kJson };

using Emit = std::function<bool(std::string_view)>;

// Runs the statement and writes its rows in the format. False when emit failed.
bool print_rows(Statement& s, Format format, const Emit& emit);

// How a column goes into a row's JSON object: as its value, as the JSON text it holds, or not.
enum class Put : char { kValue, kJson, kSkip };

// One row as a JSON object of its columns from `from` on, names[k] and how[k] for column
// from + k.
std::string json_object(const Statement& s, int from, const std::vector<std::string>& names,
                        const std::vector<Put>& how);

}  // namespace lnkindex
