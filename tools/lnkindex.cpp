// lnkindex: what lnkstat finds in every trace of an archive, kept in one SQLite database that
// any SQLite client can query; and the queries, the export and the way back to a record.
#include <getopt.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "index/add.h"
#include "index/db.h"
#include "index/export.h"
#include "index/print.h"
#include "index/schema.h"
#include "toolkit/toolkit.h"
#include "tools/line_options.h"
#include "xot/stream.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

// The text promises limits, defaults and exit statuses that the code below carries out, so a
// change to parse or to a run_ function's return value has to be matched here.
const char kUsage[] = R"(Usage: lnkindex add [OPTION]... DB PATH...
  or:  lnkindex query [--format=FORMAT] DB SQL
  or:  lnkindex export DB DIR
  or:  lnkindex locate [--view] DB TABLE ID
  or:  lnkindex forget [-q] DB PATH...
Keep what lnkstat finds in every trace of an archive in one SQLite database.

  add      index the traces and XOT captures given, folders read recursively;
           a file indexed before and unchanged is skipped, one that changed
           or grew is indexed again
  query    run one SQL statement and print its rows
  export   write each table as JSON Lines, DIR/TABLE/date=DATE/part-0.jsonl
  locate   print the file and record of a row of calls, link_events or
           packet_events
  forget   remove the rows of the traces named, or of every trace under a
           folder named, for files gone from the archive

  -j, --jobs=N           add: analyse N files at once (default: the number
                         of processors)
      --date=DATE        add: the date of the traces given, YYYY-MM-DD
      --xot-port=PORT    add: XOT on TCP port PORT too, besides 1998; may be
                         given again
      --threshold=NAME=VALUE
                         add: a finding's threshold (see lnkstat(1) for the
                         names and their defaults); may be given again
  -q, --quiet            add, forget: no progress line and no summary
  -f, --format=FORMAT    query: table (the default), csv or json
      --view             locate: open lnkview at the record
  -h, --help             show this help and exit
  -V, --version          show the version and exit

Exit status: 0 done, 1 a bad command line (forget: a path that is in the
index neither as a trace nor as a folder of traces, after the others were
forgotten), 2 a read or write failure (add: a file that could not be read,
after the others were indexed).
)";

// The long-only options are numbered from 256, above every character value, so that none can
// collide with a letter such as 'j' in the one switch that handles both kinds.
enum Code { kDate = 256, kXotPort, kView, kThreshold };

// Filled by parse and then read by the run_ functions, which rely on its checks of the command and
// the argument count.
struct Settings {
    std::string command, db;
    std::vector<std::string> args;
    lnkindex::AddOptions add;
    bool quiet = false;
    lnkindex::Format format = lnkindex::Format::kTable;
    bool view = false;
    // Whether an option was given can't be told from its value: --format=table leaves format at
    // its default. These flags let parse refuse an option that belongs to another command.
    bool jobs_given = false, date_given = false, format_given = false, thresholds_given = false;
};

