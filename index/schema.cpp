#include "index/schema.h"

#include <memory>
#include <vector>

namespace lnkindex {

namespace {

// Each migration takes the schema from the version before it to its own. A step, once
// released, is never changed: a new column or table is a new step.
const char* const kMigrations[] = {
    // 1: traces, calls, link and packet events.
    R"(
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (0);
CREATE TABLE traces (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime TEXT NOT NULL,
  hash TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT,
  date TEXT NOT NULL,
  date_source TEXT NOT NULL,
  first_time TEXT,
  last_time TEXT,
  first_ts TEXT,
  last_ts TEXT,
  duration_s REAL,
  records INTEGER,
  dte_side TEXT,
  cut_short INTEGER,
  stopped_at INTEGER,
  calls INTEGER,
  link_events INTEGER,
  packet_events INTEGER,
  indexed TEXT NOT NULL,
  schema INTEGER NOT NULL
);
CREATE INDEX traces_date ON traces(date);
CREATE TABLE calls (
  id INTEGER PRIMARY KEY,
  trace_id INTEGER NOT NULL REFERENCES traces(id),
  call INTEGER NOT NULL,
  lcn INTEGER,
  connection INTEGER,
  direction TEXT,
  start_record INTEGER,
  start_time TEXT,
  start_ts TEXT,
  first_record INTEGER,
  first_ts TEXT,
  last_ts TEXT,
  connected_time TEXT,
  duration_s REAL,
  called TEXT,
  calling TEXT,
  facilities TEXT,
  user_data TEXT,
  protocol TEXT,
  protocol_id INTEGER,
  "end" TEXT,
  end_record INTEGER,
  end_time TEXT,
  end_ts TEXT,
  clear_record INTEGER,
  clear_ts TEXT,
  cleared_by TEXT,
  cause INTEGER,
  cause_name TEXT,
  dte_originated INTEGER,
  diagnostic INTEGER,
  diagnostic_name TEXT,
  dte_packets INTEGER,
  dte_octets INTEGER,
  dce_packets INTEGER,
  dce_octets INTEGER,
  resets INTEGER,
  ps_errors INTEGER,
  interrupts INTEGER
);
CREATE INDEX calls_trace ON calls(trace_id);
CREATE INDEX calls_called ON calls(called);
CREATE INDEX calls_calling ON calls(calling);
CREATE INDEX calls_cause ON calls(cause, start_ts);
CREATE INDEX calls_start ON calls(start_ts);
CREATE TABLE link_events (
  id INTEGER PRIMARY KEY,
  trace_id INTEGER NOT NULL REFERENCES traces(id),
  record INTEGER NOT NULL,
  time TEXT NOT NULL,
  ts TEXT NOT NULL,
  side TEXT NOT NULL,
  event TEXT NOT NULL,
  lcn INTEGER,
  call INTEGER,
  details TEXT NOT NULL
);
CREATE INDEX link_events_trace ON link_events(trace_id);
CREATE INDEX link_events_event ON link_events(event, ts);
CREATE INDEX link_events_ts ON link_events(ts);
CREATE TABLE packet_events (
  id INTEGER PRIMARY KEY,
  trace_id INTEGER NOT NULL REFERENCES traces(id),
  record INTEGER NOT NULL,
  time TEXT NOT NULL,
  ts TEXT NOT NULL,
  side TEXT NOT NULL,
  event TEXT NOT NULL,
  lcn INTEGER,
  call INTEGER,
  connection INTEGER,
  details TEXT NOT NULL
);
CREATE INDEX packet_events_trace ON packet_events(trace_id);
CREATE INDEX packet_events_event ON packet_events(event, ts);
CREATE INDEX packet_events_ts ON packet_events(ts);
CREATE VIEW calls_v AS
  SELECT calls.*, traces.path AS path, traces.date AS date
  FROM calls JOIN traces ON traces.id = calls.trace_id;
)",
    // 2: lnkstat's hourly table and findings, and whether a call failed. The traces indexed
    // before have none: add indexes them again.
    R"(
CREATE TABLE hours (
  id INTEGER PRIMARY KEY,
  trace_id INTEGER NOT NULL REFERENCES traces(id),
  hour_ts TEXT NOT NULL,
  day INTEGER NOT NULL,
  hour INTEGER NOT NULL,
  dte_iframes INTEGER,
  dce_iframes INTEGER,
  dte_octets INTEGER,
  dce_octets INTEGER,
  retransmissions INTEGER,
  rej INTEGER,
  link_events INTEGER,
  calls_started INTEGER,
  calls_failed INTEGER
);
CREATE INDEX hours_trace ON hours(trace_id);
CREATE INDEX hours_ts ON hours(hour_ts);
CREATE TABLE findings (
  id INTEGER PRIMARY KEY,
  trace_id INTEGER NOT NULL REFERENCES traces(id),
  name TEXT NOT NULL,
  value REAL,
  threshold REAL,
  text TEXT NOT NULL
);
CREATE INDEX findings_trace ON findings(trace_id);
CREATE INDEX findings_name ON findings(name);
ALTER TABLE calls ADD COLUMN failed INTEGER;
DROP VIEW calls_v;
CREATE VIEW calls_v AS
  SELECT calls.*, traces.path AS path, traces.date AS date
  FROM calls JOIN traces ON traces.id = calls.trace_id;
)",
    // 3: a timestamp alone is searched through the indexes that begin with the event or the
    // cause, one event or cause after another (SQLite's skip-scan, led by the statistics that
    // add keeps): three indexes fewer for every row to go into, the rows unchanged.
    R"(
DROP INDEX calls_start;
DROP INDEX link_events_ts;
DROP INDEX packet_events_ts;
)",
    // 4: the findings' thresholds each trace was indexed with; none for the traces before,
    // whose findings are at lnkstat's defaults.
    R"(
