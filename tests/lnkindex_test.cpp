// lnkindex as a user runs it, on an archive of small traces written as text: its rows against
// lnkstat's JSON report of each trace, the manual page's example queries, runs again on files
// unchanged, grown and replaced, runs killed part way, foreign files, the export read back, the
// schema's version, and the dates.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/tracegen.h"
#include "bench/xotcap.h"
#include "index/dates.h"
#include "index/db.h"
#include "index/schema.h"
#include "json_flat.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using lnkindex::Database;

const fs::path kFixtures = fs::path(TEST_DATA_DIR) / "index";

Outcome lnkindex_run(const fs::path& dir, const std::vector<std::string>& args) {
    return run_in(dir, LNKINDEX_BIN, args);
}

// The text of a JSON string as JsonFlat keeps it, quotes and escapes included: enough for
// the JSON text that the index keeps in a column.
std::string unquote(const std::string& s) {
    std::string text;
    for (size_t k = 1; k + 1 < s.size(); ++k) {
        if (s[k] == '\\') ++k;
        text += s[k];
    }
    return text;
}

// Two JSON values alike: the same text, the same number however many decimals it shows, or
// SQLite's 1 and 0 for true and false.
bool same(const std::string& a, const std::string& b) {
    if (a == b || (a == "1" && b == "true") || (a == "0" && b == "false")) return true;
    auto number = [](const std::string& s, double& v) {
        if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-'))
            return false;
        size_t used = 0;
        v = std::stod(s, &used);
        return used == s.size();
    };
    double x = 0, y = 0;
    return number(a, x) && number(b, y) && x == y;
}

// The archive: the trace texts of tests/index made into traces where they lie (a.trc.txt
// becomes a.trc), one of them also kept as text, and an XOT capture.
class Archive {
   public:
    Archive() : root_(dir_ / "archive") {
        for (const auto& e : fs::recursive_directory_iterator(kFixtures)) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), kFixtures);
            fs::create_directories(root_ / rel.parent_path());
            const std::string name = rel.string();
            make_trace(root_ / name.substr(0, name.size() - 4), read_file(e.path()));
        }
        // Trace texts often lie beside the traces they were made from.
        fs::copy_file(kFixtures / "line2" / "line2-20250304.trc.txt",
                      root_ / "line2" / "line2-20250304.trc.txt");
        xotcap::Capture c;
        c.handshake();
        c.send(true, xotcap::framed("10010B0A204001455521"));  // CALL REQUEST on LCN 1
        c.send(false, xotcap::framed("10010F"));               // CALL CONNECTED
        c.send(true, xotcap::framed("100100"
                                    "414243"));       // DATA
        c.send(false, xotcap::framed("1001130900"));  // CLEAR, out of order
        c.send(true, xotcap::framed("100117"));       // CLEAR CONFIRMATION
        c.close();
        const xotcap::Bytes cap = c.file();
        fs::create_directories(root_ / "gateway");
        write_file(root_ / "gateway" / "gw.pcap", std::string(cap.begin(), cap.end()));
    }
    const fs::path& dir() const { return dir_.dir(); }
    const fs::path& root() const { return root_; }
    fs::path db() const { return dir_ / "idx.db"; }
    Outcome add(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"add", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(db().string());
        args.push_back(root_.string());
        return lnkindex_run(dir_.dir(), args);
    }
    // The rows of a query, each a flattened object: "0.lcn", "1.lcn", ...
    JsonFlat query(const std::string& sql) const {
        const Outcome r = lnkindex_run(dir(), {"query", "--format", "json", db().string(), sql});
        if (r.status != 0) throw std::runtime_error("query: " + r.err);
        return JsonFlat(r.out);
    }
    std::string value(const std::string& sql) const { return query(sql)["0.v"]; }

   private:
    Scratch dir_;
    fs::path root_;
};

// Every file of the archive, as the traces table keeps it, and its rows of each kind.
std::string trace_id_of(const Archive& a, const fs::path& file) {
    return a.value("SELECT id AS v FROM traces WHERE path = '" + file.string() + "'");
}

// The findings rows of a trace are those of lnkstat's JSON report.
void expect_findings_of(const Archive& a, const std::string& id, const JsonFlat& report) {
    const JsonFlat findings =
        a.query("SELECT * FROM findings WHERE trace_id = " + id + " ORDER BY id");
    ASSERT_EQ(findings["#"], report["findings.#"]);
    for (int i = 0; i < std::stoi(findings["#"]); ++i)
        for (const char* key : {"name", "value", "threshold", "text"})
            EXPECT_TRUE(same(findings[std::to_string(i) + "." + key],
                             report["findings." + std::to_string(i) + "." + key]))
                << key;
}

