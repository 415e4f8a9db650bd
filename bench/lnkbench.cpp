// lnkbench LNKSHOW DIR: times lnkshow against `xxd -p` and `cat` on generated traces in DIR and
// prints one table per trace size, the peak resident memory of every command, and how the
// figures stand against our goals; then the size of lnkstat's HTML report of the large trace
// and of the sample, and how long headless Chromium takes to render the large one.
//
// Environment: BENCH_MB (size of the large trace, default 200; the small one is a tenth),
// BENCH_RUNS (runs per command, default 7; the median is shown), BENCH_HUGE_MB (a trace this
// large is piped through lnkshow once to show that memory does not grow; default 2000, 0 skips).
// Every command runs on the one processor the benchmark started on, so that all of them see
// the same caches and clock.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/tracegen.h"
#include "bench/xotcap.h"

namespace {

constexpr uint64_t kSeed = 1;

struct Run {
    double seconds = 0;
    long peak_kib = 0;  // resident set, as the kernel accounted it
    int status = 0;
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "lnkbench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Runs argv with standard input from in_fd and standard output to out_fd.
Run run(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd = 2) {
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) die("wait4");
    Run r;
    r.seconds = now() - start;
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

struct Command {
    std::string name;
    std::vector<std::string> argv;  // the trace's name is appended as the tool expects it
    bool lnkshow;
};

std::vector<std::string> with_trace(const Command& c, const std::string& trace) {
    std::vector<std::string> argv = c.argv;
    argv.push_back(c.lnkshow ? "-i" + trace : trace);
    return argv;
}

struct Trace {
    std::string path;
    tracegen::Totals totals;
};

// A line of the tables: a command on a trace, its listing to /dev/null or to a file.
struct Job {
    const Command* command;
    const Trace* trace;
    bool to_file;
    std::vector<double> times;
    double seconds = 0;  // the median of the runs
    long peak_kib = 0;   // the largest of the runs
};

// Every job runs once a round, after one untimed round that brings the programs and the traces
// into memory: a spell of load on the machine then falls on all the jobs alike, not on the
// runs of one of them, and the large and the small trace are timed under the same conditions.
void measure(std::vector<Job>& jobs, const std::string& file_path, int runs) {
    const int in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
    for (int round = -1; round < runs; ++round) {
        for (Job& j : jobs) {
            const int out =
                j.to_file ? open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : null_out;
            if (out < 0) die(file_path);
            const Run r = run(with_trace(*j.command, j.trace->path), in, out);
            if (j.to_file) {
                // Gone before it is written back, which would load the runs that follow.
                close(out);
                unlink(file_path.c_str());
            }
            if (r.status != 0) {
                std::fprintf(stderr, "lnkbench: %s ended with status %d\n", j.command->name.c_str(),
                             r.status);
                std::exit(2);
            }
            j.peak_kib = std::max(j.peak_kib, r.peak_kib);
            if (round >= 0) j.times.push_back(r.seconds);
        }
    }
    close(in);
    close(null_out);
    for (Job& j : jobs) {
        std::sort(j.times.begin(), j.times.end());
        j.seconds = j.times[j.times.size() / 2];
    }
}

Trace generate(const std::string& path, uint64_t bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) die(path);
    Trace t{path, {}};
    // On disk before the timing starts, so that no run shares the machine with its write-back.
    if (!tracegen::write_trace(out, bytes, kSeed, t.totals) || fsync(fileno(out)) != 0 ||
        std::fclose(out) != 0)
        die(path);
    return t;
}

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown CPU";
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

std::string rate(double per_second) {
    char text[32];
    if (per_second >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f M", per_second / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0f k", per_second / 1e3);
    }
    return text;
}

const char* target_name(const Job& j) {
    return j.to_file ? "file" : "/dev/null";
}

const Job* find(const std::vector<Job>& jobs, const std::string& name, const Trace& trace,
                bool to_file) {
    for (const Job& j : jobs)
        if (j.command->name == name && j.trace == &trace && j.to_file == to_file) return &j;
    return nullptr;
}