// Returns -1 when the command may run, otherwise the exit status to end with. Options may be read
// before the command is known, so whether they suit it is checked only at the end.
int parse(int argc, char** argv, Settings& s) {
    // --xot-port adds to this first entry and never replaces it; a size above 1 therefore also
    // serves as the sign that the option was given.
    s.add.xot_ports = {xot::kXotPort};
    // Handles one option: -1 means carry on, anything else is the status of a usage error.
    auto take = [&](int c, const char* value) {
        // An option without an argument has a null value, from which a std::string must not be
        // built.
        const std::string v = value != nullptr ? value : "";
        uint64_t n = 0;
        switch (c) {
            case 'j':
                if (!toolkit::parse_number(v, 1, 1024, n))
                    return toolkit::usage_error("--jobs takes 1 to 1024, not " +
                                                toolkit::quoted(v));
                s.add.jobs = static_cast<unsigned>(n);
                s.jobs_given = true;
                break;
            case kDate:
                s.add.date_days = lnkindex::parse_date(v);
                if (!s.add.date_days)
                    return toolkit::usage_error("--date takes a date, YYYY-MM-DD, not " +
                                                toolkit::quoted(v));
                s.date_given = true;
                break;
            case kXotPort:
                if (!toolkit::parse_number(v, 1, 65535, n))
                    return toolkit::usage_error("--xot-port takes a TCP port, 1 to 65535, not " +
                                                toolkit::quoted(v));
                // The range check above keeps the value within 16 bits, so the cast loses nothing.
                s.add.xot_ports.push_back(static_cast<uint16_t>(n));
                break;
            case kThreshold:
                s.thresholds_given = true;
                // The flag is set first because this return leaves the switch at once, passing on
                // the status of the threshold's own check.
                return lineopts::take_threshold(v, s.add.thresholds);
            case 'q':
                s.quiet = true;
                break;
            case 'f':
                if (v == "table") {
                    s.format = lnkindex::Format::kTable;
                } else if (v == "csv") {
                    s.format = lnkindex::Format::kCsv;
                } else if (v == "json") {
                    s.format = lnkindex::Format::kJson;
                } else {
                    return toolkit::usage_error("unknown format " + toolkit::quoted(v) +
                                                " (table, csv or json)");
                }
                s.format_given = true;
                break;
            case kView:
                s.view = true;
                break;
        }
        return -1;
    };
    static const option kOptions[] = {
        {"jobs", required_argument, nullptr, 'j'},
        {"date", required_argument, nullptr, kDate},
        {"xot-port", required_argument, nullptr, kXotPort},
        {"threshold", required_argument, nullptr, kThreshold},
        {"quiet", no_argument, nullptr, 'q'},
        {"format", required_argument, nullptr, 'f'},
        {"view", no_argument, nullptr, kView},
    };
    std::vector<std::string> names;
    const int status = toolkit::parse_options(argc, argv, "j:qf:", kOptions, kUsage, take, names);
    // Zero is a real exit status and ends the program too; only a negative value goes on to the
    // command.
    if (status >= 0) return status;
    if (names.empty())
        return toolkit::usage_error("no command (add, query, export, locate or forget)");
    s.command = names[0];
    // least and most count what follows the command word, the database included: "add DB PATH"
    // counts as 2.
    struct Shape {
        const char* command;
        size_t least, most;
        const char* missing;
    };
    static const Shape kShapes[] = {
        {"add", 2, SIZE_MAX, "add needs a database and the traces or folders to index"},
        {"query", 2, 2, "query needs a database and one SQL statement"},
        {"export", 2, 2, "export needs a database and a folder"},
        {"locate", 3, 3, "locate needs a database, a table and a row's id"},
        {"forget", 2, SIZE_MAX, "forget needs a database and the traces or folders to forget"},
    };
    const Shape* shape = nullptr;
    for (const Shape& k : kShapes)
        if (s.command == k.command) shape = &k;
    if (shape == nullptr)
        return toolkit::usage_error("unknown command " + toolkit::quoted(s.command) +
                                    " (add, query, export, locate or forget)");
    // names is not empty here, so the subtraction can't wrap. "locate DB calls 7" has four names
    // and gives 3, exactly what locate takes.
    const size_t given = names.size() - 1;
    if (given < shape->least) return toolkit::usage_error(shape->missing);
    if (given > shape->most) return toolkit::usage_error("too many arguments");
    s.db = names[1];
    // Every command needs at least two arguments, so names[1] exists and args holds at least one
    // entry, two for locate. The run_ functions index args without checking again.
    s.args.assign(names.begin() + 2, names.end());
    // An option that the command does not take is a mistake worth saying.
    if ((s.jobs_given || s.date_given || s.add.xot_ports.size() > 1 || s.thresholds_given) &&
        s.command != "add")
        return toolkit::usage_error("--jobs, --date, --xot-port and --threshold go with add");
    if (s.quiet && s.command != "add" && s.command != "forget")
        return toolkit::usage_error("--quiet goes with add and forget");
    if (s.format_given && s.command != "query")
        return toolkit::usage_error("--format goes with query");
    if (s.view && s.command != "locate") return toolkit::usage_error("--view goes with locate");
    // sysconf returns -1 when it can't tell the number of processors; one job is used then.
    if (!s.jobs_given) {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        s.add.jobs = n > 0 ? static_cast<unsigned>(n) : 1;
    }
    return -1;
}