TEST(Lnkindex, RowsAreLnkstatsReport) {
    Archive a;
    const Outcome added = a.add();
    ASSERT_EQ(added.status, 0) << added.err;
    const std::vector<fs::path> files = {
        a.root() / "line7" / "line7-2025-03-03.trc", a.root() / "line7" / "line7-2025-03-04.trc",
        a.root() / "line2" / "2025-03-03" / "morning.trc",
        a.root() / "line2" / "line2-20250304.trc", a.root() / "gateway" / "gw.pcap"};
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Outcome stat = run_in(a.dir(), LNKSTAT_BIN, {"--format", "json", file.string()});
        ASSERT_EQ(stat.status, 0) << stat.err;
        const JsonFlat report(stat.out);
        const std::string id = trace_id_of(a, file);
        ASSERT_NE(id, "(none)");

        const JsonFlat t = a.query("SELECT * FROM traces WHERE id = " + id);
        EXPECT_EQ(t["0.title"], report["trace.title"]);
        EXPECT_EQ(t["0.records"], report["trace.records"]);
        EXPECT_EQ(t["0.first_time"], report["trace.first"]);
        EXPECT_EQ(t["0.last_time"], report["trace.last"]);
        EXPECT_TRUE(same(t["0.duration_s"], report["trace.duration_s"]));
        EXPECT_EQ(t["0.cut_short"], report["trace.cut_short"] == "true" ? "1" : "0");
        EXPECT_EQ(t["0.dte_side"], report["sides.dte"] == "(none)" ? "null" : report["sides.dte"]);

        const bool xot = report["capture.format"] != "(none)";
        const std::string side0 = xot ? "initiator" : "dte", side1 = xot ? "responder" : "dce";
        const JsonFlat calls =
            a.query("SELECT * FROM calls WHERE trace_id = " + id + " ORDER BY call");
        ASSERT_EQ(calls["#"], report["calls.#"]);
        ASSERT_NE(calls["#"], "0");
        for (int i = 0; i < std::stoi(calls["#"]); ++i) {
            const std::string c = std::to_string(i) + ".", j = "calls." + std::to_string(i) + ".";
            SCOPED_TRACE("call " + std::to_string(i + 1));
            EXPECT_EQ(calls[c + "call"], report[j + "id"]);
            // Each column and the report's value it flattens.
            const std::pair<const char*, std::string> kPairs[] = {
                {"lcn", "lcn"},
                {"direction", "direction"},
                {"start_record", "start.record"},
                {"start_time", "start.time"},
                {"duration_s", "duration_s"},
                {"called", "called.digits"},
                {"calling", "calling.digits"},
                {"user_data", "user_data.hex"},
                {"protocol_id", "protocol.id"},
                {"end", "end"},
                {"end_record", "ended.record"},
                {"end_time", "ended.time"},
                {"clear_record", "clear.record"},
                {"cleared_by", "clear.side"},
                {"cause", "clear.cause"},
                {"cause_name", "clear.cause_name"},
                {"dte_originated", "clear.dte_originated"},
                {"diagnostic", "clear.diagnostic"},
                {"diagnostic_name", "clear.diagnostic_name"},
                {"dte_packets", "data." + side0 + ".packets"},
                {"dte_octets", "data." + side0 + ".octets"},
                {"dce_packets", "data." + side1 + ".packets"},
                {"dce_octets", "data." + side1 + ".octets"},
                {"resets", "resets.#"},
                {"ps_errors", "ps_errors"},
                {"connection", "connection"},
            };
            for (const auto& [column, path] : kPairs) {
                // A value the report leaves out, or one inside an object it gives as null,
                // is NULL.
                std::string want = report[j + path];
                if (want == "(none)") want = "null";
                EXPECT_TRUE(same(calls[c + column], want))
                    << column << ": " << calls[c + column] << " against " << want;
            }
            const JsonFlat fac(unquote(calls[c + "facilities"]));
            EXPECT_EQ(fac["#"], report[j + "facilities.#"]);
            for (int k = 0; k < std::stoi(fac["#"]); ++k)
                for (const char* key : {"code", "name", "value"})
                    EXPECT_EQ(fac[std::to_string(k) + "." + key],
                              report[j + "facilities." + std::to_string(k) + "." + key]);
        }

        // The hourly table and the findings.
        const JsonFlat hours =
            a.query("SELECT * FROM hours WHERE trace_id = " + id + " ORDER BY id");
        ASSERT_EQ(hours["#"], report["hours.#"]);
        for (int i = 0; i < std::stoi(hours["#"]); ++i) {
            const std::string h = std::to_string(i) + ".", j = "hours." + std::to_string(i) + ".";
            const std::pair<const char*, std::string> kPairs[] = {
                {"day", "day"},
                {"hour", "hour"},
                {"dte_iframes", "iframes." + side0},
                {"dce_iframes", "iframes." + side1},
                {"dte_octets", "octets." + side0},
                {"dce_octets", "octets." + side1},
                {"retransmissions", "retransmissions"},
                {"rej", "rej"},
                {"link_events", "link_events"},
                {"calls_started", "calls_started"},
                {"calls_failed", "calls_failed"},
            };
            for (const auto& [column, path] : kPairs)
                EXPECT_EQ(hours[h + column], report[j + path]) << "hour " << i << " " << column;
        }
        expect_findings_of(a, id, report);

        // Events: where, whose, what, and every other field of the report's object in details.
        for (const char* list : {"link_events", "packet_events"}) {
            const JsonFlat rows = a.query(std::string("SELECT * FROM ") + list +
                                          " WHERE trace_id = " + id + " ORDER BY id");
            ASSERT_EQ(rows["#"], report[std::string(list) + ".#"] == "(none)"
                                     ? "0"
                                     : report[std::string(list) + ".#"]);
            for (int i = 0; i < std::stoi(rows["#"]); ++i) {
                const std::string r = std::to_string(i) + ".",
                                  j = std::string(list) + "." + std::to_string(i) + ".";
                for (const char* key : {"record", "time", "side", "event"})
                    EXPECT_EQ(rows[r + key], report[j + key]) << list << " " << i << " " << key;
                std::set<std::string> head{"record", "time", "seconds",    "side",
                                           "event",  "lcn",  "connection", "#"};
                const std::string text = unquote(rows[r + "details"]);
                const JsonFlat d(text);
                size_t fields = 0;
                for (const auto& [path, value] : report.values()) {
                    if (path.rfind(j, 0) != 0) continue;
                    const std::string key = path.substr(j.size());
                    if (head.count(key.substr(0, key.find('.'))) != 0) continue;
                    ++fields;
                    EXPECT_EQ(d[key], value) << list << " " << i << " " << key;
                }
                EXPECT_EQ(d.values().size(), fields + 1) << text;  // and its own "#"
                if (std::string(list) == "packet_events") {
                    EXPECT_EQ(rows[r + "lcn"], report[j + "lcn"]);
                    const std::string call = report[j + "call"];
                    EXPECT_EQ(rows[r + "call"], call == "(none)" ? "null" : call);
                }
            }
        }
    }
}

