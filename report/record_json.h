// One record as a JSON object, for lnk2json's JSON Lines: the record, its LAPB fields, the flags
// the analysis set on it and, when it carries one, its X.25 packet as the deep decoder gives it.
#pragma once

#include <cstddef>

#include "analysis/link.h"
#include "json/json_writer.h"

namespace report {

// The version of the shape of lnkstat's JSON report and of lnk2json's lines, in both as
// "schema". Schema 2: one shape for each thing in both (man/lnk2json.1, man/lnkstat.1).
constexpr unsigned kSchema = 2;

// An FRMR's information field as "frmr", the same object in a record and in a report's link
// event: the fields it has octets for, and "cut_short" when it ends before its last one.
void write_frmr_json(JsonWriter& w, const lapb::Frmr& f);

// in is the record as read, length its length field, result what the analysis made of it.
void write_record_json(JsonWriter& w, const analysis::Input& in, size_t length,
                       const analysis::RecordResult& result);

}  // namespace report