// "1.2 GB", "812.3 MB", "14.0 kB": decimal units, as disks are sold.
std::string octets_text(double n) {
    const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    size_t u = 0;
    // The bound on u keeps larger values in TB instead of running past the table. 1234567 is
    // divided twice, to 1.234567, and prints as "1.2 MB".
    while (n >= 1000 && u + 1 < std::size(kUnits)) {
        n /= 1000;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", n, kUnits[u]);
    return text;
}

// The progress line on a terminal: redrawn in place, wiped at the end.
class Progress {
   public:
    // Standard error must be a terminal as well, or the redraw sequences would end up in a file or
    // a pipe.
    explicit Progress(bool on) : on_(on && ::isatty(2) == 1) {}
    void show(const lnkindex::AddFigures& f) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most five times a second, except that the last file is always shown, so the
        // final count isn't lost to the time limit.
        if (now - last_ < std::chrono::milliseconds(200) && f.done != f.files) return;
        last_ = now;
        // The rate is the average since this object was built, not the speed of the moment; a zero
        // time gives 0 instead of a division by zero.
        const double s = std::chrono::duration<double>(now - start_).count();
        // The carriage return goes back to the start of the line, and the closing escape sequence
        // erases what a longer earlier line left behind.
        const std::string line = "\r" + std::to_string(f.done) + "/" + std::to_string(f.files) +
                                 " files  " + octets_text(static_cast<double>(f.octets)) + "  " +
                                 octets_text(s > 0 ? static_cast<double>(f.octets) / s : 0) +
                                 "/s\x1b[K";
        shown_ = true;
        (void)!::write(2, line.data(), line.size());
    }
    // Does nothing unless a line is on the screen, so it may be called before each message and
    // again at the end; the next show draws the line anew.
    void wipe() {
        if (shown_) (void)!::write(2, "\r\x1b[K", 4);
        shown_ = false;
    }

   private:
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

// The workers each build and free a file's analysis at once: glibc's allocator would grow and
// trim each thread's heap a little at a time, every step a call that takes the kernel's lock on
// the address space, for which the workers then queue. Grow by 64 MiB and keep up to 128 MiB.
void large_heap_steps() {
#ifdef __GLIBC__
    // Setting either value also turns off glibc's own adjustment of its mmap and trim thresholds,
    // which would otherwise move as large blocks are freed.
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

int run_add(Settings& s) {
    large_heap_steps();
    std::vector<std::string> files;
    // A failure to list some path doesn't stop the run: what was found is still indexed, and the
    // result only decides the exit status at the end.
    const bool listed = lnkindex::list_files(s.args, s.db, files);
    lnkindex::Database db(s.db, lnkindex::Database::kReadWrite);
    lnkindex::prepare_for_writing(db);
    lnkindex::AddFigures f;
    Progress progress(!s.quiet);
    const auto start = std::chrono::steady_clock::now();
    lnkindex::add_files(
        db, files, s.add, f, [&](const lnkindex::AddFigures& now) { progress.show(now); },
        [&](const std::string& path, const std::string& why) {
            // The progress line has no newline, so a message written without this would run on
            // from its end.
            progress.wipe();
            toolkit::message(path, why);
        });
    progress.wipe();
    if (!s.quiet) {
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Stays empty when nothing was added or no time was measured, which leaves the rate out of
        // the summary and avoids dividing by zero.
        char rate[64] = "";
        if (secs > 0 && f.octets_added > 0)
            std::snprintf(rate, sizeof rate, ", %s/s",
                          octets_text(static_cast<double>(f.octets_added) / secs).c_str());
        // The summary adds refused and unreadable files into one number, though only the
        // unreadable ones affect the exit status.
        toolkit::message(
            "", std::to_string(f.added) + " added, " + std::to_string(f.replaced) + " replaced, " +
                    std::to_string(f.unchanged) + " unchanged, " +
                    std::to_string(f.refused + f.unreadable) + " refused (" +
                    octets_text(static_cast<double>(f.octets_added)) + " analysed in " +
                    std::to_string(static_cast<int64_t>(secs * 1000)) + " ms" + rate + "; " +
                    std::to_string(f.calls) + " calls, " + std::to_string(f.events) + " events)");
    }
    // Files that were merely refused leave the status at 0; a failed listing or an unreadable file
    // makes it 2.
    return listed && f.unreadable == 0 ? kExitOk : kExitIo;
}

// A database named for reading must be there: SQLite would say only that it cannot open it.
int must_exist(const std::string& path) {
    // errno has to be read straight after the call, before anything else can change it.
    if (::access(path.c_str(), R_OK) != 0)
        return toolkit::fail(path, std::strerror(errno), kExitIo);
    return kExitOk;
}

int run_query(Settings& s) {
    if (const int st = must_exist(s.db); st != kExitOk) return st;
    lnkindex::Database db(s.db, lnkindex::Database::kReadOnly);
    lnkindex::Statement q = db.prepare(s.args[0]);
    toolkit::Output out;
    const toolkit::Input none;
    if (const int st = out.open("-", none, toolkit::Output::text, "result"); st != kExitOk)
        return st;
    // A false result is reported as a failed write; an lnkindex::Error thrown on the way is caught
    // in run instead.
    const bool ok = lnkindex::print_rows(
        q, s.format, [&](std::string_view text) { return out.write(text.data(), text.size()); });
    if (!ok) return out.write_failed();
    return out.commit();
}

int run_export(Settings& s) {
    if (const int st = must_exist(s.db); st != kExitOk) return st;
    lnkindex::Database db(s.db, lnkindex::Database::kReadOnly);
    lnkindex::check_for_reading(db);
    lnkindex::Exported done;
    if (const int st = lnkindex::export_all(db, s.args[0], done); st != kExitOk) return st;
    return kExitOk;
}

// The table and the id are checked before the database is opened, so a bad command line gets
// status 1 even if the file is missing.
int run_locate(Settings& s) {
    const std::string& table = s.args[0];
    // An SQL expression, not a value. It and the table name are pasted into the statement, since
    // SQL can't bind names; only the three tables accepted here get that far.
    const char* record = nullptr;
    if (table == "calls") {
        // A call whose start_record is NULL is located by first_record: NULL and 40 give 40.
        record = "coalesce(start_record, first_record)";
    } else if (table == "link_events" || table == "packet_events") {
        record = "record";
    } else {
        return toolkit::usage_error(
            "locate finds rows of calls, link_events or packet_events, "
            "not " +
            toolkit::quoted(table));
    }
    uint64_t id = 0;
    // SQLite's integers are signed 64-bit, hence the upper limit.
    if (!toolkit::parse_number(s.args[1], 1, INT64_MAX, id))
        return toolkit::usage_error("a row's id is a number from 1, not " +
                                    toolkit::quoted(s.args[1]));
    if (const int st = must_exist(s.db); st != kExitOk) return st;
    lnkindex::Database db(s.db, lnkindex::Database::kReadOnly);
    lnkindex::check_for_reading(db);
    // The path and the record come first, so they are columns 0 and 1 whatever columns the table
    // has. trace_id and the record columns are unqualified, so a column of the same name in traces
    // would make the statement ambiguous.
    lnkindex::Statement q =
        db.prepare(std::string("SELECT traces.path, ") + record + ", " + table + ".* FROM " +
                   table + " JOIN traces ON traces.id = trace_id WHERE " + table + ".id = ?1");
    q.bind(1, lnkindex::Value::of(id));
    if (!q.step())
        return toolkit::fail(s.db, "no row " + std::to_string(id) + " in " + table, kExitIo);
    const std::string path = q.text(0);
    const std::string at = q.text(1);
    if (!s.view) {
        const std::string line = path + "\t" + at + "\n";
        // stdout is buffered, so a full disk may show only at the flush; both results are checked.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fflush(stdout) != 0)
            return toolkit::fail("standard output", std::strerror(errno), kExitIo);
        return kExitOk;
    }
    // The browser takes the file and record as arguments of its own: no shell sees them.
    std::vector<std::string> args{"lnkview", "--record", at, "--", path};
    // These pointers refer into the strings of args, which must not change before execvp. The "--"
    // there keeps a path that begins with a dash from being taken as an option.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("lnkview", argv.data());
    // execvp returns only when it fails, so reaching this line means lnkview wasn't started.
    return toolkit::fail("lnkview", std::strerror(errno), kExitIo);
}

int run_forget(Settings& s) {
    if (const int st = must_exist(s.db); st != kExitOk) return st;
    lnkindex::Database db(s.db, lnkindex::Database::kReadWrite);
    lnkindex::check_for_reading(db);  // an empty database is no index to make here
    lnkindex::prepare_for_writing(db);
    std::vector<std::string> unknown;
    // Paths that match nothing are collected in unknown, not treated as an error that stops the
    // rest.
    const lnkindex::Forgotten f = lnkindex::forget(db, s.args, unknown);
    for (const std::string& path : unknown)
        toolkit::message(path, "not in the index");
    if (!s.quiet)
        toolkit::message("", std::to_string(f.traces) + " traces forgotten (" +
                                 std::to_string(f.calls) + " calls, " + std::to_string(f.events) +
                                 " events)");
    // Unknown paths are named and give status 1 even with --quiet, which silences the summary
    // alone.
    return unknown.empty() ? kExitOk : kExitUsage;
}

// The last return needs no test, as parse lets only the five commands through. Any lnkindex::Error
// from them ends here as a message naming the database, with status 2.
int run(Settings& s) {
    try {
        if (s.command == "add") return run_add(s);
        if (s.command == "query") return run_query(s);
        if (s.command == "export") return run_export(s);
        if (s.command == "forget") return run_forget(s);
        return run_locate(s);
    } catch (const lnkindex::Error& e) {
        return toolkit::fail(s.db, e.what(), kExitIo);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnkindex", LNK_VERSION, argc, argv, parse, run);
}