void print_table(const Trace& t, const std::vector<Job>& jobs) {
    const double mb = static_cast<double>(t.totals.bytes) / 1e6;
    std::printf("\n%.1f MB trace, %llu records (median of the runs, peak RSS the largest):\n", mb,
                static_cast<unsigned long long>(t.totals.records));
    std::printf("  %-16s %-10s %8s %9s %12s %9s %9s\n", "command", "output", "seconds", "MB/s",
                "records/s", "vs xxd -p", "peak RSS");
    for (const Job& j : jobs) {
        if (j.trace != &t) continue;
        const Job* xxd = find(jobs, "xxd -p", t, j.to_file);
        char ratio[16] = "-";
        if (xxd != nullptr) std::snprintf(ratio, sizeof ratio, "%.1fx", xxd->seconds / j.seconds);
        std::printf("  %-16s %-10s %8.3f %9.0f %12s %9s %6.2f MiB\n", j.command->name.c_str(),
                    target_name(j), j.seconds, mb / j.seconds,
                    rate(static_cast<double>(t.totals.records) / j.seconds).c_str(), ratio,
                    mib(j.peak_kib));
    }
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// What the command line and the environment ask for.
struct Settings {
    std::string lnkshow, dir;
    uint64_t big_bytes = 0;
    uint64_t huge_bytes = 0;  // 0: no piped run
    int runs = 1;
};

Settings read_settings(char** argv) {
    Settings s;
    s.lnkshow = argv[1];
    s.dir = argv[2];
    s.big_bytes = static_cast<uint64_t>(env_number("BENCH_MB", 200)) * 1000000;
    s.runs = static_cast<int>(std::max(1L, env_number("BENCH_RUNS", 7)));
    s.huge_bytes = static_cast<uint64_t>(env_number("BENCH_HUGE_MB", 2000)) * 1000000;
    return s;
}

// Keeps this process, and so every child, on the processor it runs on now; gives that
// processor and all the ones it was allowed before.
int pin_to_current_cpu(cpu_set_t& all_cpus) {
    cpu_set_t one_cpu;
    sched_getaffinity(0, sizeof all_cpus, &all_cpus);
    const int cpu = sched_getcpu();
    CPU_ZERO(&one_cpu);
    CPU_SET(cpu, &one_cpu);
    sched_setaffinity(0, sizeof one_cpu, &one_cpu);  // the children inherit it
    return cpu;
}

bool have_xxd() {
    const int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
    const bool found = run({"xxd", "-v"}, null_in, null_out, null_out).status == 0;
    close(null_in);
    close(null_out);
    if (!found) std::printf("xxd is not installed: no comparison with it\n");
    return found;
}

void print_machine(int cpu, int runs) {
    utsname host{};
    uname(&host);
    std::printf("lnkshow benchmark: %s, %ld CPUs, %s %s %s; g++ %s\n", cpu_model().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), host.sysname, host.release, host.machine,
                __VERSION__);
    std::printf("every command on CPU %d, in %d timed rounds after one untimed\n", cpu, runs);
}

// The companion tools sit beside lnkshow in the build folder.
std::string tool(const std::string& lnkshow, const char* name) {
    return lnkshow.substr(0, lnkshow.rfind('/') + 1) + "tools/" + name;
}

std::vector<Command> commands_for(const std::string& lnkshow) {
    return {
        {"lnkshow -m0 -c", {lnkshow, "-m0", "-c"}, true},
        {"lnkshow -m1 -c", {lnkshow, "-m1", "-c"}, true},
        {"lnkshow -m2 -c", {lnkshow, "-m2", "-c"}, true},
        {"lnkshow -m0", {lnkshow, "-m0"}, true},
        {"lnkstat", {tool(lnkshow, "lnkstat")}, false},
        {"xxd -p", {"xxd", "-p"}, false},
        {"cat", {"cat"}, false},
    };
}

// Every command on the large trace to /dev/null and to a file; on the small and the empty
// trace to /dev/null only.
std::vector<Job> plan_jobs(const std::vector<Command>& commands, bool with_xxd, const Trace& big,
                           const Trace& small, const Trace& empty) {
    std::vector<Job> jobs;
    for (const bool to_file : {false, true})
        for (const Command& c : commands)
            if ((c.name != "xxd -p" || with_xxd) && (c.name != "lnkstat" || !to_file))
                jobs.push_back({&c, &big, to_file, {}});
    for (const Trace* t : {&small, &empty})
        for (const Command& c : commands)
            if (c.name != "xxd -p" || with_xxd) jobs.push_back({&c, t, false, {}});
    return jobs;
}

// What a run costs whatever the trace (starting the process) is timed on an empty trace
// and set aside, so that the growth compares the work that depends on the size. Gives the
// worst growth of lnkshow.
double print_growth(const std::vector<Command>& commands, const std::vector<Job>& jobs,
                    const Trace& big, const Trace& small, const Trace& empty) {
    std::printf("\nStart-up, timed on a trace that is a title alone:\n ");
    for (const Command& c : commands)
        if (const Job* e = find(jobs, c.name, empty, false))
            std::printf(" %s %.1f ms;", c.name.c_str(), e->seconds * 1e3);
    std::printf("\nGrowth of the rest, large trace against small (10.0 is linear):\n ");
    double worst_growth = 0;
    for (const Command& c : commands) {
        const Job* b = find(jobs, c.name, big, false);
        const Job* sm = find(jobs, c.name, small, false);
        const Job* e = find(jobs, c.name, empty, false);
        if (b == nullptr || sm == nullptr || e == nullptr) continue;
        const double growth = (b->seconds - e->seconds) / (sm->seconds - e->seconds);
        if (c.lnkshow) worst_growth = std::max(worst_growth, growth);
        std::printf(" %s %.1f;", c.name.c_str(), growth);
    }
    std::printf("\n");
    return worst_growth;
}

// A trace of huge_bytes straight from the generator through a pipe into lnkshow: nothing of
// it is ever on disk. Gives lnkshow's peak resident set.
long pipe_huge_trace(const Settings& s, int cpu, cpu_set_t all_cpus) {
    int pipe_fds[2];
    if (pipe(pipe_fds) < 0) die("pipe");
    const pid_t writer = fork();
    if (writer == 0) {
        // Any other processor: the generator must not take turns with lnkshow.
        CPU_CLR(cpu, &all_cpus);
        sched_setaffinity(0, sizeof all_cpus, &all_cpus);
        close(pipe_fds[0]);
        std::FILE* out = fdopen(pipe_fds[1], "wb");
        tracegen::Totals totals;
        _exit(tracegen::write_trace(out, s.huge_bytes, kSeed, totals) ? 0 : 1);
    }
    close(pipe_fds[1]);
    const int null_out = open("/dev/null", O_WRONLY);
    const Run r = run({s.lnkshow, "-m0", "-c"}, pipe_fds[0], null_out);
    close(null_out);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(writer, &status, 0);
    std::printf(
        "\n%.0f MB trace through a pipe, lnkshow -m0 -c to /dev/null: %.1f s (bound by "
        "the generator), peak RSS %.2f MiB\n",
        static_cast<double>(s.huge_bytes) / 1e6, r.seconds, mib(r.peak_kib));
    return r.peak_kib;
}

