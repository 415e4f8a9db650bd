// Faults a trace meets on its way in and a listing on its way out, with the program run as a
// user runs it: real files, pipes that hand over one octet at a time, traces cut anywhere, and
// readers that quit early. Every row checks the listing, the messages, the exit status and the
// files the run leaves behind. (Listings to a full device, an -o that names the trace and
// files that cannot be opened are rows of the command-line table.)
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/lnkshow.h"
#include "listing/x25dec.h"
#include "listing_check.h"
#include "run.h"
#include "sysio/sysio.h"
#include "trace/names.h"

namespace {

namespace fs = std::filesystem;

// ---- pipes --------------------------------------------------------------------------------

// One octet a write, and the next only once the reader has taken it, so every read of the
// program finds a single octet.
void feed_by_octet(int fd, std::string_view bytes) {
    for (char c : bytes) {
        if (!write_all(fd, &c, 1)) return;
        int queued = 1;
        while (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
            pollfd p{fd, 0, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0) return;  // reader gone
            ::sched_yield();
        }
    }
}

// ---- traces -------------------------------------------------------------------------------

const std::string kSample = TEST_DATA_DIR "/../examples/sample.trc.txt";

// A trace as mktrace builds it from a text, or from a file of text; or a file's own octets; or
// noise.
struct Trace {
    std::string text;
    std::string file;
    bool as_is = false;        // the octets of file are the trace
    uint32_t random_seed = 0;  // when nonzero: random_size octets of noise
    size_t random_size = 0;
};

Trace text_of(std::string text) {
    return {std::move(text), ""};
}
const Trace kSampleTrace{"", kSample};
Trace noise(uint32_t seed, size_t size) {
    return {"", "", false, seed, size};
}

std::string build(const Scratch& dir, const Trace& t) {
    const fs::path path = dir / "TRACE.DAT";
    if (t.random_seed != 0) {
        std::mt19937 gen(t.random_seed);
        std::string noise(t.random_size, '\0');
        for (char& c : noise)
            c = static_cast<char>(gen() & 0xFF);
        write_file(path, noise);
    } else if (t.as_is) {
        write_file(path, read_file(t.file));
    } else {
        make_trace(path, t.file.empty() ? t.text : read_file(t.file));
    }
    return read_file(path);
}

listing_check::Options options_of(const std::vector<std::string>& args) {
    listing_check::Options o;
    for (const std::string& a : args) {
        if (a.rfind("-m", 0) == 0) o.mode = a[2] - '0';
        if (a == "-a") o.ascii = true;
        if (a == "-c") o.complete = true;
    }
    return o;
}

// ---- the table ------------------------------------------------------------------------------

enum class Check {
    kEveryFeed,    // -i, standard input, pipes (by octets, non-blocking too), -o: one listing
    kEveryCut,     // the trace cut at every offset from 0 to its length
    kReaderQuits,  // the listing's reader closes after the first line; the trace never ends
    kClosed,       // standard input or output closed: a failure, whatever file is opened
    kSlowReader,   // the listing through a non-blocking pipe that its reader lets fill up
};

struct Fault {
    const char* name;
    Trace trace;
    std::vector<std::string> options;
    Check check = Check::kEveryFeed;
    int entries = -1;  // the entries the listing must hold, where the row fixes them
    bool ignore_sigpipe = false;
    int closed = -1;  // kClosed: the standard descriptor closed, 0 or 1
};

const std::string kTitle255 = std::string(127, 'A') + "\\x0A" + std::string(127, 'B');

const Fault kFaults[] = {
    {"Sample", kSampleTrace, {"-m1", "-c"}},
    {"SampleAsCharacters", kSampleTrace, {"-m2", "-a", "-c"}},
    {"EmptyFile", text_of(""), {"-m0"}, Check::kEveryFeed, 0},
    {"LengthField0EndsThePlayback",
     text_of("title \"L0\"\n"
             "rcv 08:00:00.0 : 01 3F\n"
             "snd 08:00:00.1 len=0 :\n"
             "rcv 08:00:00.2 : 01 73\n"),
     {"-m1"},
     Check::kEveryFeed,
     1},
    {"LengthField1",
     text_of("title \"L1\"\n"
             "rcv 08:00:00.0 : 01\n"
             "snd 08:00:00.1 : FF\n"),
     {"-m1"},
     Check::kEveryFeed,
     2},
    {"LengthField1HasNoPacket",
     text_of("title \"L1\"\n"
             "rcv 08:00:00.0 : 01\n"),
     {"-m2"},
     Check::kEveryFeed,
     0},
    {"LengthField8000",
     text_of("title \"L8000\"\n"
             "rcv 08:00:00.0 : 01 00 10 01 00 41*7995\n"),
     {"-m2", "-c"},
     Check::kEveryFeed,
     1},
    {"LengthField8001",
     text_of("title \"L8001\"\n"
             "snd 08:00:00.0 : 01 00 10 01 00 42*7996\n"
             "rcv 08:00:00.1 : 01 73\n"),
     {"-m0", "-c"},
     Check::kEveryFeed,
     2},
    {"LengthField65535",
     text_of("title \"L65535\"\n"
             "snd m128 08:00:00.0 : 01 00 02 5A*65532\n"
             "rcv 08:00:00.1 : 01 3F\n"
             "snd 08:00:00.2 len=65535 : 01 10 AA\n"),
     {"-m1", "-c"},
     Check::kEveryFeed,
     3},
    {"Title255WithALineFeed",
     text_of("title \"" + kTitle255 + "\"\nrcv 08:00:00.0 : 01 3F 0A 0D\n"),
     {"-m0", "-a", "-c"}},
    {"TitleWithAZeroOctet",
     text_of("title \"Line 4\\x00\\x0A junk\"\n"
             "rcv 08:00:00.0 : 01 00 10 01 00 41\n"),
     {"-m2"},
     Check::kEveryFeed,
     1},
    {"RandomOctets", noise(1, 64), {"-m0", "-c"}},
    {"RandomOctetsFrames", noise(2, 700), {"-m1", "-c"}},
    {"RandomOctetsPackets", noise(3, 20000), {"-m2", "-c"}},
    {"TraceTextInsteadOfTrace", {"", kSample, true}, {"-m0", "-c"}},
    {"CutAtEveryOffsetRaw", kSampleTrace, {"-m0", "-c"}, Check::kEveryCut},
    {"CutAtEveryOffsetFrames", kSampleTrace, {"-m1"}, Check::kEveryCut},
    {"CutAtEveryOffsetPackets", kSampleTrace, {"-m2", "-c"}, Check::kEveryCut},
    {"ReaderQuits", kSampleTrace, {"-m1", "-c"}, Check::kReaderQuits},
    {"ReaderQuitsSigpipeIgnored", kSampleTrace, {"-m0"}, Check::kReaderQuits, -1, true},
    // -o opens the listing's pipe again by name: write-only, or it would be its own reader.
    {"ReaderQuitsListingNamedByPath", kSampleTrace, {"-m1", "-o/dev/stdout"}, Check::kReaderQuits},
    {"SlowReaderOnANonBlockingPipe",
     text_of("title \"Long\"\n"
             "snd 08:00:00.0 : 01 00 5A*65533\n"
             "rcv 08:00:00.1 : 03 00 A5*65533\n"
             "snd 08:00:00.2 : 01 00 3C*65533\n"),
     {"-m0", "-c"},
     Check::kSlowReader},
    {"StandardInputClosed", kSampleTrace, {"-oLIST.LST"}, Check::kClosed, -1, false, 0},
    {"StandardOutputClosed", kSampleTrace, {"-iTRACE.DAT"}, Check::kClosed, -1, false, 1},
};

// ---- the checks -----------------------------------------------------------------------------

enum class Feed { kFile, kStdinFile, kPipe, kPipeByOctet, kNonBlockingByOctet, kFileToListingFile };

constexpr auto kFeedNames = names::table<Feed>({
    "-i",
    "standard input from the file",
    "a pipe",
    "a pipe, one octet at a time",
    "a pipe someone set non-blocking, one octet at a time",
    "-i and -o",
});

const char* feed_name(Feed f) {
    return kFeedNames[f];
}

struct Result {
    int status;
    std::string listing;  // standard output, or the -o file
    std::string out, err;
};

Result run_fed(const Scratch& dir, const std::string& trace_name,
               const std::vector<std::string>& options, Feed feed, std::string_view bytes) {
    MemFile out, err;
    std::vector<std::string> args = options;
    int in = -1;
    pid_t feeder = -1;
    switch (feed) {
        case Feed::kFile:
            args.insert(args.begin(), "-i" + trace_name);
            in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            break;
        case Feed::kFileToListingFile:
            args.insert(args.begin(), {"-i" + trace_name, "-oLIST.LST"});
            in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            break;
        case Feed::kStdinFile:
            in = ::open((dir / trace_name).c_str(), O_RDONLY | O_CLOEXEC);
            break;
        case Feed::kPipe:
            in = feeding_pipe([&](int fd) { write_all(fd, bytes.data(), bytes.size()); }, feeder);
            break;
        case Feed::kPipeByOctet:
        case Feed::kNonBlockingByOctet:
            in = feeding_pipe([&](int fd) { feed_by_octet(fd, bytes); }, feeder);
            if (feed == Feed::kNonBlockingByOctet) ::fcntl(in, F_SETFL, O_NONBLOCK);
            break;
    }
    const pid_t pid = start(LNKSHOW_BIN, args, {dir.dir(), in, out.fd, err.fd});
    ::close(in);
    Result r{finish(pid), "", out.text(), err.text()};
    if (feeder > 0) {
        EXPECT_EQ(finish(feeder), 0) << "the feeding process";
    }
    r.listing = r.out;
    if (feed == Feed::kFileToListingFile) {
        r.listing = read_file(dir / "LIST.LST");
        EXPECT_EQ(r.out, "");
        fs::remove(dir / "LIST.LST");
    }
    return r;
}

std::set<std::string> files_in(const Scratch& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.dir()))
        names.insert(e.path().filename().string());
    return names;
}