ALTER TABLE traces ADD COLUMN thresholds TEXT;
)",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

bool has_table(Database& db, const char* name) {
    Statement s = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    const Value v = Value::of(name);  // bound, not copied: it must outlive the step
    s.bind(1, v);
    return s.step();
}

std::string join(const std::vector<std::string>& names, const char* separator,
                 const char* each = "") {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += separator;
        out += each[0] != '\0' ? each + std::to_string(i + 1) : '"' + names[i] + '"';
    }
    return out;
}

std::string insert_sql(const std::string& table, std::vector<std::string> columns) {
    const std::string names = join(columns, ", ");
    return "INSERT INTO " + table + " (" + names + ") VALUES (" + join(columns, ", ", "?") + ")";
}

}  // namespace

int schema_of(Database& db) {
    if (!has_table(db, "schema_version")) {
        if (db.scalar("SELECT count(*) FROM sqlite_master").integer != 0)
            throw Error("not an lnkindex database (it has no schema_version table)");
        return 0;
    }
    const Value v = db.scalar("SELECT max(version) FROM schema_version");
    if (v.kind != Value::kInteger) throw Error("not an lnkindex database (no schema version)");
    if (v.integer > kSchemaVersion)
        throw Error("schema version " + std::to_string(v.integer) + " is newer than this " +
                    "lnkindex knows (" + std::to_string(kSchemaVersion) +
                    "): use a newer lnkindex");
    return static_cast<int>(v.integer);
}

void prepare_for_writing(Database& db, int upto) {
    // A new database gets pages of 16 KiB: an archive's rows are many and small, and larger
    // pages halve the writes of each file's transaction.
    if (schema_of(db) == 0) db.exec("PRAGMA page_size = 16384");
    db.exec("PRAGMA journal_mode = WAL");
    // In WAL mode a commit that SIGKILL interrupts is rolled back on the next open; NORMAL only
    // risks the last commits to a power cut, never the database's consistency.
    db.exec("PRAGMA synchronous = NORMAL");
    // The indexes of a large archive are read back at every insert: hold them in memory, and
    // copy the log into the database every 64 MiB rather than every 4.
    db.exec("PRAGMA cache_size = -262144");
    db.exec("PRAGMA wal_autocheckpoint = 4096");
    Transaction t(db);
    for (int v = schema_of(db); v < upto; ++v) {
        db.exec(kMigrations[v]);
        db.exec("UPDATE schema_version SET version = " + std::to_string(v + 1));
    }
    t.commit();
}

void keep_statistics(Database& db) {
    // A sample of some hundred rows an index: enough to tell an event name from an address,
    // and quick however large the archive.
    db.exec("PRAGMA analysis_limit = 400");
    db.exec("ANALYZE main");
}

void check_for_reading(Database& db) {
    if (schema_of(db) == 0) throw Error("not an lnkindex database (it is empty)");
}

std::map<std::string, Indexed> indexed_files(Database& db) {
    std::map<std::string, Indexed> out;
    Statement s = db.prepare("SELECT path, size, mtime, hash, schema, thresholds FROM traces");
    const std::string defaults = thresholds_text({});
    while (s.step()) {
        Indexed& i = out[s.text(0)];
        i.size = static_cast<uint64_t>(s.integer(1));
        i.mtime = s.text(2);
        i.hash = s.text(3);
        i.schema = static_cast<int>(s.integer(4));
        i.thresholds = s.is_null(5) ? defaults : s.text(5);
    }
    return out;
}