// The goals, from the large trace to /dev/null. huge_peak is 0 when no trace was piped.
void print_goals(const std::vector<Job>& jobs, const Trace& big, double worst_growth,
                 uint64_t huge_bytes, long huge_peak) {
    const Job* m0 = find(jobs, "lnkshow -m0 -c", big, false);
    const Job* m1 = find(jobs, "lnkshow -m1 -c", big, false);
    const Job* m2 = find(jobs, "lnkshow -m2 -c", big, false);
    const Job* xxd = find(jobs, "xxd -p", big, false);
    long small_peak = 0, big_peak = 0;
    for (const Job& j : jobs) {
        if (!j.command->lnkshow) continue;
        long& peak = j.trace == &big ? big_peak : small_peak;
        peak = std::max(peak, j.peak_kib);
    }
    if (huge_bytes == 0) huge_peak = big_peak;
    const long highest = std::max({small_peak, big_peak, huge_peak});
    const long lowest = std::min({small_peak, big_peak, huge_peak});

    std::printf("\nGoals (to /dev/null, where only the programs' own work is timed):\n");
    if (xxd != nullptr) {
        const double speedup = xxd->seconds / m0->seconds;
        const Job* m0_file = find(jobs, "lnkshow -m0 -c", big, true);
        const Job* xxd_file = find(jobs, "xxd -p", big, true);
        std::printf(
            "  -m0 -c against xxd -p: %.1fx faster (goal: 10x or more): %s;"
            " to a file, %.1fx\n",
            speedup, verdict(speedup >= 10), xxd_file->seconds / m0_file->seconds);
    }
    for (const Job* r : {m1, m2}) {
        const double slower = r->seconds / m0->seconds;
        std::printf("  %s against -m0 -c: %.2f times the time (goal: 1.5 or less): %s\n",
                    r->command->name.c_str() + 8, slower, verdict(slower <= 1.5));
    }
    std::printf("  peak RSS of lnkshow: %.2f MiB small, %.2f MiB large", mib(small_peak),
                mib(big_peak));
    if (huge_bytes > 0)
        std::printf(", %.2f MiB piped %.0f MB", mib(huge_peak),
                    static_cast<double>(huge_bytes) / 1e6);
    // Not growing: the sizes differ by less than what one allocator arena would add.
    std::printf(" (goal: under 4 MiB, the same for every size): %s\n",
                verdict(highest < 4 * 1024 && highest - lowest < 512));
    // Linear: ten times the trace, ten times the time, within the noise of a shared machine.
    // Less than ten is the warm-up of each run spread over more work, and no fault.
    std::printf(
        "  time against size: %.1f times at most for ten times the trace"
        " (goal: linear, no more than 11.5): %s\n",
        worst_growth, verdict(worst_growth <= 11.5));

    const Job* stat = find(jobs, "lnkstat", big, false);
    const double stat_ratio = stat->seconds / m2->seconds;
    std::printf("  lnkstat against -m2 -c: %.2f times the time (goal: 2 or less): %s\n", stat_ratio,
                verdict(stat_ratio <= 2));
    long stat_small = 0;
    for (const Job& j : jobs)
        if (j.command == stat->command && j.trace != &big)
            stat_small = std::max(stat_small, j.peak_kib);
    std::printf(
        "  peak RSS of lnkstat: %.2f MiB small, %.2f MiB large; beyond a few MiB it is the list"
        " of calls, whose number grows with the trace\n",
        mib(stat_small), mib(stat->peak_kib));
}

// The first `records` records of a trace, title included, as a trace of their own.
void write_slice(const std::string& from, const std::string& to, uint64_t records) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (in == nullptr || out == nullptr) die(from + " or " + to);
    std::vector<unsigned char> buf(8 + 65535);
    int title = std::fgetc(in);
    if (title == EOF) die(from);
    std::fputc(title, out);
    if (std::fread(buf.data(), 1, static_cast<size_t>(title), in) != static_cast<size_t>(title))
        die(from);
    std::fwrite(buf.data(), 1, static_cast<size_t>(title), out);
    for (uint64_t n = 0; n < records; ++n) {
        if (std::fread(buf.data(), 1, 8, in) != 8) break;
        const size_t length = buf[6] | static_cast<size_t>(buf[7]) << 8;
        if (std::fread(buf.data() + 8, 1, length, in) != length) break;
        std::fwrite(buf.data(), 1, 8 + length, out);
    }
    std::fclose(in);
    if (std::fclose(out) != 0) die(to);
}

// The median time of `runs` runs of argv, its output to /dev/null; the peak RSS the largest.
Run median_run(const std::vector<std::string>& argv, int runs) {
    const int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
    std::vector<double> times;
    Run worst;
    for (int i = 0; i < runs; ++i) {
        const Run r = run(argv, null_in, null_out, null_out);
        if (r.status != 0) {
            worst.status = r.status;
            break;
        }
        times.push_back(r.seconds);
        worst.peak_kib = std::max(worst.peak_kib, r.peak_kib);
    }
    close(null_in);
    close(null_out);
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        worst.seconds = times[times.size() / 2];
    }
    return worst;
}