// The trace is untouched and nothing else is left in the directory.
void expect_only_the_trace(const Scratch& dir, std::string_view trace) {
    EXPECT_EQ(files_in(dir), std::set<std::string>{"TRACE.DAT"});
    EXPECT_EQ(read_file(dir / "TRACE.DAT"), trace);
}

void every_feed(const Scratch& dir, const Fault& f, const std::string& trace) {
    const listing_check::Options o = options_of(f.options);
    const Result ref = run_fed(dir, "TRACE.DAT", f.options, Feed::kFile, trace);
    EXPECT_EQ(ref.status, 0);
    EXPECT_EQ(ref.err, "");
    EXPECT_EQ(listing_check::check(trace, ref.listing, o), "") << ref.listing;
    if (f.entries >= 0) {
        EXPECT_EQ(listing_check::count_entries(ref.listing), static_cast<size_t>(f.entries));
    }
    expect_only_the_trace(dir, trace);

    for (Feed feed : {Feed::kStdinFile, Feed::kPipe, Feed::kPipeByOctet, Feed::kNonBlockingByOctet,
                      Feed::kFileToListingFile}) {
        SCOPED_TRACE(feed_name(feed));
        const Result r = run_fed(dir, "TRACE.DAT", f.options, feed, trace);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.listing == ref.listing) << "the listing differs from the one by -i";
        expect_only_the_trace(dir, trace);
    }
}

