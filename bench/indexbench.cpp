// indexbench LNKINDEX DIR: lnkindex on an archive of generated traces in DIR: the aggregate rate
// of add with a worker per processor and with one, the speed-up between them, a run again on
// the unchanged archive, and the time of queries on an index of at least 1,000,000 calls,
// each beside its goal.
//
// Environment: BENCH_INDEX_MB (the archive's size, default 2000), BENCH_INDEX_FILES (its
// traces, default 40), BENCH_INDEX_CALLS (the calls of the query index, default 1000000).
// The traces stay in DIR/index-archive and are made again only when their size changes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tracegen.h"
#include "index/db.h"

namespace {

namespace fs = std::filesystem;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atol(v) : fallback;
}

// Runs the command and returns its seconds; a failure ends the benchmark.
double timed(const std::vector<std::string>& argv) {
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "indexbench: %s failed\n", argv[0].c_str());
        std::exit(2);
    }
    return now() - start;
}

void remove_db(const fs::path& db) {
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(db.string() + suffix);
}

// The archive: `files` traces of the same size, a day each from 1 March 2025, on four lines.
std::vector<fs::path> make_archive(const fs::path& dir, uint64_t bytes, unsigned files) {
    fs::create_directories(dir);
    std::vector<fs::path> out;
    const uint64_t each = bytes / files;
    for (unsigned i = 0; i < files; ++i) {
        const unsigned day = i / 4;  // 0 .. : four lines a day
        char name[64];
        std::snprintf(name, sizeof name, "line%u-2025-%02u-%02u.trc", i % 4 + 1,
                      3 + (day >= 31 ? 1 : 0), day % 31 + 1);
        const fs::path p = dir / name;
        out.push_back(p);
        std::error_code ec;
        if (fs::file_size(p, ec) >= each && fs::file_size(p, ec) < each + 70000) continue;
        std::FILE* f = std::fopen(p.c_str(), "wb");
        tracegen::Totals totals;
        if (f == nullptr || !tracegen::write_trace(f, each, 1000 + i, totals) ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "indexbench: cannot write %s\n", p.c_str());
            std::exit(2);
        }
    }
    return out;
}