// lnk2json against tshark's JSON for the same records: a slice of the large trace, which
// lnk2pcap turns into the capture tshark reads; then lnk2json alone on the whole large trace,
// to show that its memory does not grow with the trace.
void print_json_lines(const Settings& s, const Trace& big) {
    constexpr uint64_t kSliceRecords = 100000;
    const std::string lnk2json = tool(s.lnkshow, "lnk2json"),
                      lnk2pcap = tool(s.lnkshow, "lnk2pcap");
    const std::string slice = s.dir + "/bench-slice.trc", capture = s.dir + "/bench-slice.pcap";
    write_slice(big.path, slice, kSliceRecords);
    const int null_fd = open("/dev/null", O_RDWR);
    const bool converted = run({lnk2pcap, slice, capture}, null_fd, null_fd, null_fd).status == 0;
    const bool have_tshark = run({"tshark", "-v"}, null_fd, null_fd, null_fd).status == 0;
    close(null_fd);
    const int runs = std::max(1, std::min(s.runs, 3));

    std::printf("\nJSON, one object a record, on the first %llu records (median of %d runs):\n",
                static_cast<unsigned long long>(kSliceRecords), runs);
    const Run mine = median_run({lnk2json, slice}, runs);
    if (mine.status != 0) die("lnk2json " + slice);
    std::printf("  lnk2json              %8.3f s %12s %6.2f MiB\n", mine.seconds,
                (rate(kSliceRecords / mine.seconds) + " records/s").c_str(), mib(mine.peak_kib));
    if (!converted || !have_tshark) {
        std::printf("  tshark is not installed (or lnk2pcap failed): no comparison\n");
    } else {
        const Run theirs = median_run({"tshark", "-r", capture, "-T", "ek"}, runs);
        if (theirs.status != 0) {
            std::printf("  tshark -T ek ended with status %d: no comparison\n", theirs.status);
        } else {
            std::printf("  tshark -r CAPTURE -T ek %6.3f s %12s %6.2f MiB\n", theirs.seconds,
                        (rate(kSliceRecords / theirs.seconds) + " records/s").c_str(),
                        mib(theirs.peak_kib));
            const double speedup = theirs.seconds / mine.seconds;
            std::printf("  lnk2json against tshark -T ek: %.1fx faster (goal: 20x or more): %s\n",
                        speedup, verdict(speedup >= 20));
        }
    }
    const Run whole = median_run({lnk2json, big.path}, 1);
    if (whole.status != 0) die("lnk2json " + big.path);
    std::printf(
        "  lnk2json on the whole %.1f MB trace: %.2f s, %s records/s, peak RSS %.2f MiB"
        " (goal: the same as on the slice): %s\n",
        static_cast<double>(big.totals.bytes) / 1e6, whole.seconds,
        rate(static_cast<double>(big.totals.records) / whole.seconds).c_str(), mib(whole.peak_kib),
        verdict(whole.peak_kib - mine.peak_kib < 1024));
}

}  // namespace

// lnkstat's HTML report of the large trace and of the sample: the page's size, and how long
// headless Chromium takes to load, lay out and paint it into a screenshot (the median of three
// runs, a blank page's time beside it). The browser runs on every processor the benchmark was
// given, as a browser would.
std::string html_report(const std::string& lnkstat, const std::string& trace,
                        const std::string& page) {
    const int null_fd = open("/dev/null", O_RDWR);
    const Run r = run({lnkstat, "--format", "html", "-o", page, trace}, null_fd, null_fd);
    close(null_fd);
    if (r.status != 0) die("lnkstat --format html " + trace);
    return page;
}

