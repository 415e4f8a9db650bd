/*
 * Turns the rows of a prepared statement into text for an emit callback. print_rows chooses the
 * form: CSV and JSON go out row by row as the statement steps, while the aligned table first
 * collects its rows, since a column's width depends on all its cells. Table and CSV cells share
 * one conversion and JSON has its own, but both write numbers the same way. json_object also
 * serves callers that want a single row as an object. A false from emit ends the work at once,
 * leaving the statement part way through its rows.
 */
#include "index/print.h"

#include <algorithm>
#include <cstdio>

#include "json/json_writer.h"
#include "toolkit/toolkit.h"

namespace lnkindex {

namespace {

std::string number_text(const Value& v) {
    if (v.kind == Value::kInteger) return std::to_string(v.integer);
    char text[32];
    // Fifteen significant digits let 0.1 print as 0.1 rather than with its binary tail, and %g
    // drops trailing zeros, so 2.0 becomes 2.
    std::snprintf(text, sizeof text, "%.15g", v.real);
    return text;
}

std::string plain(const Value& v) {
    switch (v.kind) {
        case Value::kNull:
            return "";
        case Value::kText:
            return v.text;
        default:
            return number_text(v);
    }
}

std::string csv_cell(const Value& v) {
    std::string t = plain(v);
    // Only a cell with a comma, quote or line break is quoted, its inner quotes doubled: a"b
    // becomes "a""b". A null and an empty text both come out as nothing, so CSV does not tell them
    // apart.
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (const char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

void json_value(std::string& out, const Value& v) {
    switch (v.kind) {
        case Value::kNull:
            out += "null";
            break;
        case Value::kInteger:
            out += number_text(v);
            break;
        case Value::kReal: {
            // A whole number keeps a decimal point, so that a reader keeps it a real.
            const std::string t = number_text(v);
            out += t;
            // 2 becomes 2.0, while 1.5 and 1e+20 stay as they are. The n in the set catches nan
            // and inf, which must not get a suffix.
            if (t.find_first_of(".eEn") == std::string::npos) out += ".0";
            break;
        }
        case Value::kText:
            out += '"';
            JsonWriter::escape(out, v.text);
            out += '"';
            break;
    }
}

// Characters on a terminal: UTF-8 sequences count as one.
size_t width(std::string_view s) {
    size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Row 0 of cells holds the headings, so they take part in the widths and alignment like data. One
// number anywhere in a column aligns the whole column right, heading included.
bool table(Statement& s, const Emit& emit) {
    const int n = s.columns();
    std::vector<std::vector<std::string>> cells(1);
    std::vector<bool> right(static_cast<size_t>(n), false);
    for (int c = 0; c < n; ++c)
        cells[0].push_back(toolkit::escape(s.name(c)));
    while (s.step()) {
        std::vector<std::string> row;
        for (int c = 0; c < n; ++c) {
            const Value v = s.value(c);
            if (v.kind == Value::kInteger || v.kind == Value::kReal) right[c] = true;
            row.push_back(toolkit::escape(plain(v)));
        }
        cells.push_back(std::move(row));
    }
    std::vector<size_t> widths(static_cast<size_t>(n), 0);
    for (const auto& row : cells)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], width(row[c]));
    std::string out;
    for (size_t r = 0; r < cells.size(); ++r) {
        out.clear();
        for (size_t c = 0; c < cells[r].size(); ++c) {
            const std::string& t = cells[r][c];
            // The padding counts characters, not bytes, and cannot go below zero, because widths
            // holds the maximum over these same cells.
            const std::string pad(widths[c] - width(t), ' ');
            if (c > 0) out += "  ";
            const bool last = c + 1 == cells[r].size();
            out += right[c] ? pad + t : (last ? t : t + pad);
        }
        // An empty last cell leaves no blanks at the end of the line.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out += '\n';
        if (!emit(out)) return false;
    }
    return true;
}

}  // namespace

std::string json_object(const Statement& s, int from, const std::vector<std::string>& names,
                        const std::vector<Put>& how) {
    std::string out = "{";
    bool first = true;
    for (int c = from; c < s.columns(); ++c) {
        // names and how start at column from, so both need at least columns() - from entries. With
        // from = 1, column 3 uses entry 2.
        const size_t k = static_cast<size_t>(c - from);
        if (how[k] == Put::kSkip) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        JsonWriter::escape(out, names[k]);
        out += "\":";
        const Value v = s.value(c);
        // The stored text goes in unescaped and must itself be valid JSON, or the whole object is
        // broken. A null in such a column takes the other branch and is written as null.
        if (how[k] == Put::kJson && v.kind == Value::kText) {
            out += v.text;
        } else {
            json_value(out, v);
        }
    }
    return out + "}";
}

bool print_rows(Statement& s, Format format, const Emit& emit) {
    if (format == Format::kTable) return table(s, emit);
    std::vector<std::string> names;
    for (int c = 0; c < s.columns(); ++c)
        names.push_back(s.name(c));
    if (format == Format::kCsv) {
        std::string line;
        for (size_t c = 0; c < names.size(); ++c)
            line += (c > 0 ? "," : "") + csv_cell(Value::of(names[c]));
        if (!emit(line + "\n")) return false;
        while (s.step()) {
            line.clear();
            for (int c = 0; c < s.columns(); ++c)
                line += (c > 0 ? "," : "") + csv_cell(s.value(c));
            if (!emit(line + "\n")) return false;
        }
        return true;
    }
    const std::vector<Put> how(names.size(), Put::kValue);
    bool first = true;
    if (!emit("[")) return false;
    while (s.step()) {
        // The separator goes before each row, so the last one has no trailing comma.
        if (!emit((first ? "\n" : ",\n") + json_object(s, 0, names, how))) return false;
        first = false;
    }
    // A result without rows closes on the same line and reads [].
    return emit(first ? "]\n" : "\n]\n");
}

}  // namespace lnkindex
