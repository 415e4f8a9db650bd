/*
 * Puts a connection, its statements and a transaction over SQLite's C interface, with failures
 * thrown as Error. A Statement is prepared, bound and stepped, then reset before it is bound
 * again. A Transaction begins in its constructor and is rolled back by its destructor unless
 * commit has succeeded.
 */
#include "index/db.h"

namespace lnkindex {

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view doing) {
    throw Error(std::string(doing) + ": " + sqlite3_errmsg(db));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // "SELECT 1;" followed by spaces passes, but a second statement or even a comment after the
    // semicolon is refused.
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s_, &tail) != SQLITE_OK)
        fail(db, "SQL");
    // Whatever follows the first statement would be quietly ignored: refuse it instead.
    for (; tail != nullptr && tail < sql.data() + sql.size(); ++tail)
        if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
            throw Error("SQL: only one statement at a time");
    if (s_ == nullptr) throw Error("SQL: no statement");
}

// Text is bound by pointer, not copied: v must live unchanged until the statement is bound anew or
// stepped for the last time. Indexes count from 1.
void Statement::bind(int index, const Value& v) {
    int rc = SQLITE_OK;
    switch (v.kind) {
        case Value::kNull:
            rc = sqlite3_bind_null(s_, index);
            break;
        case Value::kInteger:
            rc = sqlite3_bind_int64(s_, index, v.integer);
            break;
        case Value::kReal:
            rc = sqlite3_bind_double(s_, index, v.real);
            break;
        case Value::kText:
            rc = sqlite3_bind_text(s_, index, v.text.data(), static_cast<int>(v.text.size()),
                                   SQLITE_STATIC);
            break;
    }
    if (rc != SQLITE_OK) fail(db_, "bind");
}

void Statement::bind(const std::vector<Value>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "SQL");
}

// The return code is dropped because it only repeats an error that step has thrown. The bound
// values stay.
void Statement::reset() {
    sqlite3_reset(s_);
}

std::string Statement::text(int column) const {
    // Text first, then its length: fetching the text may convert the column and change the number
    // of octets.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return t != nullptr ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s_, column)))
                        : std::string();
}

Value Statement::value(int column) const {
    switch (sqlite3_column_type(s_, column)) {
        case SQLITE_INTEGER:
            return Value::of(static_cast<int64_t>(sqlite3_column_int64(s_, column)));
        case SQLITE_FLOAT:
            return Value::of(sqlite3_column_double(s_, column));
        case SQLITE_NULL:
            return Value::null();
        default:  // text, and a blob shown as its octets
            return Value::of(text(column));
    }
}

// sqlite3_config works only before SQLite is initialised, hence ahead of the first open. The
// destructor does not run when a constructor throws, so each failure closes the handle here, after
// its message has been copied.
Database::Database(const std::string& path, Mode mode) {
    // SQLite's count of the memory it holds takes a lock at every allocation, which the one
    // writer pays for nothing.
    static const int kNoMemoryStatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)kNoMemoryStatus;
    const int flags =
        mode == kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error(why);
    }
    sqlite3_extended_result_codes(db_, 1);
    // A query may run while add writes, and two adds take turns: wait for the lock a while.
    sqlite3_busy_timeout(db_, 60000);
    // SQLite opens any file and says only at the first read that it is no database.
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error(why);
    }
}

Database::~Database() {
    // Unlike sqlite3_close, this puts off the closing until the last statement is finalised.
    sqlite3_close_v2(db_);
}

void Database::exec(std::string_view sql) {
    char* err = nullptr;
    const std::string s(sql);
    if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err != nullptr ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw Error("SQL: " + why);
    }
}

Value Database::scalar(std::string_view sql) {
    Statement s(db_, sql);
    return s.step() ? s.value(0) : Value::null();
}

Transaction::Transaction(Database& db) : db_(db) {
    // IMMEDIATE takes the write lock at once, waiting up to the busy timeout of 60 seconds, rather
    // than at the first write, when rows may already have been read.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // Not through exec, which could throw out of a destructor.
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only when COMMIT went through; after a failure the destructor still rolls back.
    open_ = false;
}

}  // namespace lnkindex
