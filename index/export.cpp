#include "index/export.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "index/print.h"
#include "index/rows.h"
#include "toolkit/toolkit.h"

namespace lnkindex {

namespace {

namespace fs = std::filesystem;

// Columns that hold JSON text go out as JSON, not as strings holding it.
bool is_json_column(const std::string& name) {
    return name == "facilities" || name == "details";
}

// The rows of one table, each after its trace's date, in date order. The traces table leaves
// out its own date column in the files, since the folder names it and the engines take the
// folder's for a column of the same name.
std::string select_of(const std::string& table) {
    if (table == "traces") return "SELECT date, * FROM traces ORDER BY date, id";
    return "SELECT traces.date, " + table + ".* FROM " + table +
           " JOIN traces ON traces.id = " + table + ".trace_id ORDER BY traces.date, " + table +
           ".id";
}

int export_table(Database& db, const std::string& table, const fs::path& dir, Exported& done) {
    Statement s = db.prepare(select_of(table));
    std::vector<std::string> names;
    std::vector<Put> how;
    for (int c = 1; c < s.columns(); ++c) {
        names.push_back(s.name(c));
        const bool own_date = table == "traces" && names.back() == "date";
        how.push_back(own_date                       ? Put::kSkip
                      : is_json_column(names.back()) ? Put::kJson
                                                     : Put::kValue);
    }
    std::unique_ptr<toolkit::Output> out;
    std::string date;
    const toolkit::Input none;
    auto finish = [&]() { return out ? out->commit() : 0; };
    while (s.step()) {
        const std::string d = s.text(0);
        if (!out || d != date) {
            if (const int st = finish(); st != 0) return st;
            date = d;
            const fs::path folder = dir / table / ("date=" + date);
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) return toolkit::fail(folder.string(), ec.message(), toolkit::kExitIo);
            out = std::make_unique<toolkit::Output>();
            if (const int st =
                    out->open((folder / "part-0.jsonl").string(), none, toolkit::Output::binary);
                st != 0)
                return st;
            ++done.files;
        }
        std::string line = json_object(s, 1, names, how) + '\n';
        if (!out->write(line.data(), line.size())) return out->write_failed();
        ++done.rows;
    }
    ++done.tables;
    return finish();
}

}  // namespace

int export_all(Database& db, const std::string& dir, Exported& done) {
    std::vector<std::string> tables{"traces"};
    for (const ChildTable& t : child_tables())
        tables.push_back(t.name);
    for (const std::string& t : tables)
        if (const int st = export_table(db, t, dir, done); st != 0) return st;
    return 0;
}

}  // namespace lnkindex
