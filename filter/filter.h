// The filter language that lnkview, lnk2json --filter and lnkedit --filter share: expressions
// over a record's decoded fields and the analysis's result, by lnk2json's dotted names.
//
//   expr     := or
//   or       := and { ("||" | "or") and }
//   and      := unary { ("&&" | "and") unary }
//   unary    := ("!" | "not") unary | "(" expr ")" | field [ compare value ]
//   compare  := "==" | "!=" | "<" | "<=" | ">" | ">=" | "contains"
//   value    := number (decimal or 0x hex) | "string" | HH:MM:SS[.T] | dte | dce | snd | rcv
//
// A bare field holds when the record has it and it is not false. A comparison with a field the
// record does not have is false, whatever the operator. Fields are rows of one table (fields.cpp):
// a new field is one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "analysis/link.h"
#include "decode/octets.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "trace/record.h"

namespace filter {

using analysis::input_of;

static_assert(std::is_trivially_destructible_v<x25::X25> &&
              std::is_trivially_destructible_v<x25::Detail>);

// One record as a filter reads it: the record as read, its length field and what the analysis
// made of it. The packet's header and detail are decoded the first time a field asks for them.
class Record {
   public:
    Record(const analysis::Input& in, size_t length, const analysis::RecordResult& result)
        : in_(in), length_(length), r_(result) {}

    const analysis::Input& input() const { return in_; }
    size_t length() const { return length_; }
    const analysis::RecordResult& result() const { return r_; }
    bool has_packet() const { return link_ ? r_.frame.carries_packet() : r_.packet.size > 0; }
    // A packet that came without a link level (X.25 over TCP) on a connection numbered from 1:
    // no LAPB fields, no direction and no modulo of its own.
    void without_link(uint64_t connection) {
        link_ = false;
        connection_ = connection;
    }
    bool has_link() const { return link_; }
    uint64_t connection() const { return connection_; }
    const x25::X25& header() const;
    const x25::Detail& detail() const;
    // Room for a field's text that the record does not hold as text (address digits).
    std::string& scratch() const { return scratch_; }

   private:
    const analysis::Input& in_;
    size_t length_;
    const analysis::RecordResult& r_;
    bool link_ = true;
    uint64_t connection_ = 0;
    // Left unmade (union members) until a field asks, and then decoded in place: most records
    // are never asked, and a Detail is some 500 octets that a copy would move again.
    mutable bool decoded_header_ = false, decoded_detail_ = false;
    union {
        mutable x25::X25 header_;
    };
    union {
        mutable x25::Detail detail_;
    };
    mutable std::string scratch_;
};

// What a field holds, as the filter compares it.
enum class Type {
    kBool,
    kNumber,
    kCode,  // a number with a name: compared with numbers, or with the name as text
    kText,
    kOctets,
    kTime,  // time of day, compared in tenths of a second
    kSide,  // dte or dce
    kDir,   // snd or rcv
};

// A field's value in one record. Numbers, codes, bools (0 or 1), times (tenths of the day),
// sides (0 DTE) and directions (0 Snd) are in number; text and a code's name in text.
struct Value {
    bool present = false;
    double number = 0;
    std::string_view text;
    Octets octets;
};

// What a field needs beyond the record's own octets.
enum class Needs { kFrame, kAnalysis };

struct FieldDef {
    const char* name;
    Type type;
    Needs needs;
    Value (*get)(const Record&);
    const char* help;  // what it holds, for lnkfilter(7) and lnkview's help
    // An event of the analysis: its bit in RecordResult::link_events or packet_events.
    uint32_t link_event = 0, packet_event = 0;
};

// A field named "x25." something is absent from a record that carries no packet.
bool of_packet(const FieldDef& field);

// Every field, in the order lnkfilter(7) lists them.
const std::vector<FieldDef>& fields();
const FieldDef* find_field(std::string_view name);
// The field name nearest to name, or empty when none is near.
std::string nearest_field(std::string_view name);

struct Error {
    size_t position = 0;  // octet of the expression the error points at
    std::string reason;
};

// The expression with a caret under position, two lines each ending in LF, each indented by two
// spaces; control octets of the expression are shown as '.', so the caret stays in its column.
std::string caret(std::string_view expression, size_t position);

class Filter {
   public:
    // An empty expression (or one of spaces) keeps every record; nullptr with error for a fault.
    static std::unique_ptr<Filter> compile(std::string_view expression, Error& error);
    ~Filter();

    bool matches(const Record& r) const;
    // True when a field reads the analysis's flags: without it a caller may skip the analysis.
    bool needs_analysis() const { return needs_analysis_; }
    bool keeps_all() const { return nodes_.empty(); }
    // True when the expression names the field.
    bool reads(std::string_view field) const;

    enum class Op { kAnd, kOr, kNot, kTruth, kEq, kNe, kLt, kLe, kGt, kGe, kContains };
    struct Node {
        Op op = Op::kTruth;
        size_t a = 0, b = 0;  // the operands of kAnd and kOr, the operand of kNot
        const FieldDef* field = nullptr;
        double number = 0;  // the value compared with, as the field's number
        std::string text;   // or as text: a string, or the octets of one
        bool as_text = false;
        bool of_packet = false;  // the field is a packet's: false at once without one
    };

   private:
    Filter() = default;
    bool eval(size_t node, const Record& r) const;

    std::vector<Node> nodes_;  // the tree, root last
    bool needs_analysis_ = false;
    friend class Parser;
};

}  // namespace filter
