/*
 * Turns paths into rows of the index, and takes rows out again. list_files makes the list;
 * add_files then starts workers that each take a file number from the Pipeline, run index_one on
 * that file and put the Outcome back. The calling thread fetches the Outcomes strictly in file
 * order, writes them and keeps the figures, so it alone uses the database connection. The workers
 * share the map of files already indexed without a lock, since it is filled before they start and
 * not changed after. forget looks up traces by the same kind of absolute path.
 */
#include "index/add.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "index/rows.h"
#include "index/schema.h"
#include "index/source.h"
#include "toolkit/toolkit.h"

namespace lnkindex {

namespace {

namespace fs = std::filesystem;

// Works on the text alone: "/srv/a/../b" becomes "/srv/b", and symbolic links are not followed. A
// path that cannot be made absolute is normalised as it was given.
std::string absolute(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// What a worker made of one file.
struct Outcome {
    enum Kind { kAdded, kReplaced, kUnchanged, kRefused, kUnreadable } kind = kAdded;
    Rows rows;      // the traces row; the others are staged
    Staged staged;  // the rows of the other tables
    std::vector<std::string> warnings;
    std::string why;
    uint64_t size = 0, calls = 0, events = 0;
};

Outcome index_one(const std::string& path, const std::map<std::string, Indexed>& known,
                  const AddOptions& options, const std::string& thresholds) {
    Outcome out;
    Fingerprint f;
    if (!fingerprint(path, f)) {
        out.kind = Outcome::kUnreadable;
        out.why = std::strerror(errno);
        return out;
    }
    out.size = f.size;
    const auto was = known.find(path);
    if (was != known.end()) {
        const Indexed& i = was->second;
        // All five must agree for the file to be passed over. The modification time is compared as
        // text to the nanosecond, so a file that was only touched is analysed again though its
        // hash is the same.
        if (i.size == f.size && i.mtime == mtime_text(f.mtime_ns) && i.hash == f.hash &&
            i.schema >= kRowsVersion && i.thresholds == thresholds) {
            out.kind = Outcome::kUnchanged;
            return out;
        }
    }
    const Analysed a = analyse_file(path, options.analysis, options.xot_ports);
    if (a.kind == Analysed::kForeign || a.kind == Analysed::kUnreadable) {
        out.kind = a.kind == Analysed::kForeign ? Outcome::kRefused : Outcome::kUnreadable;
        out.why = a.why;
        return out;
    }
    out.kind = was != known.end() ? Outcome::kReplaced : Outcome::kAdded;
    out.warnings = a.warnings;
    out.rows =
        extract(a, path, f, date_file(a, path, f, options.date_days), now_us(), options.thresholds);
    // The worker binds the rows into a database of their own, so that the writer only copies.
    out.staged = stage(out.rows);
    // Emptied only after stage has read them: a result may wait in the Pipeline for its turn, and
    // would otherwise hold these rows beside the staged ones.
    out.rows.children.clear();
    out.calls = a.report.calls.size();
    out.events = a.report.link_events.size() + a.report.packet_events.size();
    return out;
}

// Results handed from the workers to the writer, in file order; a worker waits before taking
// a file too far ahead of the writer, so at most `window` results wait at once.
class Pipeline {
   public:
    Pipeline(size_t files, size_t window) : files_(files), window_(window) {}

    // The next file for a worker, or files_ when there is none left.
    size_t take() {
        std::unique_lock<std::mutex> lock(m_);
        // With a window of 4 and nothing written, files 0 to 3 are handed out and the next caller
        // sleeps until written_ is 1. The file the writer waits for is always within the window,
        // so the two sides cannot block each other as long as the window is at least 1.
        room_.wait(lock, [&] { return stop_ || next_ >= files_ || next_ < written_ + window_; });
        return stop_ ? files_ : next_ < files_ ? next_++ : files_;
    }
    void put(size_t i, Outcome o) {
        std::lock_guard<std::mutex> lock(m_);
        ready_.emplace(i, std::move(o));
        done_.notify_all();
    }
    // The result of the next file to write, waiting up to `wait` for it.
    bool next(Outcome& o, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_);
        // Waits for one particular file: if 5 is ready before 4, it stays in the map until 4 has
        // been taken. On a timeout o is left as it was.
        if (!done_.wait_for(lock, wait, [&] { return ready_.count(written_) != 0; })) return false;
        auto it = ready_.find(written_);
        o = std::move(it->second);
        ready_.erase(it);
        ++written_;
        room_.notify_all();
        return true;
    }
    void stop() {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        room_.notify_all();
    }

   private:
    std::mutex m_;
    std::condition_variable room_, done_;
    const size_t files_, window_;
    size_t next_ = 0, written_ = 0;
    bool stop_ = false;
    std::map<size_t, Outcome> ready_;
};

}  // namespace

bool list_files(const std::vector<std::string>& paths, const std::string& database,
                std::vector<std::string>& files) {
    bool ok = true;
    // The database and the files SQLite keeps beside it, should they lie in the archive.
    std::set<std::string> own;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        own.insert(absolute(database + suffix));
    std::set<std::string> seen;
    auto add = [&](const std::string& p) {
        const std::string a = absolute(p);
        if (own.count(a) == 0 && seen.insert(a).second) files.push_back(a);
    };
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            toolkit::message(path, std::strerror(errno));
            ok = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            add(path);
            continue;
        }
        std::vector<std::string> found;
        std::error_code ec;
        // If the folder cannot be opened, ec is set and the loop does not run. An error on the way
        // also ends the loop, but what was found until then is still added below.
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec)) found.push_back(it->path().string());
        }
        if (ec) {
            toolkit::message(path, ec.message());
            ok = false;
        }
        // A folder is read in no fixed order. Sorting makes the order of writing the same on each
        // run; the paths given keep their own order.
        std::sort(found.begin(), found.end());
        for (const std::string& f : found)
            add(f);
    }
    return ok;
}