double page_size(const std::string& page) {
    struct stat st;
    return ::stat(page.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

double render_seconds(const std::string& chromium, const std::string& dir,
                      const std::string& page) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        const std::string profile = dir + "/bench-chromium-profile-" + std::to_string(i);
        std::vector<std::string> argv{chromium,
                                      "--headless",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + profile,
                                      "--window-size=1280,1600",
                                      "--screenshot=" + dir + "/bench-page.png"};
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        char* absolute = realpath(page.c_str(), nullptr);
        if (absolute == nullptr) die(page);
        argv.push_back(std::string("file://") + absolute);
        std::free(absolute);
        const int null_fd = open("/dev/null", O_RDWR);
        const Run r = run(argv, null_fd, null_fd, null_fd);
        close(null_fd);
        if (r.status != 0 || page_size(dir + "/bench-page.png") == 0) return -1;
        times.push_back(r.seconds);
        std::remove((dir + "/bench-page.png").c_str());
        std::system(("rm -rf '" + profile + "'").c_str());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

// The page's own timings through tests/browser/bench_zoom.mjs (puppeteer-core): how long its
// script takes to draw the whole trace, and a 10-minute window after it. -1 when node or
// puppeteer-core is missing.
std::pair<double, double> page_timings(const std::string& dir, const std::string& page) {
    const std::string out = dir + "/bench-zoom.txt";
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_RDWR);
    const Run r = run({"node", std::string(LNK_BROWSER_DIR) + "/bench_zoom.mjs", page}, null_fd,
                      out_fd, null_fd);
    close(out_fd);
    close(null_fd);
    double drawn = -1, zoom = -1;
    if (r.status == 0)
        if (std::FILE* f = std::fopen(out.c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                std::sscanf(line, "drawn_ms %lf", &drawn);
                std::sscanf(line, "zoom_ms %lf", &zoom);
            }
            std::fclose(f);
        }
    std::remove(out.c_str());
    return {drawn, zoom};
}

void print_html_report(const Settings& s, const Trace& big, cpu_set_t all_cpus) {
    const std::string bin = s.lnkshow.substr(0, s.lnkshow.rfind('/') + 1);
    const std::string lnkstat = bin + "tools/lnkstat", mktrace = bin + "tools/mktrace";
    const char* env = std::getenv("CHROMIUM");
    const std::string chromium = env != nullptr && *env != '\0' ? env : "chromium";
    sched_setaffinity(0, sizeof all_cpus, &all_cpus);

    const std::string big_page = html_report(lnkstat, big.path, s.dir + "/bench-large.html");
    const std::string sample_trace = s.dir + "/sample.trc";
    const int null_fd = open("/dev/null", O_RDWR);
    run({mktrace, LNK_SAMPLE_TEXT, sample_trace}, null_fd, null_fd, null_fd);
    close(null_fd);
    const std::string sample_page = html_report(lnkstat, sample_trace, s.dir + "/sample.html");
    const std::string blank = s.dir + "/bench-blank.html";
    if (std::FILE* f = std::fopen(blank.c_str(), "w")) {
        std::fputs("<!DOCTYPE html><title>blank</title>\n", f);
        std::fclose(f);
    }
    const double big_size = page_size(big_page), sample_size = page_size(sample_page);
    const double render = render_seconds(chromium, s.dir, big_page);
    const double render_blank = render_seconds(chromium, s.dir, blank);
    std::printf("\nHTML report (lnkstat --format html):\n");
    std::printf("  %.1f MB trace, every call in the page: page %.2f MB (goal: at most 6 MB): %s\n",
                static_cast<double>(big.totals.bytes) / 1e6, big_size / 1e6,
                verdict(big_size > 0 && big_size <= 6e6));
    if (render < 0) {
        std::printf("  headless %s did not run: rendering not timed\n", chromium.c_str());
    } else {
        std::printf(
            "  headless Chromium loads and paints it in %.2f s, a blank page in %.2f s "
            "(goal: within 1.5 s of the blank page): %s\n",
            render, render_blank, verdict(render - render_blank <= 1.5));
    }
    const auto [drawn, zoom] = page_timings(s.dir, big_page);
    if (zoom < 0) {
        std::printf("  node or puppeteer-core missing: the page's zoom not timed\n");
    } else {
        std::printf(
            "  timed in the page: the whole trace drawn in %.0f ms, a zoom to 10 minutes in "
            "%.0f ms (goal: within 200 ms): %s\n",
            drawn, zoom, verdict(zoom <= 200));
    }
    std::printf("  the sample: page %.1f KB (goal: under 200 KB): %s\n", sample_size / 1024,
                verdict(sample_size > 0 && sample_size < 200 * 1024));
}

void write_capture(const std::string& path, const xotcap::Bytes& all) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(all.data(), 1, all.size(), out) != all.size() ||
        std::fclose(out) != 0)
        die(path);
}

// An XOT capture of about `packets` X.25 packets: connections one after another, each a call
// with data both ways (16 to 256 octets), cut into segments as a sender's stack would, now and
// then two packets in one segment and one over two, and the clear.
void write_xot_capture(const std::string& path, uint64_t packets) {
    using namespace xotcap;
    constexpr unsigned kPerCall = 100;
    std::vector<Capture> calls;
    uint64_t made = 0;
    for (unsigned n = 0; made < packets; ++n) {
        Capture c;
        c.port_a = static_cast<uint16_t>(20000 + n % 40000);
        c.handshake();
        c.send(true, framed("10 01 0B 44 12 34 56 78 00 01 00 00 00"));
        c.send(false, framed("10 01 0F"));
        unsigned ps[2] = {0, 0};  // each side's P(S), modulo 8
        for (unsigned k = 0; k < kPerCall - 4; ++k) {
            const bool a = k % 3 != 2;
            Bytes data = framed("10 01 00");
            data[6] = static_cast<unsigned char>(ps[a ? 0 : 1]++ % 8 << 1);
            data.resize(data.size() + 16 + (k * 37) % 241, static_cast<unsigned char>(k));
            data[3] = static_cast<unsigned char>(data.size() - 4);
            data[2] = static_cast<unsigned char>((data.size() - 4) >> 8);
            if (k % 10 == 9) {
                c.send(a, Bytes(data.begin(), data.begin() + 9));  // one packet over two
                c.send(a, Bytes(data.begin() + 9, data.end()));
            } else {
                c.send(a, data);
            }
        }
        c.send(true, framed("10 01 13 00 00"));
        c.send(false, framed("10 01 17"));
        c.close();
        calls.push_back(std::move(c));
        made += kPerCall;
    }
    std::vector<const Capture*> in_turn;
    for (const Capture& c : calls)
        in_turn.push_back(&c);
    write_capture(path, Capture::file_of(in_turn));
}

// An XOT capture of `connections` connections, each opened and left with one DATA packet on
// channel 4095 and no FIN: what a capture taken in the middle of a busy gateway's day holds, and
// the most a connection's channel table could be asked to cover.
void write_many_connections(const std::string& path, unsigned connections) {
    using namespace xotcap;
    std::vector<Capture> each(connections);
    std::vector<const Capture*> in_turn;
    for (unsigned n = 0; n < connections; ++n) {
        Capture& c = each[n];
        c.port_a = static_cast<uint16_t>(20000 + n % 40000);
        c.handshake();
        c.send(true, framed("1F FF 00 41 42 43 44"));
        in_turn.push_back(&c);
    }
    write_capture(path, Capture::file_of(in_turn));
}