Staged& Staged::operator=(Staged&& o) noexcept {
    if (this != &o) {
        sqlite3_free(data_);
        data_ = o.release();
        size_ = o.size_;
    }
    return *this;
}

Staged::~Staged() {
    sqlite3_free(data_);
}

namespace {

// The staged tables: the child tables' columns, without types, so that each value keeps the
// kind it was bound with until the main table's own columns take it.
std::string stage_table_sql(const ChildTable& t, const char* schema) {
    return std::string("CREATE TABLE ") + schema + "." + t.name + " (" + join(t.columns, ", ") +
           ")";
}

}  // namespace

Staged stage(const Rows& rows) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(raw);
        throw Error("staging: out of memory");
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    auto exec = [&](const std::string& sql) {
        if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw Error("staging: " + std::string(sqlite3_errmsg(raw)));
    };
    exec("PRAGMA journal_mode = OFF");
    exec("BEGIN");
    // Every table first, then the rows: every staged database then has the same schema, down
    // to its tables' first pages and its schema cookie, so that the writer's copies, prepared
    // once, stay right for each (SQLite would not prepare them again for an equal cookie).
    const std::vector<ChildTable>& tables = child_tables();
    for (const ChildTable& t : tables)
        exec(stage_table_sql(t, "main"));
    for (size_t k = 0; k < tables.size(); ++k) {
        Statement insert(raw, insert_sql(tables[k].name, tables[k].columns));
        for (const std::vector<Value>& row : rows.children[k]) {
            insert.reset();
            insert.bind(row);
            insert.step();
        }
    }
    exec("COMMIT");
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(raw, "main", &size, 0);
    if (data == nullptr) throw Error("staging: out of memory");
    return Staged(data, size);
}

Writer::Writer(Database& db)
    : db_(db),
      find_(db.prepare("SELECT id FROM traces WHERE path = ?1")),
      insert_trace_(db.prepare(insert_sql("traces",
                                          [] {
                                              std::vector<std::string> c = trace_columns();
                                              c.push_back("schema");
                                              return c;
                                          }()))),
      update_trace_(db.prepare([] {
          std::string sql = "UPDATE traces SET ";
          const std::vector<std::string>& c = trace_columns();
          for (size_t i = 0; i < c.size(); ++i)
              sql += (i > 0 ? ", \"" : "\"") + c[i] + "\" = ?" + std::to_string(i + 1);
          return sql + ", schema = ?" + std::to_string(c.size() + 1) + " WHERE id = ?" +
                 std::to_string(c.size() + 2);
      }())) {
    // Each file's staged rows come in as the database `stage`, attached for the copies.
    db.exec("ATTACH ':memory:' AS stage");
    for (const ChildTable& t : child_tables()) {
        db.exec(stage_table_sql(t, "stage"));
        delete_.push_back(db.prepare("DELETE FROM main." + t.name + " WHERE trace_id = ?1"));
        const std::string columns = join(t.columns, ", ");
        copy_.push_back(db.prepare("INSERT INTO main." + t.name + " (trace_id, " + columns +
                                   ") SELECT ?1, " + columns + " FROM stage." + t.name +
                                   " ORDER BY rowid"));
    }
}

void Writer::put(const Rows& rows, Staged staged) {
    // Outside the transaction: replacing an attached database is an ATTACH of its own.
    const int64_t size = staged.size();
    if (sqlite3_deserialize(db_.handle(), "stage", staged.release(), size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE) != SQLITE_OK)
        throw Error(std::string("staged rows: ") + sqlite3_errmsg(db_.handle()));
    Transaction t(db_);
    find_.reset();
    find_.bind(1, rows.trace[0]);
    int64_t id = 0;
    const int schema_at = static_cast<int>(rows.trace.size()) + 1;
    if (find_.step()) {
        id = find_.integer(0);
        find_.reset();
        for (Statement& d : delete_) {
            d.reset();
            d.bind(1, Value::of(id));
            d.step();
        }
        update_trace_.reset();
        update_trace_.bind(rows.trace);
        update_trace_.bind(schema_at, Value::of(int64_t{kSchemaVersion}));
        update_trace_.bind(schema_at + 1, Value::of(id));
        update_trace_.step();
    } else {
        find_.reset();
        insert_trace_.reset();
        insert_trace_.bind(rows.trace);
        insert_trace_.bind(schema_at, Value::of(int64_t{kSchemaVersion}));
        insert_trace_.step();
        id = db_.last_rowid();
    }
    for (Statement& copy : copy_) {
        copy.reset();
        copy.bind(1, Value::of(id));
        copy.step();
    }
    t.commit();
}

}  // namespace lnkindex
