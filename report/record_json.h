// One record as a JSON object, for lnk2json's JSON Lines: the record, its LAPB fields, the flags
// the analysis set on it and, when it carries one, its X.25 packet as the deep decoder gives it.
#pragma once

#include <cstddef>

#include "analysis/link.h"
#include "json/json_writer.h"

namespace report {

// in is the record as read, length its length field, result what the analysis made of it.
void write_record_json(JsonWriter& w, const analysis::Input& in, size_t length,
                       const analysis::RecordResult& result);

}  // namespace report