// Captures: pcap2lnk against tshark reading the same capture (the slice of the large trace that
// lnk2pcap made for the JSON comparison), lnkstat on an XOT capture of 100,000 packets beside
// the time tshark takes to read it, and lnkstat's memory on 20,000 connections left open.
void print_captures(const Settings& s) {
    const std::string pcap2lnk = tool(s.lnkshow, "pcap2lnk"), lnkstat = tool(s.lnkshow, "lnkstat");
    const std::string slice = s.dir + "/bench-slice.pcap", back = s.dir + "/bench-slice-back.trc";
    const std::string xot = s.dir + "/bench-xot.pcap";
    constexpr uint64_t kXotPackets = 100000;
    write_xot_capture(xot, kXotPackets);
    const int null_fd = open("/dev/null", O_RDWR);
    const bool have_tshark = run({"tshark", "-v"}, null_fd, null_fd, null_fd).status == 0;
    close(null_fd);
    const int runs = std::max(1, std::min(s.runs, 3));
    std::printf("\nCaptures (median of %d runs):\n", runs);
    const Run mine = median_run({pcap2lnk, "-q", slice, back}, runs);
    if (mine.status != 0) die("pcap2lnk " + slice);
    std::printf("  pcap2lnk on the slice's capture          %8.3f s %6.2f MiB\n", mine.seconds,
                mib(mine.peak_kib));
    const Run stat = median_run({lnkstat, xot}, runs);
    if (stat.status != 0) die("lnkstat " + xot);
    std::printf("  lnkstat on an XOT capture, %llu packets %6.3f s %6.2f MiB\n",
                static_cast<unsigned long long>(kXotPackets), stat.seconds, mib(stat.peak_kib));
    const std::string many = s.dir + "/bench-xot-connections.pcap";
    constexpr unsigned kConnections = 20000;
    write_many_connections(many, kConnections);
    const Run wide = median_run({lnkstat, many}, runs);
    if (wide.status != 0) die("lnkstat " + many);
    std::printf(
        "  lnkstat on %u open connections, one DATA on LCN 4095 each %6.3f s %6.2f MiB "
        "(goal: at most 64 MiB): %s\n",
        kConnections, wide.seconds, mib(wide.peak_kib), verdict(wide.peak_kib <= 64 * 1024));
    if (!have_tshark) {
        std::printf("  tshark is not installed: no comparison\n");
        return;
    }
    const Run theirs = median_run({"tshark", "-r", slice}, runs);
    const Run xot_theirs =
        median_run({"tshark", "-r", xot, "-o", "tcp.reassemble_out_of_order:TRUE"}, runs);
    std::printf("  tshark -r on the slice's capture         %8.3f s %6.2f MiB\n", theirs.seconds,
                mib(theirs.peak_kib));
    std::printf("  tshark -r on the XOT capture             %8.3f s %6.2f MiB\n",
                xot_theirs.seconds, mib(xot_theirs.peak_kib));
    const double speedup = theirs.seconds / mine.seconds;
    std::printf("  pcap2lnk against tshark -r: %.1fx faster (goal: 5x or more): %s\n", speedup,
                verdict(theirs.status == 0 && speedup >= 5));
    std::printf("  lnkstat on the XOT capture against tshark -r: %.1fx faster (no goal)\n",
                xot_theirs.seconds / stat.seconds);
}

// A record of a trace built here: direction (1 received), ticks and the frame.
void put_record(std::vector<unsigned char>& out, bool received, uint32_t ticks,
                std::initializer_list<unsigned char> frame) {
    const auto n = static_cast<uint16_t>(frame.size());
    const unsigned char head[8] = {static_cast<unsigned char>(received ? 1 : 0),
                                   0,
                                   static_cast<unsigned char>(ticks),
                                   static_cast<unsigned char>(ticks >> 8),
                                   static_cast<unsigned char>(ticks >> 16),
                                   static_cast<unsigned char>(ticks >> 24),
                                   static_cast<unsigned char>(n),
                                   static_cast<unsigned char>(n >> 8)};
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), frame);
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) die(path);
}

// 1,000,000 calls on one channel, each set up before the last was cleared, so that each
// supersedes the last and every one stays in the report; each CALL REQUEST acknowledged.
std::string many_calls_trace(const std::string& dir, uint64_t calls) {
    std::vector<unsigned char> t = {5, 'c', 'a', 'l', 'l', 's'};
    put_record(t, false, 0, {0x01, 0x3F});  // SABM: the DTE is Snd from record 1
    put_record(t, true, 0, {0x01, 0x73});   // UA
    for (uint64_t i = 0; i < calls; ++i) {
        const auto ns = static_cast<unsigned char>(i % 8);
        const auto ticks = static_cast<uint32_t>(i / 4);
        put_record(t, false, ticks,
                   {0x01, static_cast<unsigned char>(ns << 1), 0x10, 0x01, 0x0B, 0x00, 0x00});
        put_record(t, true, ticks, {0x01, static_cast<unsigned char>(((ns + 1) % 8) << 5 | 0x01)});
    }
    const std::string path = dir + "/bench-calls.trc";
    write_bytes(path, t);
    return path;
}

