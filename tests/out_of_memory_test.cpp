// Running out of memory for real: mktrace and lnk2pcap under a limit on their address space
// that lets them start and handle a small input, but not the buffers a large one needs. Each
// must end with status 2, one line on standard error and no output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"
#include "trace/record.h"

namespace {

namespace fs = std::filesystem;

constexpr rlim_t kKiB = 1024;

// The lowest address-space limit, to 64 KiB, under which program runs args to status 0; 0 when
// even 1 GiB is too little (a sanitizer build reserves far more than that at start).
rlim_t lowest_limit(const fs::path& dir, const std::string& program,
                    const std::vector<std::string>& args) {
    rlim_t low = 1024 * kKiB, high = 1024 * 1024 * kKiB;  // fails at low, runs at high
    Redirect limited;
    limited.address_space = high;
    if (run_in(dir, program, args, limited).status != 0) return 0;
    while (high - low > 64 * kKiB) {
        limited.address_space = low + (high - low) / 2;
        (run_in(dir, program, args, limited).status == 0 ? high : low) = limited.address_space;
    }
    return high;
}

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

struct Case {
    const char* program;
    const char* tool;
    std::vector<std::string> small_args, large_args;
    const char* large_output;
};

TEST(OutOfMemory, OneLineAndStatus2) {
    Scratch dir;
    write_file(dir / "small.txt", "title \"t\"\nsnd : 01 3F\n");
    // The largest record a line can hold, as 65535 hex pairs: a line of 196 KB.
    std::string octets;
    for (int i = 0; i < 65535; ++i)
        octets += " 41";
    write_file(dir / "large.txt", "title \"t\"\nsnd :" + octets + "\n");
    // 30 records of 60000 octets: a capture that is buffered a megabyte at a time.
    std::string records = "title \"t\"\n";
    for (int i = 0; i < 30; ++i)
        records += "snd : 41*60000\n";
    write_file(dir / "large.trc.txt", records);
    for (const char* name : {"small", "large"}) {
        const std::string text = std::string(name) + (name[0] == 's' ? ".txt" : ".trc.txt");
        ASSERT_EQ(run_in(dir.dir(), MKTRACE_BIN, {text, std::string(name) + ".trc"}).status, 0);
    }

    const Case cases[] = {
        {MKTRACE_BIN,
         "mktrace",
         {"small.txt", "small-out.trc"},
         {"large.txt", "out.trc"},
         "out.trc"},
        {LNK2PCAP_BIN,
         "lnk2pcap",
         {"small.trc", "small.pcap"},
         {"large.trc", "out.pcap"},
         "out.pcap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const rlim_t lowest = lowest_limit(dir.dir(), c.program, c.small_args);
        if (lowest == 0) GTEST_SKIP() << c.tool << " cannot start under a limit of 1 GiB";

        // A megabyte above what the small input needs is less than the large one's buffers.
        Redirect limited;
        limited.address_space = lowest + 1024 * kKiB;
        const std::set<std::string> before = names(dir.dir());
        const Outcome r = run_in(dir.dir(), c.program, c.large_args, limited);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c.tool) + ": out of memory\n");
        EXPECT_EQ(names(dir.dir()), before);  // no output, no temporary file left

        // Without the limit the same run succeeds: memory was all it lacked.
        EXPECT_EQ(run_in(dir.dir(), c.program, c.large_args).status, 0);
        EXPECT_TRUE(fs::exists(dir / c.large_output));
    }
}

// lnkedit streams: a channel cut with its link frames takes the memory of a small trace
// whatever the length of the trace, here one call and three million RR frames (30 MB).
TEST(OutOfMemory, LnkeditCutsInConstantMemory) {
    Scratch dir;
    auto trace = [&](const char* name, size_t rrs) {
        std::vector<unsigned char> t;
        trace::append_title(t, "t");
        const unsigned char call[] = {0x01, 0x00, 0x10, 0x05, 0x0B, 0x22, 0x12, 0x34, 0x00};
        trace::append_record(t, 0, 1, call, sizeof call);
        const unsigned char rr[] = {0x01, 0x21};
        for (size_t i = 0; i < rrs; ++i)
            trace::append_record(t, 1, static_cast<uint32_t>(2 + i / 1000), rr, sizeof rr);
        write_file(dir / name, std::string(t.begin(), t.end()));
    };
    trace("small.trc", 1000);
    trace("large.trc", 3000000);
    const std::vector<std::string> small = {"--lcn", "5", "--with-link", "small.trc", "s.trc"};
    const rlim_t lowest = lowest_limit(dir.dir(), LNKEDIT_BIN, small);
    if (lowest == 0) GTEST_SKIP() << "lnkedit cannot start under a limit of 1 GiB";
    Redirect limited;
    limited.address_space = lowest + 4 * 1024 * kKiB;
    const Outcome r = run_in(dir.dir(), LNKEDIT_BIN,
                             {"--lcn", "5", "--with-link", "large.trc", "l.trc"}, limited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "lnkedit: 3000001 of 3000001 records written\n");
}

}  // namespace
