// A thin hold on SQLite: a connection and its prepared statements, closed by their owners, and
// every failure thrown with SQLite's own words, so that a caller handles it once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lnkindex {

// A value of a row, as SQLite keeps it.
struct Value {
    enum Kind { kNull, kInteger, kReal, kText } kind = kNull;
    int64_t integer = 0;
    double real = 0;
    std::string text;

    static Value null() { return {}; }
    static Value of(int64_t v) { return {kInteger, v, 0, {}}; }
    static Value of(uint64_t v) { return of(static_cast<int64_t>(v)); }
    static Value of(unsigned v) { return of(static_cast<int64_t>(v)); }
    static Value of(bool v) { return of(static_cast<int64_t>(v ? 1 : 0)); }
    static Value of(double v) { return {kReal, 0, v, {}}; }
    static Value of(std::string v) { return {kText, 0, 0, std::move(v)}; }
    static Value of(const char* v) { return v != nullptr ? of(std::string(v)) : null(); }
};

class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
};

class Statement {
   public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
    ~Statement() { sqlite3_finalize(s_); }

    // Binds values to ?1, ?2, ... in order. A text is bound where it lies, not copied: the
    // value must outlive the statement's next step.
    void bind(const std::vector<Value>& values);
    void bind(int index, const Value& v);
    // True while there is a row; false when done.
    bool step();
    void reset();

    int columns() const { return sqlite3_column_count(s_); }
    std::string name(int column) const { return sqlite3_column_name(s_, column); }
    Value value(int column) const;
    int64_t integer(int column) const { return sqlite3_column_int64(s_, column); }
    std::string text(int column) const;
    bool is_null(int column) const { return sqlite3_column_type(s_, column) == SQLITE_NULL; }

   private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

class Database {
   public:
    enum Mode { kReadOnly, kReadWrite };
    // Opens (for kReadWrite, creates) the database at path; throws Error.
    Database(const std::string& path, Mode mode);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    // The first column of the first row of sql, or a null value.
    Value scalar(std::string_view sql);
    int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* handle() { return db_; }

   private:
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without commit().
class Transaction {
   public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

   private:
    Database& db_;
    bool open_ = true;
};

}  // namespace lnkindex