// The whole program run in this process, as fuzz_listing runs it: the trace and the
// listing are memory files, named to -i and -o by their /proc names, and standard error is
// kept for the run. Thousands of runs cost well under a second this way.
class InProcess {
   public:
    InProcess() = default;
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;

    Result run(std::string_view trace, const std::vector<std::string>& options) {
        EXPECT_EQ(::ftruncate(trace_.fd, 0), 0);
        EXPECT_EQ(::pwrite(trace_.fd, trace.data(), trace.size(), 0),
                  static_cast<ssize_t>(trace.size()));
        std::vector<std::string> args{"lnkshow", "-i" + name(trace_), "-o" + name(listing_)};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        EXPECT_EQ(::ftruncate(err_.fd, 0), 0);
        const int saved = ::dup(2);
        ::dup2(err_.fd, 2);
        const int status = lnkshow_main(static_cast<int>(args.size()), argv.data());
        ::dup2(saved, 2);
        ::close(saved);
        // The program leaves its files open for the process's end; this process goes on.
        sysio::close(sfile_handle);
        sysio::close(dfile_handle);
        const std::string listing = listing_.text();
        return {status, listing, "", err_.text()};
    }
    // The trace as the memory file holds it after the run.
    std::string trace_now() const { return trace_.text(); }

   private:
    static std::string name(const MemFile& f) { return "/proc/self/fd/" + std::to_string(f.fd); }

