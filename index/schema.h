// The database's schema, a contract with its users: the tables, their indexes and the calls_v
// view, created step by step by the migrations, whose number is kept in schema_version. A
// database of an older version is brought up to date by add; one of a newer version, or a
// database that is not ours, is refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "index/db.h"
#include "index/rows.h"
#include "index/source.h"

namespace lnkindex {

constexpr int kSchemaVersion = 4;
// The oldest version whose rows of a trace are what this lnkindex writes: a trace indexed
// under an older one is indexed again. Version 3 changed only indexes, and version 4 keeps the
// thresholds of the findings beside each trace (lnkstat's defaults for a trace of before).
constexpr int kRowsVersion = 2;

// The version a database holds: 0 for an empty one. Throws Error for a database that is not
// an index, or of a version newer than kSchemaVersion.
int schema_of(Database& db);

// Opens the database for add: WAL, and the schema brought up to kSchemaVersion (up to `upto`
// in the tests of the upgrade). Throws Error.
void prepare_for_writing(Database& db, int upto = kSchemaVersion);

// Refreshes the statistics by which SQLite chooses an index, from a sample of each: a search
// for a timestamp alone goes through (event, ts) or (cause, start_ts) only when SQLite knows
// that their first column has few values. Throws Error.
void keep_statistics(Database& db);

// Opens for reading a database that exists and is an index. Throws Error.
void check_for_reading(Database& db);

// What the database holds of a file already indexed.
struct Indexed {
    uint64_t size = 0;
    std::string mtime, hash;  // as stored: mtime_text() of the modification time
    int schema = 0;
    std::string thresholds;  // thresholds_text() of those its findings were found with
};
std::map<std::string, Indexed> indexed_files(Database& db);

// A file's child rows in a database of their own, built by the worker that analysed the file,
// so that the one writer only copies them in: the tables of child_tables() with their columns,
// serialized (sqlite3_serialize), in memory that SQLite allocated.
class Staged {
   public:
    Staged() = default;
    Staged(unsigned char* data, int64_t size) : data_(data), size_(size) {}
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    Staged(Staged&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; }
    Staged& operator=(Staged&& o) noexcept;
    ~Staged();
    bool empty() const { return data_ == nullptr; }
    int64_t size() const { return size_; }
    // Hands the octets over to SQLite, which frees them.
    unsigned char* release() {
        unsigned char* d = data_;
        data_ = nullptr;
        return d;
    }

   private:
    unsigned char* data_ = nullptr;
    int64_t size_ = 0;
};

// The child rows of rows, staged. Throws Error.
Staged stage(const Rows& rows);

// Puts one file's rows in, replacing those it had, within one transaction: the traces row
// from rows, the others from its staged database.
class Writer {
   public:
    explicit Writer(Database& db);
    void put(const Rows& rows, Staged staged);

   private:
    Database& db_;
    Statement find_, insert_trace_, update_trace_;
    std::vector<Statement> delete_, copy_;
};

}  // namespace lnkindex