// 1,000,000 link events: frames with an address of neither side, each an invalid address.
std::string many_events_trace(const std::string& dir, uint64_t events) {
    std::vector<unsigned char> t = {6, 'e', 'v', 'e', 'n', 't', 's'};
    for (uint64_t i = 0; i < events; ++i)
        put_record(t, false, static_cast<uint32_t>(i / 4), {0x05, 0x01});
    const std::string path = dir + "/bench-events.trc";
    write_bytes(path, t);
    return path;
}

// lnkstat's memory when every call and event is kept: the peak in each format on a trace of
// 1,000,000 superseding calls, and what a call and an event cost beyond an empty trace.
void print_kept_lists(const Settings& s) {
    constexpr uint64_t kCalls = 1000000, kEvents = 1000000;
    const std::string lnkstat = tool(s.lnkshow, "lnkstat");
    const std::string calls = many_calls_trace(s.dir, kCalls);
    const std::string events = many_events_trace(s.dir, kEvents);
    const std::string empty = s.dir + "/bench-empty.trc";
    const int null_fd = open("/dev/null", O_RDWR);
    std::printf("\nlnkstat with every call and event kept (1,000,000 superseding calls):\n");
    long worst = 0, text_peak = 0;
    for (const char* format : {"text", "json", "html"}) {
        const Run r = run({lnkstat, "--format", format, calls}, null_fd, null_fd);
        if (r.status != 0) die(std::string("lnkstat --format ") + format + " " + calls);
        std::printf("  %-5s %8.3f s  peak RSS %8.2f MiB\n", format, r.seconds, mib(r.peak_kib));
        worst = std::max(worst, r.peak_kib);
        if (std::string(format) == "text") text_peak = r.peak_kib;
    }
    std::printf("  peak RSS in every format: at most %.2f MiB (goal: 300 MB or less): %s\n",
                mib(worst), verdict(static_cast<double>(worst) * 1024 <= 300e6));
    const Run base = run({lnkstat, "--format", "json", empty}, null_fd, null_fd);
    const Run ev = run({lnkstat, "--format", "json", events}, null_fd, null_fd);
    if (base.status != 0 || ev.status != 0) die("lnkstat " + events);
    std::printf(
        "  cost per call: %.0f octets; per event: %.0f octets (peak RSS beyond an empty"
        " trace's, JSON report)\n",
        static_cast<double>(text_peak - base.peak_kib) * 1024 / kCalls,
        static_cast<double>(ev.peak_kib - base.peak_kib) * 1024 / kEvents);
    close(null_fd);
}

// ---- lnkview ----

// A tmux server of its own, for the browser's figures.
struct Tmux {
    std::string socket = "lnkbench-" + std::to_string(getpid());
    std::string run(const std::string& args) const {
        const std::string cmd = "tmux -L " + socket + " -f /dev/null " + args + " 2>/dev/null";
        std::FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return "";
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        return out;
    }
    std::string screen() const { return run("capture-pane -p -t 0"); }
    // Seconds from now until the screen holds text, or -1 after limit seconds.
    double until(const std::string& text, double limit, const char* key = nullptr) const {
        const double start = now();
        while (now() - start < limit) {
            if (key != nullptr) run(std::string("send-keys -t 0 ") + key);
            if (screen().find(text) != std::string::npos) return now() - start;
            usleep(20000);
        }
        return -1;
    }
    long peak_kib(long pid) const {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
        if (f == nullptr) return 0;
        char line[256];
        long kib = 0;
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        std::fclose(f);
        return kib;
    }
};

std::string figure(double seconds, const char* unit = "s") {
    if (seconds < 0) return "not seen";
    char t[32];
    std::snprintf(t, sizeof t, "%.3f %s", seconds, unit);
    return t;
}