    MemFile trace_, listing_, err_;
};

// The listing of a cut trace is the full listing's entries up to the last whole record, and
// at most one entry more for the record cut short, showing only octets the file holds. The
// full listing comes from the program itself; the cuts are listed in process.
void every_cut(const Scratch& dir, const Fault& f, const std::string& trace) {
    const listing_check::Options o = options_of(f.options);
    const std::string full = run_fed(dir, "TRACE.DAT", f.options, Feed::kFile, trace).listing;
    const listing_check::Trace model = listing_check::parse_trace(trace);
    ASSERT_FALSE(model.records.empty());
    ASSERT_EQ(listing_check::check(trace, full, o), "");

    InProcess program;
    ASSERT_TRUE(program.run(trace, f.options).listing == full) << "in process, the listing differs";
    std::vector<std::string> up_to;  // listing of the first k whole records, by k
    size_t whole = 0;
    for (size_t cut = 0; cut <= trace.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string bytes = trace.substr(0, cut);
        const Result r = program.run(bytes, f.options);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.err, "");
        ASSERT_EQ(listing_check::check(bytes, r.listing, o), "") << r.listing;
        ASSERT_EQ(program.trace_now(), bytes);
        if (cut < model.head_end) {
            ASSERT_EQ(listing_check::count_entries(r.listing), 0u);
            continue;
        }
        while (whole < model.records.size() && model.records[whole].end <= cut)
            ++whole;
        const size_t boundary = whole == 0 ? model.head_end : model.records[whole - 1].end;
        if (cut == boundary) {
            ASSERT_EQ(full.substr(0, r.listing.size()), r.listing);
            up_to.resize(whole + 1);
            up_to[whole] = r.listing;
            continue;
        }
        const std::string& before = up_to.at(whole);
        ASSERT_EQ(r.listing.substr(0, before.size()), before);
        const std::string_view rest = std::string_view(r.listing).substr(before.size());
        ASSERT_LE(listing_check::count_entries(rest), 1u) << rest;
        if (!rest.empty()) {
            ASSERT_TRUE(rest.substr(0, 4) == "Rcv " || rest.substr(0, 4) == "Snd ") << rest;
        }
    }
    ASSERT_EQ(up_to.size(), model.records.size() + 1);
    EXPECT_EQ(up_to.back(), full);
    expect_only_the_trace(dir, trace);
}

// A reader that quits ends the program at once: the trace comes through a pipe that never
// ends, so a program that took no notice would run until it was killed.
void reader_quits(const Scratch& dir, const Fault& f, const std::string& trace) {
    const listing_check::Trace model = listing_check::parse_trace(trace);
    const std::string records = trace.substr(model.head_end);
    pid_t feeder = -1;
    const int in = feeding_pipe(
        [&](int fd) {
            if (!write_all(fd, trace.data(), trace.size())) return;
            while (write_all(fd, records.data(), records.size())) {
            }
        },
        feeder);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    MemFile err;
    const pid_t pid =
        start(LNKSHOW_BIN, f.options, {dir.dir(), in, out[1], err.fd, f.ignore_sigpipe});
    ::close(in);
    ::close(out[1]);

    std::string first;
    char c;
    while (first.find("\r\n") == std::string::npos && ::read(out[0], &c, 1) == 1)
        first += c;
    ::close(out[0]);
    const int status = finish(pid);
    EXPECT_EQ(finish(feeder), 0) << "the feeding process";

    const listing_check::Options o = options_of(f.options);
    EXPECT_EQ(first, std::string(listing_check::kColumnHeaders[o.mode]) + "\r\n");
    EXPECT_NE(status, kHung);
    if (f.ignore_sigpipe) {
        EXPECT_EQ(status, 2);  // the write failed with EPIPE: not a listing written
    } else {
        EXPECT_TRUE(status == 128 + SIGPIPE || status == 2) << status;
    }
    EXPECT_EQ(err.text(), "") << "a reader that quits is nothing to report";
    expect_only_the_trace(dir, trace);
}