// The manual page's examples give the answers it states, on the archive it describes: the
// trace texts of tests/index, the files under /srv/traces.
TEST(Lnkindex, ManualPageExamples) {
    Archive a;
    fs::remove(a.root() / "gateway" / "gw.pcap");
    ASSERT_EQ(a.add().status, 0);
    std::istringstream page(read_file(fs::path(LNK_SOURCE_DIR) / "man" / "lnkindex.1"));
    auto plain = [](std::string line) {
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"\\(aq", "'"}, {"\\-", "-"}, {"\\e", "\\"}}) {
            for (size_t at; (at = line.find(from)) != std::string::npos;)
                line.replace(at, from.size(), to);
        }
        return line;
    };
    std::vector<std::string> lines;
    bool in_example = false;
    for (std::string line; std::getline(page, line);) {
        if (line == ".EX") in_example = true;
        if (line == ".EE") {
            in_example = false;
            lines.push_back("$");  // ends the last answer
        }
        if (in_example && line != ".EX") lines.push_back(plain(line));
    }
    int checked = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string query = "$ lnkindex query idx.db \"",
                          locate = "$ lnkindex locate idx.db ";
        std::vector<std::string> args;
        if (lines[i].rfind(query, 0) == 0) {
            std::string sql = lines[i].substr(query.size());
            while (sql.back() != '"' && i + 1 < lines.size())
                sql += "\n" + lines[++i];
            args = {"query", a.db().string(), sql.substr(0, sql.size() - 1)};
        } else if (lines[i].rfind(locate, 0) == 0) {
            args = {"locate", a.db().string()};
            std::istringstream words(lines[i].substr(locate.size()));
            for (std::string w; words >> w;)
                args.push_back(w);
        } else {
            continue;
        }
        std::string answer;
        while (i + 1 < lines.size() && lines[i + 1].rfind("$", 0) != 0)
            answer += lines[++i] + "\n";
        SCOPED_TRACE(args[2]);
        Outcome r = lnkindex_run(a.dir(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (size_t at; (at = r.out.find(a.root().string())) != std::string::npos;)
            r.out.replace(at, a.root().string().size(), "/srv/traces");
        EXPECT_EQ(r.out, answer);
        ++checked;
    }
    // Four queries and a locate: a page whose examples no longer parse fails here.
    EXPECT_EQ(checked, 5);
}

// The archive's dates, and every instant kept twice: as the trace's time of day and as UTC.
TEST(Lnkindex, DatesAndInstants) {
    Archive a;
    // A trace with no date in its name or folder is dated by its modification time, the end of
    // the recording: one that ended at 00:10:00.1 and was written at 00:10:05 on 5 March began
    // on 4 March.
    fs::create_directories(a.root() / "undated");
    fs::copy_file(a.root() / "line7" / "line7-2025-03-04.trc", a.root() / "undated" / "late.trc");
    const timespec when[2] = {{1741133405, 0}, {1741133405, 0}};  // 2025-03-05T00:10:05Z
    ASSERT_EQ(::utimensat(AT_FDCWD, (a.root() / "undated" / "late.trc").c_str(), when, 0), 0);
    ASSERT_EQ(a.add().status, 0);
    const JsonFlat t =
        a.query("SELECT path AS p, date, date_source, first_ts FROM traces ORDER BY path");
    const std::vector<std::vector<std::string>> kWant = {
        {"gateway/gw.pcap", "2023-11-14", "capture", "2023-11-14T22:13:20.300Z"},
        // The recorder's clock counts 18.206 ticks a second: 08:00:00.0 is tick 524,232.
        {"line2/2025-03-03/morning.trc", "2025-03-03", "folder", "2025-03-03T08:00:00.011Z"},
        {"line2/line2-20250304.trc", "2025-03-04", "name", "2025-03-04T08:00:00.011Z"},
        {"line7/line7-2025-03-03.trc", "2025-03-03", "name", "2025-03-03T13:50:00.011Z"},
        {"line7/line7-2025-03-04.trc", "2025-03-04", "name", "2025-03-04T22:00:00.044Z"},
        {"undated/late.trc", "2025-03-04", "mtime", "2025-03-04T22:00:00.044Z"},
    };
    ASSERT_EQ(t["#"], std::to_string(kWant.size()));
    for (size_t i = 0; i < kWant.size(); ++i) {
        const std::string r = std::to_string(i) + ".";
        const std::string tail = std::string(kWant[i][0]) + '"';
        EXPECT_TRUE(t[r + "p"].size() > tail.size() &&
                    t[r + "p"].compare(t[r + "p"].size() - tail.size(), tail.size(), tail) == 0)
            << t[r + "p"];
        EXPECT_EQ(t[r + "date"], '"' + kWant[i][1] + '"');
        EXPECT_EQ(t[r + "date_source"], '"' + kWant[i][2] + '"');
        EXPECT_EQ(t[r + "first_ts"], '"' + kWant[i][3] + '"');
    }
    // The call set up at 23:59:59.0 and cleared after midnight: its end is on the next day.
    const JsonFlat c = a.query(
        "SELECT start_time, start_ts, end_time, end_ts FROM calls_v "
        "WHERE date = '2025-03-04' AND lcn = 3 AND path LIKE '%line7%'");
    EXPECT_EQ(c["0.start_time"], "\"23:59:59.0\"");
    EXPECT_EQ(c["0.start_ts"].substr(0, 20), "\"2025-03-04T23:59:59");
    EXPECT_EQ(c["0.end_time"].substr(0, 4), "\"00:");
    EXPECT_EQ(c["0.end_ts"].substr(0, 15), "\"2025-03-05T00:");

    // --date outranks the name.
    Scratch other;
    fs::copy_file(a.root() / "line7" / "line7-2025-03-03.trc", other / "line7-2025-03-03.trc");
    ASSERT_EQ(lnkindex_run(other.dir(), {"add", "-q", "--date", "2024-12-31", "i.db", "."}).status,
              0);
    const Outcome d = lnkindex_run(other.dir(), {"query", "-f", "csv", "i.db",
                                                 "SELECT date, date_source, first_ts FROM traces"});
    EXPECT_EQ(d.out, "date,date_source,first_ts\n2024-12-31,option,2024-12-31T13:50:00.011Z\n");
}