// figures must come in with done at 0, since done serves as the index of the next file to write
// and has to keep step with the Pipeline's own count.
void add_files(Database& db, const std::vector<std::string>& files, const AddOptions& options,
               AddFigures& figures, const std::function<void(const AddFigures&)>& progress,
               const std::function<void(const std::string&, const std::string&)>& warn) {
    const std::map<std::string, Indexed> known = indexed_files(db);
    // A trace whose findings were found with other thresholds is indexed again.
    const std::string thresholds = thresholds_text(options.thresholds);
    Writer writer(db);
    figures.files = files.size();
    // With 8 jobs and 3 files there are 3 workers and a window of 6; with no files, one worker
    // that ends at once.
    const unsigned jobs =
        std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(files.size())));
    Pipeline pipeline(files.size(), 2 * size_t{jobs});
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
            for (size_t i; (i = pipeline.take()) < files.size();) {
                Outcome o;
                // An exception leaving a thread's function would end the process, so these become
                // a result like any other. The put after them has to happen for each file taken:
                // the writer would wait for ever for a missing number.
                try {
                    o = index_one(files[i], known, options, thresholds);
                } catch (const std::bad_alloc&) {
                    o = Outcome{};
                    o.kind = Outcome::kUnreadable;
                    o.why = "out of memory";
                } catch (const Error& e) {
                    o = Outcome{};
                    o.kind = Outcome::kUnreadable;
                    o.why = e.what();
                }
                pipeline.put(i, std::move(o));
            }
        });
    }
    try {
        while (figures.done < files.size()) {
            Outcome o;
            // A long analysis brings no result for a while; the timeout lets progress be called
            // about five times a second meanwhile.
            if (!pipeline.next(o, std::chrono::milliseconds(200))) {
                progress(figures);
                continue;
            }
            const std::string& path = files[figures.done];
            for (const std::string& w : o.warnings)
                warn(path, w);
            switch (o.kind) {
                case Outcome::kAdded:
                case Outcome::kReplaced: {
                    const auto from = std::chrono::steady_clock::now();
                    writer.put(o.rows, std::move(o.staged));
                    figures.writing_s +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - from)
                            .count();
                }
                    ++(o.kind == Outcome::kAdded ? figures.added : figures.replaced);
                    figures.octets_added += o.size;
                    figures.calls += o.calls;
                    figures.events += o.events;
                    break;
                case Outcome::kUnchanged:
                    ++figures.unchanged;
                    break;
                case Outcome::kRefused:
                    warn(path, o.why + ": skipped");
                    ++figures.refused;
                    break;
                case Outcome::kUnreadable:
                    warn(path, o.why);
                    ++figures.unreadable;
                    break;
            }
            figures.octets += o.size;
            ++figures.done;
            progress(figures);
        }
    } catch (...) {
        // Before the join: a worker asleep in take would otherwise never wake, as nothing is being
        // written any more.
        pipeline.stop();
        for (std::thread& t : workers)
            t.join();
        throw;
    }
    for (std::thread& t : workers)
        t.join();
    // The statistics follow the rows; a database that has none yet (upgraded, say) gets them.
    if (figures.added + figures.replaced > 0 ||
        db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'").integer == 0)
        keep_statistics(db);
}

Forgotten forget(Database& db, const std::vector<std::string>& paths,
                 std::vector<std::string>& unknown) {
    Forgotten out;
    Transaction t(db);
    // The file itself, or every trace below the folder: a prefix that ends in a separator, so
    // that /srv/line7 does not take /srv/line70 with it.
    Statement find = db.prepare(
        "SELECT id, calls, link_events + packet_events FROM traces "
        "WHERE path = ?1 OR substr(path, 1, length(?2)) = ?2");
    Statement drop = db.prepare("DELETE FROM traces WHERE id = ?1");
    std::vector<Statement> drop_rows;
    for (const ChildTable& c : child_tables())
        drop_rows.push_back(db.prepare("DELETE FROM " + c.name + " WHERE trace_id = ?1"));
    for (const std::string& path : paths) {
        std::string a = absolute(path);
        // "/srv/line7/" loses its last separator so that it can equal a stored file path; "/"
        // itself is kept.
        while (a.size() > 1 && a.back() == '/')
            a.pop_back();
        const Value file = Value::of(a);
        // For "/srv/line7" this is "/srv/line7/", compared with the first 11 characters of each
        // path. It is not a pattern, so a % or _ in it stands for itself.
        const Value below = Value::of(file.text == "/" ? file.text : file.text + "/");
        find.reset();
        find.bind(1, file);  // bound where they lie, as they are
        find.bind(2, below);
        // Collected first, so that no row is deleted while find is still reading the table.
        std::vector<int64_t> ids;
        while (find.step()) {
            ids.push_back(find.integer(0));
            out.calls += static_cast<uint64_t>(find.integer(1));
            out.events += static_cast<uint64_t>(find.integer(2));
        }
        find.reset();
        // A path given twice, or one below a folder given before it, is unknown the second time:
        // its rows are already gone.
        if (ids.empty()) unknown.push_back(path);
        for (const int64_t id : ids) {
            const Value v = Value::of(id);
            for (Statement& d : drop_rows) {
                d.reset();
                d.bind(1, v);
                d.step();
            }
            drop.reset();
            drop.bind(1, v);
            drop.step();
            ++out.traces;
        }
    }
    t.commit();
    return out;
}

}  // namespace lnkindex