// A closed standard descriptor must not be taken over by a file the program opens, which
// would then be read as the trace or written as the listing.
void closed_descriptor(const Scratch& dir, const Fault& f, const std::string& trace) {
    MemFile out, err;
    const int in = f.closed == 0 ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid =
        start(LNKSHOW_BIN, f.options, {dir.dir(), in, f.closed == 1 ? -1 : out.fd, err.fd});
    if (in >= 0) ::close(in);
    EXPECT_EQ(finish(pid), 2);
    EXPECT_EQ(err.text(), std::string("lnkshow: ") +
                              (f.closed == 0 ? "standard input" : "standard output") +
                              ": Bad file descriptor\n");
    EXPECT_EQ(out.text(), "");
    if (f.closed == 0) {
        EXPECT_EQ(read_file(dir / "LIST.LST"), "") << "the listing was read as the trace";
        fs::remove(dir / "LIST.LST");
    }
    expect_only_the_trace(dir, trace);
}

// A listing through a pipe that someone set non-blocking, to a reader that lets it fill: the
// program waits for room, and the reader gets the whole listing.
void slow_reader(const Scratch& dir, const Fault& f, const std::string& trace) {
    const std::string want = run_fed(dir, "TRACE.DAT", f.options, Feed::kFile, trace).listing;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const int room = ::fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_LT(room, static_cast<int>(want.size())) << "the listing must fill the pipe";
    MemFile err;
    std::vector<std::string> args = f.options;
    args.insert(args.begin(), "-iTRACE.DAT");
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = start(LNKSHOW_BIN, args, {dir.dir(), in, out[1], err.fd});
    ::close(in);
    ::close(out[1]);

    int queued = 0;
    while (::ioctl(out[0], FIONREAD, &queued) == 0 && queued < room &&
           ::waitpid(pid, nullptr, WNOHANG) == 0)
        ::usleep(1000);
    std::string listing;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        listing.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(listing == want) << "the listing differs from the one to a file: " << listing.size()
                                 << " octets of " << want.size();
    expect_only_the_trace(dir, trace);
}

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, Row) {
    const Fault& f = GetParam();
    Scratch dir;
    const std::string trace = build(dir, f.trace);
    switch (f.check) {
        case Check::kEveryFeed:
            every_feed(dir, f, trace);
            break;
        case Check::kEveryCut:
            every_cut(dir, f, trace);
            break;
        case Check::kReaderQuits:
            reader_quits(dir, f, trace);
            break;
        case Check::kClosed:
            closed_descriptor(dir, f, trace);
            break;
        case Check::kSlowReader:
            slow_reader(dir, f, trace);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& p) {
                             return std::string(p.param.name);
                         });

// The listing check is what the rows above and fuzz_listing lean on: it must refuse a
// listing that shows what the trace does not hold.
TEST(ListingCheck, RefusesWrongListings) {
    Scratch dir;
    const std::string trace = build(dir, text_of("title \"T\"\n"
                                                 "rcv 08:00:00.0 : 01 3F\n"
                                                 "snd 08:00:00.1 len=4 : 01 10\n"));
    const listing_check::Options raw{0, false, true};
    const std::string good = run_fed(dir, "TRACE.DAT", {"-m0", "-c"}, Feed::kFile, trace).listing;
    ASSERT_EQ(listing_check::check(trace, good, raw), "") << good;

    struct Wrong {
        const char* what;
        std::string listing;
    };
    const std::string head = good.substr(0, good.find("Rcv"));
    const Wrong wrongs[] = {
        {"an octet the file does not hold",
         head + "Rcv 08:00:00.0    2                     013F\r\n"
                "Snd 08:00:00.1    4                     01100000\r\n"},
        {"the length field as the size", head + "Rcv 08:00:00.0    2                     013F\r\n"
                                                "Snd 08:00:00.1    4                     0110\r\n"},
        {"an octet left out", head + "Rcv 08:00:00.0    2                     01\r\n"
                                     "Snd 08:00:00.1    2                     0110\r\n"},
        {"a record without its entry", head + "Rcv 08:00:00.0    2                     013F\r\n"},
        {"the wrong direction", head + "Snd 08:00:00.0    2                     013F\r\n"
                                       "Snd 08:00:00.1    2                     0110\r\n"},
        {"a bare line feed", head + "Rcv 08:00:00.0    2                     013F\n"
                                    "Snd 08:00:00.1    2                     0110\r\n"},
        {"another title",
         "Dir Time       Size Raw X.25 Data                      \r\n"
         "Play-Back Screen X\r\n"},
    };
    for (const Wrong& w : wrongs)
        EXPECT_NE(listing_check::check(trace, w.listing, raw), "") << w.what;
}

}  // namespace