TEST(LnkindexDates, DatesInNames) {
    struct Case {
        const char* name;
        const char* date;  // "" for none
    };
    const Case kCases[] = {
        {"line7-2025-03-03.trc", "2025-03-03"},
        {"20250303.trc", "2025-03-03"},
        {"l7_20250303_0800.trc", "2025-03-03"},
        {"call-20400145.trc", ""},  // an address, not a date: no day 45
        {"2025-02-29.trc", ""},     // no such day
        {"2024-02-29.trc", "2024-02-29"},
        {"120250303.trc", ""},     // nine digits
        {"x2025-03-031.trc", ""},  // a digit runs on
        {"20250303 and 2025-04-01", "2025-03-03"},
        {"trace.trc", ""},
    };
    for (const Case& c : kCases) {
        const std::optional<int64_t> d = lnkindex::date_in_name(c.name);
        EXPECT_EQ(d ? lnkindex::date_text(*d) : "", c.date) << c.name;
    }
    // The midnight that puts the last record nearest the modification time: a file written a
    // little before or after its last record's time of day.
    const int64_t day = lnkindex::kDayUs, hour = day / 24;
    EXPECT_EQ(lnkindex::midnight_for_end(10 * day + 23 * hour + hour / 2, 23 * hour), 10 * day);
    EXPECT_EQ(lnkindex::midnight_for_end(11 * day + hour / 2, 23 * hour + hour / 2), 10 * day);
    EXPECT_EQ(lnkindex::midnight_for_end(12 * day + hour, 25 * hour), 11 * day);
}