// The median seconds of runs of sql on db, and the rows of its first answer's first column.
double query_ms(lnkindex::Database& db, const std::string& sql, std::string& answer) {
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const double start = now();
        lnkindex::Statement s = db.prepare(sql);
        int64_t rows = 0;
        while (s.step())
            if (rows++ == 0) answer = s.text(0);
        times.push_back((now() - start) * 1000);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

const char* met(bool ok) {
    return ok ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: indexbench LNKINDEX DIR\n");
        return 1;
    }
    const std::string lnkindex = argv[1];
    const fs::path dir = argv[2];
    const uint64_t mb = static_cast<uint64_t>(env_number("BENCH_INDEX_MB", 2000));
    const auto files = static_cast<unsigned>(std::max(1L, env_number("BENCH_INDEX_FILES", 40)));
    const auto want_calls = static_cast<int64_t>(env_number("BENCH_INDEX_CALLS", 1000000));
    const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));

    std::printf("\nlnkindex: %llu MB of generated traces in %u files, %ld processors\n",
                static_cast<unsigned long long>(mb), files, cpus);
    const fs::path archive = dir / "index-archive";
    const std::vector<fs::path> generated = make_archive(archive, mb * 1000000, files);
    const double octets = static_cast<double>(mb) * 1e6;

    const fs::path db = dir / "index-bench.db";
    remove_db(db);
    const std::string jobs = std::to_string(cpus);
    // The machine may be shared: its load beside the figures.
    double load_before[1] = {0}, load_after[1] = {0};
    getloadavg(load_before, 1);
    const double parallel =
        timed({lnkindex, "add", "-q", "-j", jobs, db.string(), archive.string()});
    const double again = timed({lnkindex, "add", "-q", "-j", jobs, db.string(), archive.string()});
    remove_db(db);
    const double single = timed({lnkindex, "add", "-q", "-j", "1", db.string(), archive.string()});
    getloadavg(load_after, 1);
    // One file into an empty index: mostly its analysis, what one worker does.
    const fs::path one_db = dir / "index-one.db";
    remove_db(one_db);
    const double one =
        timed({lnkindex, "add", "-q", "-j", "1", one_db.string(), generated.front().string()});
    const double one_mb = static_cast<double>(fs::file_size(generated.front())) / 1e6;
    remove_db(one_db);

    int64_t calls = 0, events = 0;
    {
        lnkindex::Database d(db.string(), lnkindex::Database::kReadOnly);
        calls = d.scalar("SELECT count(*) FROM calls").integer;
        events = d.scalar(
                      "SELECT (SELECT count(*) FROM link_events) + "
                      "(SELECT count(*) FROM packet_events)")
                     .integer;
    }
    std::printf("  add -j %-3s %7.2f s  %6.0f MB/s  %.0f calls/s, %.0f events/s\n", jobs.c_str(),
                parallel, static_cast<double>(octets) / 1e6 / parallel,
                static_cast<double>(calls) / parallel, static_cast<double>(events) / parallel);
    std::printf("  add -j 1   %7.2f s  %6.0f MB/s\n", single, octets / 1e6 / single);
    std::printf("  machine load (1 minute) %.1f before, %.1f after\n", load_before[0],
                load_after[0]);
    std::printf("  one file alone into an empty index (%.0f MB): %.2f s, %.0f MB/s\n", one_mb, one,
                one_mb / one);
    std::printf("  add again, unchanged: %.3f s\n", again);
    std::printf("  the index: %lld calls, %lld events, %.0f MB\n", static_cast<long long>(calls),
                static_cast<long long>(events), static_cast<double>(fs::file_size(db)) / 1e6);

    // The query index: the archive, and more of its traces under other names (links to the
    // same files, on other days), until it holds the calls asked for.
    const fs::path more = dir / "index-more";
    fs::remove_all(more);
    fs::create_directories(more);
    const std::vector<fs::path> traces = make_archive(archive, mb * 1000000, files);
    const double calls_per_file = static_cast<double>(calls) / files;
    const auto extra = static_cast<unsigned>(
        std::max(0.0,
                 (static_cast<double>(want_calls) - static_cast<double>(calls)) / calls_per_file) +
        1);
    for (unsigned i = 0; i < extra; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "line%u-2025-05-%02u.trc", i % 4 + 1, i / 4 % 28 + 1);
        fs::create_hard_link(traces[i % traces.size()], more / name);
    }
    timed({lnkindex, "add", "-q", "-j", jobs, db.string(), more.string()});

    lnkindex::Database d(db.string(), lnkindex::Database::kReadOnly);
    const int64_t all_calls = d.scalar("SELECT count(*) FROM calls").integer;
    // An address from the middle of the table.
    const std::string address =
        d.scalar("SELECT called FROM calls WHERE id = " + std::to_string(all_calls / 2)).text;
    const std::string march = "cause = 5 AND start_ts >= '2025-03-01' AND start_ts < '2025-04-01'";
    std::string n_address, n_cause, n_days, n_sum;
    const double by_address =
        query_ms(d, "SELECT count(*), sum(duration_s) FROM calls WHERE called = '" + address + "'",
                 n_address);
    // One cause over one month: counted, counted per day (both from the index alone), and
    // with a figure of every call read from the table.
    const double by_cause = query_ms(d, "SELECT count(*) FROM calls WHERE " + march, n_cause);
    const double by_day = query_ms(d,
                                   "SELECT count(*) FROM (SELECT substr(start_ts, 1, 10) AS day, "
                                   "count(*) FROM calls WHERE " +
                                       march + " GROUP BY day)",
                                   n_days);
    const double with_rows = query_ms(d, "SELECT sum(duration_s) FROM calls WHERE " + march, n_sum);
    // A span of time alone, through the indexes that begin with the cause or the event.
    std::string n_span, n_month;
    const double span = query_ms(d,
                                 "SELECT count(*) FROM link_events WHERE ts >= "
                                 "'2025-03-02T10:00' AND ts < '2025-03-02T10:05'",
                                 n_span);
    const double month = query_ms(d,
                                  "SELECT count(*) FROM (SELECT substr(start_ts, 1, 10) AS day, "
                                  "count(*) FROM calls WHERE start_ts >= '2025-03-01' AND "
                                  "start_ts < '2025-04-01' GROUP BY day)",
                                  n_month);
    std::printf(
        "  on %lld calls (median of 7): called = '%s' %.2f ms (%s calls);\n"
        "    cause 5 in March: counted %.2f ms (%s calls), per day %.2f ms (%s days), "
        "their durations summed %.2f ms\n",
        static_cast<long long>(all_calls), address.c_str(), by_address, n_address.c_str(), by_cause,
        n_cause.c_str(), by_day, n_days.c_str(), with_rows);

    const double rate = octets / 1e9 / parallel;
    const double speedup = single / parallel;
    const double want_speedup = 0.6 * static_cast<double>(std::min(cpus, 8L));
    std::printf("\nGoals (lnkindex):\n");
    std::printf("  aggregate rate at -j %ld: %.2f GB/s (goal: 1 GB/s or more): %s\n", cpus, rate,
                met(rate >= 1));
    std::printf("  speed-up over -j 1: %.2fx (goal: %.1fx, 0.6 times the processors up to 8): %s\n",
                speedup, want_speedup, met(speedup >= want_speedup));
    std::printf("  add again on the unchanged archive: %.3f s (goal: under 1 s): %s\n", again,
                met(again < 1));
    std::printf(
        "  queries on %lld calls: one address %.2f ms, one cause in a month %.2f ms "
        "counted and %.2f ms per day (goal: under 50 ms, 1,000,000 calls or more): %s\n",
        static_cast<long long>(all_calls), by_address, by_cause, by_day,
        met(by_address < 50 && by_cause < 50 && by_day < 50 && all_calls >= want_calls));
    std::printf("  beyond the goal: a column read from each of that month's calls: %.2f ms\n",
                with_rows);
    std::printf(
        "  beyond the goal: the link events of five minutes %.2f ms (%s), every call of March "
        "counted per day %.2f ms (%s days)\n",
        span, n_span.c_str(), month, n_month.c_str());
    return 0;
}
