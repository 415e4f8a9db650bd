// Fuzz target: any octets as a file of an archive through lnkindex's analysis and row
// extraction, in process, and as a file name through its dates. Beyond what the sanitizers
// catch, every row must have its table's columns, the JSON a column holds must be valid, every
// instant well formed, and a date found in a name must read back as itself.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "index/add.h"
#include "index/dates.h"
#include "index/rows.h"
#include "index/source.h"
#include "json_check.h"

namespace {

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz_index: %s\n", what.c_str());
    std::abort();
}

void check_value(const std::string& column, const lnkindex::Value& v) {
    if (v.kind != lnkindex::Value::kText) return;
    const std::string& t = v.text;
    if (column == "details" || column == "facilities") {
        const std::string f = json_check::Checker(t).fault();
        if (!f.empty()) fault(column + ": invalid JSON: " + f + ": " + t);
    }
    if ((column.size() >= 3 && column.compare(column.size() - 3, 3, "_ts") == 0) ||
        column == "ts") {
        if (t.size() != 24 || t[10] != 'T' || t[23] != 'Z') fault(column + ": " + t);
    }
}

void check_rows(const lnkindex::Rows& rows, const lnkindex::Analysed& a) {
    if (rows.trace.size() != lnkindex::trace_columns().size()) fault("a short traces row");
    for (size_t c = 0; c < rows.trace.size(); ++c)
        check_value(lnkindex::trace_columns()[c], rows.trace[c]);
    const auto& tables = lnkindex::child_tables();
    const size_t expected[] = {a.report.calls.size(), a.report.link_events.size(),
                               a.report.packet_events.size()};
    for (size_t k = 0; k < tables.size(); ++k) {
        if (k < std::size(expected) && rows.children[k].size() != expected[k])
            fault(tables[k].name + ": rows miscounted");
        for (const auto& row : rows.children[k]) {
            if (row.size() != tables[k].columns.size()) fault(tables[k].name + ": a short row");
            for (size_t c = 0; c < row.size(); ++c)
                check_value(tables[k].columns[c], row[c]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), std::min<size_t>(size, 40));
    if (const std::optional<int64_t> d = lnkindex::date_in_name(name)) {
        const std::string text = lnkindex::date_text(*d);
        if (lnkindex::parse_date(text) != d) fault("a date that does not read back: " + text);
    }

    static const int fd = ::memfd_create("fuzz_index", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        fault("cannot write the input");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const lnkindex::Analysed a =
        lnkindex::analyse_file(path, lnkindex::AddOptions{}.analysis, {1998});
    if (a.kind != lnkindex::Analysed::kTrace && a.kind != lnkindex::Analysed::kCapture) return 0;
    lnkindex::Fingerprint f;
    if (!lnkindex::fingerprint(path, f)) fault("no fingerprint");
    if (f.size != size) fault("the fingerprint's size");
    const lnkindex::Dating dating = lnkindex::date_file(a, "line-" + name, f, std::nullopt);
    check_rows(lnkindex::extract(a, path, f, dating, 0), a);
    return 0;
}