// Runs again: unchanged files are skipped, a file that grew or changed is indexed again with
// its old rows replaced, and a file is never in twice.
TEST(Lnkindex, IncrementalRuns) {
    Archive a;
    ASSERT_EQ(a.add().status, 0);
    auto counts = [&] {
        return a.value(
            "SELECT (SELECT count(*) FROM traces) || '/' || (SELECT count(*) FROM calls) "
            "|| '/' || (SELECT count(*) FROM link_events) || '/' || "
            "(SELECT max(id) FROM traces) AS v");
    };
    const std::string before = counts();
    Outcome r = lnkindex_run(a.dir(), {"add", a.db().string(), a.root().string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("0 added, 0 replaced, 5 unchanged, 1 refused"), std::string::npos)
        << r.err;
    EXPECT_EQ(counts(), before);

    // The recorder goes on writing line 7's trace: two more records, a call.
    const fs::path grown = a.root() / "line7" / "line7-2025-03-03.trc";
    const std::string id = trace_id_of(a, grown);
    make_trace(a.dir() / "more.trc", read_file(kFixtures / "line7" / "line7-2025-03-03.trc.txt") +
                                         "snd 14:10:00.0 : i auto | call lcn=4 called=20400145\n");
    fs::rename(a.dir() / "more.trc", grown);
    // Another file keeps its size and time but not its octets.
    const fs::path changed = a.root() / "line2" / "line2-20250304.trc";
    struct stat st {};
    ASSERT_EQ(::stat(changed.c_str(), &st), 0);
    std::string octets = read_file(changed);
    octets[1] = 'X';  // the title's first letter
    write_file(changed, octets);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);

    r = lnkindex_run(a.dir(), {"add", a.db().string(), a.root().string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("0 added, 2 replaced, 3 unchanged, 1 refused"), std::string::npos)
        << r.err;
    EXPECT_EQ(trace_id_of(a, grown), id);
    EXPECT_EQ(a.value("SELECT count(*) || ',' || max(call) AS v FROM calls WHERE trace_id = " + id),
              "\"3,3\"");
    EXPECT_EQ(a.value("SELECT title AS v FROM traces WHERE path = '" + changed.string() + "'"),
              "\"Xine 2 DTE to PSN\"");
    EXPECT_EQ(a.value("SELECT count(*) AS v FROM (SELECT trace_id, call FROM calls "
                      "GROUP BY trace_id, call HAVING count(*) > 1)"),
              "0");
    EXPECT_EQ(a.value("SELECT count(*) AS v FROM traces"), "5");
}

// A run killed by SIGKILL at any moment leaves a database that the next run completes: every
// file's rows in whole, none twice.
// Twelve generated traces of 4 MB: an archive that takes add a good part of a second.
void generated_archive(const fs::path& dir) {
    fs::create_directories(dir);
    for (int i = 0; i < 12; ++i) {
        const std::vector<unsigned char> t = tracegen::make_trace(4000000, 100 + i);
        write_file(dir / ("line" + std::to_string(i) + "-2025-03-03.trc"),
                   std::string(t.begin(), t.end()));
    }
}

// forget takes a file gone from the archive, or a folder's traces, out with every row of
// theirs; a path that is no trace there is said, and the others still go.
TEST(Lnkindex, ForgetRemovesEveryRowOfATrace) {
    Archive a;
    ASSERT_EQ(a.add().status, 0);
    const fs::path gone = a.root() / "line7" / "line7-2025-03-04.trc";
    const std::string kept_id = trace_id_of(a, a.root() / "line7" / "line7-2025-03-03.trc");
    fs::remove(gone);
    const std::string kRowsOfLine2 =
        "SELECT count(*) AS v FROM calls_v WHERE path LIKE '%/line2/%'";
    ASSERT_NE(a.value(kRowsOfLine2), "0");
    const std::string before = a.value("SELECT count(*) AS v FROM traces");

    // The file by the name add was given, the folder with a separator after it, and a name
    // that matches nothing (line2 is no prefix of line20).
    const Outcome r = lnkindex_run(
        a.dir(), {"forget", a.db().string(), gone.string(), (a.root() / "line2").string() + "/",
                  (a.root() / "line20").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line20: not in the index\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lnkindex: 3 traces forgotten ("), std::string::npos) << r.err;
    EXPECT_EQ(a.value("SELECT count(*) AS v FROM traces"), std::to_string(std::stoi(before) - 3));
    EXPECT_EQ(a.value(kRowsOfLine2), "0");
    for (const lnkindex::ChildTable& t : lnkindex::child_tables())
        EXPECT_EQ(a.value("SELECT count(*) AS v FROM " + t.name +
                          " WHERE trace_id NOT IN (SELECT id FROM traces)"),
                  "0")
            << t.name;
    EXPECT_EQ(trace_id_of(a, a.root() / "line7" / "line7-2025-03-03.trc"), kept_id);

    // The folder's traces are still on disk: the next add indexes them again.
    const Outcome again = lnkindex_run(a.dir(), {"add", a.db().string(), a.root().string()});
    EXPECT_NE(again.err.find("2 added, 0 replaced,"), std::string::npos) << again.err;
}

// --threshold sets the findings' thresholds as lnkstat's does; a trace whose findings were
// found with other thresholds is indexed again, and with the same ones is unchanged.
TEST(Lnkindex, ThresholdsOfTheFindings) {
    Archive a;
    ASSERT_EQ(a.add().status, 0);
    const fs::path file = a.root() / "line7" / "line7-2025-03-03.trc";
    const std::string id = trace_id_of(a, file);
    const std::vector<std::string> options = {"--threshold", "failed_calls_percent=60",
                                              "--threshold=frmr_per_hour=1000"};
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {a.db().string(), a.root().string()});
    const Outcome changed = lnkindex_run(a.dir(), args);
    EXPECT_NE(changed.err.find("0 added, 5 replaced, 0 unchanged"), std::string::npos)
        << changed.err;
    std::vector<std::string> stat_args = options;
    stat_args.insert(stat_args.end(), {"--format", "json", file.string()});
    const Outcome stat = run_in(a.dir(), LNKSTAT_BIN, stat_args);
    ASSERT_EQ(stat.status, 0) << stat.err;
    const JsonFlat report(stat.out);
    EXPECT_EQ(report["findings.#"], "1");  // of three at the defaults
    expect_findings_of(a, id, report);
    EXPECT_NE(
        a.value("SELECT thresholds AS v FROM traces WHERE id = " + id).find("frmr_per_hour=1000,"),
        std::string::npos);

    const Outcome same_again = lnkindex_run(a.dir(), args);
    EXPECT_NE(same_again.err.find("0 added, 0 replaced, 5 unchanged"), std::string::npos)
        << same_again.err;
    const Outcome defaults = lnkindex_run(a.dir(), {"add", a.db().string(), a.root().string()});
    EXPECT_NE(defaults.err.find("0 added, 5 replaced, 0 unchanged"), std::string::npos)
        << defaults.err;
    EXPECT_EQ(a.value("SELECT count(*) AS v FROM findings WHERE trace_id = " + id), "3");
}

TEST(Lnkindex, KilledRunsFinishOnTheNextRun) {
    Scratch dir;
    generated_archive(dir / "archive");
    auto summary = [&](const std::string& db) {
        const Outcome r = lnkindex_run(
            dir.dir(), {"query", "-f", "csv", db,
                        "SELECT path, calls, (SELECT count(*) FROM calls WHERE trace_id = t.id), "
                        "(SELECT count(DISTINCT call) FROM calls WHERE trace_id = t.id), "
                        "(SELECT count(*) FROM link_events WHERE trace_id = t.id), "
                        "(SELECT count(*) FROM packet_events WHERE trace_id = t.id) "
                        "FROM traces t ORDER BY path"});
        return r.out + r.err;
    };
    ASSERT_EQ(lnkindex_run(dir.dir(), {"add", "-q", "-j", "1", "whole.db", "archive"}).status, 0);
    const std::string whole = summary("whole.db");
    ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 13);
    int partial = 0;  // runs killed with some files in and some not
    // Killed at once, and as soon as 1, 3, 6 and 9 files are in: the kill then falls while
    // the next file is analysed or written, however fast the build runs.
    for (const int files : {0, 1, 3, 6, 9}) {
        SCOPED_TRACE(std::to_string(files) + " files in");
        const std::string db = "k" + std::to_string(files) + ".db";
        MemFile out, err;
        const pid_t pid = start(LNKINDEX_BIN, {"add", "-q", "-j", "2", db, "archive"},
                                {dir.dir(), -1, out.fd, err.fd});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto traces_in = [&] {
            try {
                Database d((dir / db).string(), Database::kReadOnly);
                return d.scalar("SELECT count(*) FROM traces").integer;
            } catch (const lnkindex::Error&) {
                return int64_t{0};  // not made yet
            }
        };
        while (files > 0 && traces_in() < files && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, SIGKILL);
        finish(pid);
        const int64_t n = fs::exists(dir / db) ? traces_in() : 0;
        if (n > 0 && n < 12) ++partial;
        const Outcome again = lnkindex_run(dir.dir(), {"add", "-q", db, "archive"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(summary(db), whole);
        Database check((dir / db).string(), Database::kReadOnly);
        EXPECT_EQ(check.scalar("PRAGMA integrity_check").text, "ok");
    }
    // The kills fell while files went in, not before or after the whole run.
    EXPECT_GT(partial, 0);
}

// Any SQLite client reads the database while add writes it: every query answers, and sees
// whole files only.
TEST(Lnkindex, QueriesRunWhileAddWrites) {
    Scratch dir;
    generated_archive(dir / "archive");
    MemFile out, err;
    const pid_t pid = start(LNKINDEX_BIN, {"add", "-q", "-j", "1", "i.db", "archive"},
                            {dir.dir(), -1, out.fd, err.fd});
    int answered = 0, during = 0;
    for (int ws = 0; ::waitpid(pid, &ws, WNOHANG) == 0; ++answered) {
        if (!fs::exists(dir / "i.db")) continue;
        // A client waits a moment for the locks taken as add opens and closes the database.
        const Outcome r = run_in(dir.dir(), "/usr/bin/sqlite3",
                                 {"-cmd", ".timeout 5000", "i.db",
                                  "SELECT (SELECT count(*) FROM calls) = "
                                  "(SELECT coalesce(sum(calls), 0) FROM traces)"});
        if (r.err.find("no such table") != std::string::npos) continue;  // not yet made
        EXPECT_EQ(r.status, 0) << r.err;
        // A trace's row and its calls are there together, or not at all.
        EXPECT_EQ(r.out, "1\n");
        ++during;
    }
    EXPECT_GT(during, 0);
    EXPECT_EQ(out.text() + err.text(), "");
}

// What is not a trace is skipped with a warning, and the rest go on.
TEST(Lnkindex, ForeignFilesAreSkipped) {
    Archive a;
    write_file(a.root() / "empty.trc", "");
    write_file(a.root() / "notes.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    const Outcome r = lnkindex_run(a.dir(), {"add", a.db().string(), a.root().string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("line2-20250304.trc.txt: trace text, not a trace"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("empty.trc: an empty file: skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("notes.pdf: a PDF document: skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("5 added, 0 replaced, 0 unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(
        a.value("SELECT count(*) AS v FROM traces WHERE path LIKE '%.txt' OR path LIKE '%empty%'"),
        "0");
    // A gzipped trace is read as its plain twin is.
    const std::string twin = read_file(a.root() / "line7" / "line7-2025-03-03.trc");
    {
        gzFile gz = gzopen((a.root() / "line7" / "line7-2025-03-05.trc.gz").c_str(), "wb");
        ASSERT_NE(gz, nullptr);
        gzwrite(gz, twin.data(), static_cast<unsigned>(twin.size()));
        gzclose(gz);
    }
    write_file(a.root() / "broken.trc.gz", std::string("\x1f\x8b\x08\x00garbage", 12));
    const Outcome gz = lnkindex_run(a.dir(), {"add", a.db().string(), a.root().string()});
    EXPECT_EQ(gz.status, 2);
    EXPECT_NE(gz.err.find("broken.trc.gz: the gzip data is cut short\n"), std::string::npos)
        << gz.err;
    const std::string rows_of =
        "SELECT call, lcn, start_time, called, cause, \"end\" FROM calls_v "
        "WHERE path LIKE '%line7-2025-03-0";
    const Outcome plain =
        lnkindex_run(a.dir(), {"query", "-f", "csv", a.db().string(), rows_of + "3.trc'"});
    const Outcome zipped =
        lnkindex_run(a.dir(), {"query", "-f", "csv", a.db().string(), rows_of + "5.trc.gz'"});
    EXPECT_EQ(zipped.out, plain.out);
    EXPECT_NE(plain.out.find("20400145"), std::string::npos);
    // The cut-short trace is kept, and says so.
    EXPECT_EQ(a.value("SELECT cut_short AS v FROM traces WHERE path LIKE '%line2-20250304.trc'"),
              "1");
    // A file that cannot be read is an error, after the others are in.
    Scratch d;
    fs::copy_file(a.root() / "line7" / "line7-2025-03-03.trc", d / "a.trc");
    write_file(d / "locked.trc", "x");
    ::chmod((d / "locked.trc").c_str(), 0);
    if (::access((d / "locked.trc").c_str(), R_OK) != 0) {  // root reads it all the same
        const Outcome locked = lnkindex_run(d.dir(), {"add", "-q", "i.db", "."});
        EXPECT_EQ(locked.status, 2);
        EXPECT_NE(locked.err.find("locked.trc: Permission denied"), std::string::npos);
    }
}

// The export, read back: as many rows per table and per date as the database holds.
TEST(Lnkindex, ExportReadsBack) {
    Archive a;
    ASSERT_EQ(a.add().status, 0);
    const Outcome r = lnkindex_run(a.dir(), {"export", a.db().string(), "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* table :
         {"traces", "calls", "link_events", "packet_events", "hours", "findings"}) {
        const std::string sql =
            std::string(table) == "traces"
                ? "SELECT date, count(*) AS n FROM traces GROUP BY date"
                : "SELECT traces.date, count(*) AS n FROM " + std::string(table) +
                      " JOIN traces ON traces.id = trace_id GROUP BY traces.date";
        const Outcome want = lnkindex_run(a.dir(), {"query", "-f", "csv", a.db().string(), sql});
        std::map<std::string, size_t> counts;
        for (const auto& e : fs::directory_iterator(a.dir() / "out" / table)) {
            const std::string lines = read_file(e.path() / "part-0.jsonl");
            std::istringstream in(lines);
            for (std::string line; std::getline(in, line);) {
                JsonFlat row(line);                // each line an object of its own
                EXPECT_EQ(row["date"], "(none)");  // the folder gives it
                ++counts[e.path().filename().string().substr(5)];
            }
        }
        std::string got = "date,n\n";
        for (const auto& [date, n] : counts)
            got += date + "," + std::to_string(n) + "\n";
        EXPECT_EQ(got, want.out) << table;
    }
    // Facilities and details go out as JSON, not as text holding it.
    std::istringstream calls(
        read_file(a.dir() / "out" / "calls" / "date=2025-03-03" / "part-0.jsonl"));
    std::string facilities;
    for (std::string line; std::getline(calls, line);)
        facilities += JsonFlat(line)["facilities.#"] + " ";
    EXPECT_EQ(facilities, "0 1 0 ");
}

// The schema's version: an index made by an older lnkindex is brought up to date by add, and a
// newer one, or a database that is not an index, is refused.
TEST(Lnkindex, SchemaVersion) {
    Scratch dir;
    {
        Database db((dir / "new.db").string(), Database::kReadWrite);
        lnkindex::prepare_for_writing(db);
        EXPECT_EQ(db.scalar("PRAGMA journal_mode").text, "wal");
        db.exec("UPDATE schema_version SET version = 99");
        Database other((dir / "other.db").string(), Database::kReadWrite);
        other.exec("CREATE TABLE payments (id INTEGER)");
    }
    write_file(dir / "text.db", std::string(4096, 'x'));
    make_trace(dir / "a.trc", read_file(kFixtures / "line7" / "line7-2025-03-03.trc.txt"));
    struct Case {
        const char* db;
        const char* message;
    };
    const Case kCases[] = {
        {"new.db",
         "new.db: schema version 99 is newer than this lnkindex knows (4): use a newer lnkindex"},
        {"other.db", "other.db: not an lnkindex database (it has no schema_version table)"},
        {"text.db", "lnkindex: text.db: file is not a database\n"},
    };
    for (const Case& c : kCases) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"add", c.db, "a.trc"},
                                                     {"export", c.db, "out"},
                                                     {"forget", c.db, "a.trc"},
                                                     {"locate", c.db, "calls", "1"}}) {
            const Outcome r = lnkindex_run(dir.dir(), args);
            EXPECT_EQ(r.status, 2) << c.db << " " << args[0];
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(read_file(dir / "text.db"), std::string(4096, 'x'));
}

// An index made by the first schema: add brings it up to date and indexes its traces again,
// since their rows lack what the new tables hold.
TEST(Lnkindex, OlderIndexIsUpgraded) {
    Scratch dir;
    make_trace(dir / "a-2025-03-03.trc",
               read_file(kFixtures / "line7" / "line7-2025-03-03.trc.txt"));
    const std::string path = (dir / "a-2025-03-03.trc").string();
    {
        Database db((dir / "old.db").string(), Database::kReadWrite);
        lnkindex::prepare_for_writing(db, 1);
        // What the first lnkindex left of the file: its trace, as it was then, and a call.
        db.exec(
            "INSERT INTO traces (path, size, mtime, hash, kind, date, date_source, indexed, "
            "schema) VALUES ('" +
            path + "', 1, '', '', 'trace', '2025-03-03', 'name', '', 1)");
        db.exec("INSERT INTO calls (trace_id, call) VALUES (1, 1)");
    }
    const Outcome r = lnkindex_run(dir.dir(), {"add", "old.db", "a-2025-03-03.trc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0 added, 1 replaced, 0 unchanged"), std::string::npos) << r.err;
    const Outcome q =
        lnkindex_run(dir.dir(), {"query", "-f", "csv", "old.db",
                                 "SELECT (SELECT version FROM schema_version), schema, "
                                 "(SELECT count(*) FROM calls), (SELECT count(*) FROM hours), "
                                 "(SELECT group_concat(failed) FROM calls) FROM traces"});
    EXPECT_EQ(q.out.substr(q.out.find('\n') + 1), "4,4,2,2,\"1,0\"\n") << q.out;

    // Versions 3 and 4 changed no rows: a trace indexed under version 2, with no thresholds
    // kept (the defaults), is not indexed again.
    {
        Database db((dir / "old.db").string(), Database::kReadWrite);
        db.exec("UPDATE traces SET schema = 2");
    }
    const Outcome again = lnkindex_run(dir.dir(), {"add", "old.db", "a-2025-03-03.trc"});
    EXPECT_NE(again.err.find("0 added, 0 replaced, 1 unchanged"), std::string::npos) << again.err;
}

TEST(Lnkindex, QueryFormats) {
    Scratch dir;
    make_trace(dir / "a-2025-03-03.trc",
               read_file(kFixtures / "line7" / "line7-2025-03-03.trc.txt"));
    ASSERT_EQ(lnkindex_run(dir.dir(), {"add", "-q", "i.db", "."}).status, 0);
    const std::string sql =
        "SELECT call, called, cause_name, duration_s, 'a,\"b\"' AS quoted FROM calls ORDER BY call";
    struct Case {
        const char* format;
        const char* out;
    };
    const Case kCases[] = {
        {"table",
         "call  called    cause_name      duration_s  quoted\n"
         "   1  20400145  out of order         0.384  a,\"b\"\n"
         "   2  20400145  DTE originated       0.824  a,\"b\"\n"},
        {"csv",
         "call,called,cause_name,duration_s,quoted\n"
         "1,20400145,out of order,0.384,\"a,\"\"b\"\"\"\n"
         "2,20400145,DTE originated,0.824,\"a,\"\"b\"\"\"\n"},
        {"json",
         "[\n"
         "{\"call\":1,\"called\":\"20400145\",\"cause_name\":\"out of "
         "order\",\"duration_s\":0.384,\"quoted\":\"a,\\\"b\\\"\"},\n"
         "{\"call\":2,\"called\":\"20400145\",\"cause_name\":\"DTE "
         "originated\",\"duration_s\":0.824,\"quoted\":\"a,\\\"b\\\"\"}\n"
         "]\n"},
    };
    for (const Case& c : kCases) {
        const Outcome r = lnkindex_run(dir.dir(), {"query", "--format", c.format, "i.db", sql});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.format;
    }
    const Outcome empty =
        lnkindex_run(dir.dir(), {"query", "-f", "json", "i.db", "SELECT 1 WHERE 0"});
    EXPECT_EQ(empty.out, "[]\n");
    // Queries only read.
    const Outcome write = lnkindex_run(dir.dir(), {"query", "i.db", "DELETE FROM calls"});
    EXPECT_EQ(write.status, 2);
    EXPECT_NE(write.err.find("readonly"), std::string::npos) << write.err;
}

TEST(Lnkindex, LocateAndView) {
    Scratch dir;
    make_trace(dir / "a-2025-03-03.trc",
               read_file(kFixtures / "line7" / "line7-2025-03-03.trc.txt"));
    ASSERT_EQ(lnkindex_run(dir.dir(), {"add", "-q", "i.db", "a-2025-03-03.trc"}).status, 0);
    const std::string id =
        JsonFlat(lnkindex_run(dir.dir(), {"query", "-f", "json", "i.db",
                                          "SELECT id FROM link_events WHERE event = 'frmr'"})
                     .out)["0.id"];
    const std::string path = (dir / "a-2025-03-03.trc").string();
    Outcome r = lnkindex_run(dir.dir(), {"locate", "i.db", "link_events", id});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, path + "\t12\n");
    r = lnkindex_run(dir.dir(), {"locate", "i.db", "calls", "2"});
    EXPECT_EQ(r.out, path + "\t6\n");
    // --view starts the browser at the record, the path as one argument whatever it holds.
    fs::create_directories(dir / "bin");
    write_file(dir / "bin" / "lnkview", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
    ::chmod((dir / "bin" / "lnkview").c_str(), 0755);
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + saved).c_str(), 1);
    r = lnkindex_run(dir.dir(), {"locate", "--view", "i.db", "link_events", id});
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[--record]\n[12]\n[--]\n[" + path + "]\n");
    r = lnkindex_run(dir.dir(), {"locate", "i.db", "calls", "99"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no row 99 in calls"), std::string::npos);
}

TEST(Lnkindex, BadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case kCases[] = {
        {{}, "no command (add, query, export, locate or forget)"},
        {{"find", "i.db"}, "unknown command 'find' (add, query, export, locate or forget)"},
        {{"add", "i.db"}, "add needs a database and the traces or folders to index"},
        {{"query", "i.db"}, "query needs a database and one SQL statement"},
        {{"query", "i.db", "SELECT 1", "x"}, "too many arguments"},
        {{"locate", "i.db", "calls"}, "locate needs a database, a table and a row's id"},
        {{"locate", "i.db", "traces", "1"},
         "locate finds rows of calls, link_events or packet_events, not 'traces'"},
        {{"locate", "i.db", "calls", "x"}, "a row's id is a number from 1, not 'x'"},
        {{"add", "-j", "0", "i.db", "."}, "--jobs takes 1 to 1024, not '0'"},
        {{"add", "--date", "2025-02-30", "i.db", "."},
         "--date takes a date, YYYY-MM-DD, not '2025-02-30'"},
        {{"query", "-f", "xml", "i.db", "SELECT 1"}, "unknown format 'xml' (table, csv or json)"},
        {{"query", "-j", "2", "i.db", "SELECT 1"},
         "--jobs, --date, --xot-port and --threshold go with add"},
        {{"add", "--threshold", "frmr=1", "i.db", "."}, "no threshold is named 'frmr'"},
        {{"add", "--threshold", "frmr_per_hour=-1", "i.db", "."},
         "--threshold takes NAME=VALUE, a number of 0 or more, not 'frmr_per_hour=-1'"},
        {{"query", "-q", "i.db", "SELECT 1"}, "--quiet goes with add and forget"},
        {{"forget", "i.db"}, "forget needs a database and the traces or folders to forget"},
        {{"add", "--view", "i.db", "."}, "--view goes with locate"},
    };
    Scratch dir;
    for (const Case& c : kCases) {
        const Outcome r = lnkindex_run(dir.dir(), c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "i.db"));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "none.db", "SELECT 1"}, {"forget", "none.db", "a"}}) {
        const Outcome missing = lnkindex_run(dir.dir(), args);
        EXPECT_EQ(missing.status, 2) << args[0];
        EXPECT_EQ(missing.err, "lnkindex: none.db: No such file or directory\n") << args[0];
        EXPECT_FALSE(fs::exists(dir / "none.db"));
    }
}

}  // namespace