// lnkview on a trace of BENCH_HUGE_MB written to a file: --print with a filter, and the browser
// under tmux (first screen, G to the last record, a filter through the whole trace, peak
// memory, and the peak once the calls view is open).
void print_lnkview(const Settings& s, cpu_set_t all_cpus) {
    const uint64_t bytes = s.huge_bytes > 0 ? s.huge_bytes : s.big_bytes;
    const Trace t = generate(s.dir + "/bench-view.trc", bytes);
    const double mb = static_cast<double>(t.totals.bytes) / 1e6;
    const std::string lnkview = tool(s.lnkshow, "lnkview");
    const char* filter = "x25.cause == \"number busy\" || analysis.frmr";
    std::printf("\nlnkview on a %.0f MB trace, %llu records:\n", mb,
                static_cast<unsigned long long>(t.totals.records));
    const int null_fd = open("/dev/null", O_WRONLY);
    const int none = open("/dev/null", O_RDONLY);
    const Run p = run({lnkview, "--print", "-Y", filter, t.path}, none, null_fd);
    const Run all = run({lnkview, "--print", t.path}, none, null_fd);
    close(null_fd);
    close(none);
    std::printf(
        "  --print -Y '%s': %.2f s, %.0f MB/s, peak RSS %.2f MiB (goal: 500 MB/s, constant "
        "memory): %s\n",
        filter, p.seconds, mb / p.seconds, mib(p.peak_kib), verdict(mb / p.seconds >= 500));
    std::printf("  --print, every record listed: %.2f s, %.0f MB/s, peak RSS %.2f MiB\n",
                all.seconds, mb / all.seconds, mib(all.peak_kib));

    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
        std::printf("  the browser: tmux is not installed, not measured\n");
        return;
    }
    // The browser reads the trace in threads beside the screen: every processor, as for a user.
    sched_setaffinity(0, sizeof all_cpus, &all_cpus);
    Tmux tmux;
    const double start = now();
    tmux.run("new-session -d -x 80 -y 24 'exec env NO_COLOR=1 TERM=xterm " + lnkview + " " +
             t.path + "'");
    const double first = tmux.until("record 1 of", 10);
    const double first_screen = first < 0 ? -1 : now() - start;
    const long pid = std::atol(tmux.run("list-panes -t 0 -F '#{pane_pid}'").c_str());
    const std::string last =
        "record " + std::to_string(t.totals.records) + " of " + std::to_string(t.totals.records);
    const double g = tmux.until(last, 60, "G");
    const double g_from_open = g < 0 ? -1 : now() - start;
    // Each filter's pass is timed from its Enter to its count, while the index may still run:
    // one of decoded fields alone, and one that reads the analysis's events.
    const auto pass = [&](const std::string& f) {
        tmux.run("send-keys -t 0 -l '/" + f + "'");
        const double from = now();
        tmux.run("send-keys -t 0 Enter");
        while (now() - from < 600) {
            const std::string sc = tmux.screen();
            if (sc.find(" kept ") != std::string::npos && sc.find("Esc stops") == std::string::npos)
                return now() - from;
            usleep(20000);
        }
        return -1.0;
    };
    const char* decoded = "x25.cause == \"number busy\" || lapb.frmr";
    const double filtered_decoded = pass(decoded);
    const double filtered = pass(filter);
    // The index finishes its analysis before the peak is read.
    while (now() - start < 900 && tmux.screen().find("analysing") != std::string::npos)
        usleep(100000);
    const long peak = tmux.peak_kib(pid);
    // The calls view, which runs the packet level through the whole trace once more.
    const double calls_from = now();
    tmux.run("send-keys -t 0 c");
    // Found once the status line counts them (it says how far the pass has got until then).
    const double calls = tmux.until("\n calls ", 600);
    const double calls_s = calls < 0 ? -1 : now() - calls_from;
    const long calls_peak = tmux.peak_kib(pid);
    tmux.run("send-keys -t 0 q");
    usleep(200000);
    tmux.run("kill-server");
    std::printf("  first screen: %s (goal: 200 ms): %s\n", figure(first_screen).c_str(),
                verdict(first_screen >= 0 && first_screen <= 0.2));
    std::printf(
        "  G shows the last record %s after opening, %s after the first G (goal: 1 s): %s\n",
        figure(g_from_open).c_str(), figure(g).c_str(), verdict(g >= 0 && g_from_open <= 1));
    std::printf(
        "  a filter of decoded fields through the whole trace, '%s': %s, %.0f MB/s (goal: "
        "500 MB/s): %s\n",
        decoded, figure(filtered_decoded).c_str(),
        filtered_decoded > 0 ? mb / filtered_decoded : 0.0,
        verdict(filtered_decoded > 0 && mb / filtered_decoded >= 500));
    std::printf("  a filter of the analysis's events, '%s': %s, %.0f MB/s (goal: 500 MB/s): %s\n",
                filter, figure(filtered).c_str(), filtered > 0 ? mb / filtered : 0.0,
                verdict(filtered > 0 && mb / filtered >= 500));
    std::printf("  peak memory of the browser: %.1f MiB (goal: 256 MiB): %s\n", mib(peak),
                verdict(peak > 0 && mib(peak) <= 256));
    std::printf("  the calls view (c): %s, peak memory %.1f MiB (goal: 256 MiB): %s\n",
                figure(calls_s).c_str(), mib(calls_peak),
                verdict(calls >= 0 && calls_peak > 0 && mib(calls_peak) <= 256));
    std::remove(t.path.c_str());
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lnkbench LNKSHOW DIR\n");
        return 1;
    }
    const Settings s = read_settings(argv);
    cpu_set_t all_cpus;
    const int cpu = pin_to_current_cpu(all_cpus);
    const bool with_xxd = have_xxd();
    print_machine(cpu, s.runs);
    // BENCH_ONLY=lnkview: lnkview's figures alone.
    if (const char* only = std::getenv("BENCH_ONLY");
        only != nullptr && std::string(only) == "lnkview") {
        print_lnkview(s, all_cpus);
        return 0;
    }

    const Trace big = generate(s.dir + "/bench-large.trc", s.big_bytes);
    const Trace small = generate(s.dir + "/bench-small.trc", s.big_bytes / 10);
    const Trace empty = generate(s.dir + "/bench-empty.trc", 1);  // the title alone

    const std::vector<Command> commands = commands_for(s.lnkshow);
    std::vector<Job> jobs = plan_jobs(commands, with_xxd, big, small, empty);
    measure(jobs, s.dir + "/bench-output.lst", s.runs);
    print_table(big, jobs);
    print_table(small, jobs);
    const double worst_growth = print_growth(commands, jobs, big, small, empty);

    const long huge_peak = s.huge_bytes > 0 ? pipe_huge_trace(s, cpu, all_cpus) : 0;
    print_goals(jobs, big, worst_growth, s.huge_bytes, huge_peak);
    print_json_lines(s, big);
    print_kept_lists(s);
    print_captures(s);
    print_html_report(s, big, all_cpus);
    print_lnkview(s, all_cpus);
    return 0;
}
