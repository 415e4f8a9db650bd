// The pieces the report is put together from, shared by its source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/model.h"
#include "page/page.h"
#include "page/timeline.h"
#include "report/call_facts.h"

namespace page {

// How a call ended, as its bar's colour says.
enum class Outcome { kNormal, kNetwork, kRestart, kOpen, kOther, kClosed };
constexpr size_t kOutcomes = 6;
Outcome outcome_of(const analysis::Call& call);
const char* outcome_class(Outcome outcome);  // the CSS class: "o-normal", ...
const char* outcome_text(Outcome outcome);   // the legend's words

// The columns of the calls table, and one call's cells as text (not yet escaped).
struct Column {
    const char* head;
    bool numeric;
};
const std::vector<Column>& call_columns(const analysis::Report& report);
std::vector<std::string> call_cells(const analysis::Report& report, const analysis::Call& call,
                                    const report::CallFacts& facts);
// A cell's sort key where it is not its text (times and durations sort by seconds).
std::vector<std::string> call_keys(const analysis::Report& report, const analysis::Call& call);

std::string duration_text(double seconds);
// "DTE" and "DCE"; a capture's "Initiator" and "Responder".
std::string side_name(const analysis::Report& report, Side side);
// What a When's number counts: a trace's records, a capture's frames.
const char* record_word(const analysis::Report& report);

// A cause or diagnostic as code and name: "0x09 out of order", "48 timer expired".
std::string cause_text(const analysis::Cause& cause, report::CauseKind kind);
std::string diagnostic_text(const analysis::Cause& cause);

// The event kinds in the page's words ("FRMR", "invalid N(R)", "sequence error"), and a link
// event's details ("N(S) 0, expected 7").
std::string link_event_name(analysis::LinkEventKind kind);
std::string packet_event_name(analysis::PacketEventKind kind);
std::string link_event_details(const analysis::LinkEvent& e);

// A duration in words: "5.6 s", "10 min 25 s", "3 h 12 min", "2 d 20 h".
std::string duration_words(double seconds);

// The model as the page's script reads it: JSON, deflated, in base64.
std::string page_data(const analysis::Report& report);

// Sections of the page.
void write_health(std::string& out, const analysis::Report& report, const PageOptions& options);
void write_timeline(std::string& out, const analysis::Report& report, const PageOptions& options);
void write_ladder(std::string& out, const analysis::Report& report, const analysis::Call& call);

extern const char* const kStyle;
extern const char* const kScript;

// Appends `<tag class="cls">escaped text</tag>`.
void element(std::string& out, std::string_view tag, std::string_view cls, std::string_view text);

}  // namespace page
