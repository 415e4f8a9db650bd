// Every companion tool reads its input the same way: gzip data as the octets it holds, from a
// file or standard input, and a file that is plainly something else refused by its kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gzip.h"
#include "run.h"

namespace {

struct Tool {
    const char* program;
    std::vector<std::string> options;
    const char* input;                    // the file of the scratch folder it reads
    const char* what;                     // what its refusal calls the input
    std::vector<std::string> after = {};  // the arguments after the input's name
};

const Tool kTools[] = {
    {MKTRACE_BIN, {}, "sample.trc.txt", "text"},
    {LNK2TEXT_BIN, {}, "sample.trc", "trace"},
    {LNKEDIT_BIN, {"-r", "1-20"}, "sample.trc", "trace", {"-"}},
    {LNKSTAT_BIN, {}, "sample.trc", "trace"},
    {LNKSTAT_BIN, {"--format", "json"}, "sample.trc", "trace"},
    {LNK2JSON_BIN, {}, "sample.trc", "trace"},
    {LNK2PCAP_BIN, {"-q"}, "sample.trc", "trace"},
    {PCAP2LNK_BIN, {"-q"}, "sample.pcap", "capture"},
};

class ToolInput : public ::testing::Test {
   protected:
    void SetUp() override {
        const std::string text = std::string(TEST_DATA_DIR) + "/../examples/sample.trc.txt";
        write_file(dir_ / "sample.trc.txt", read_file(text));
        ASSERT_EQ(run(MKTRACE_BIN, {"sample.trc.txt", "sample.trc"}).status, 0);
        ASSERT_EQ(run(LNK2PCAP_BIN, {"-q", "sample.trc", "sample.pcap"}).status, 0);
    }
    Outcome run(const std::string& program, const std::vector<std::string>& args,
                const std::string& in = "") {
        return run_in(dir_.dir(), program, args, in.empty() ? "" : (dir_ / in).string());
    }
    // The tool's output to standard output, the input named or on standard input ("-").
    Outcome output(const Tool& t, const std::string& input) {
        std::vector<std::string> args = t.options;
        const bool piped = input.front() == '<';
        args.push_back(piped ? "-" : input);  // the output: standard output
        args.insert(args.end(), t.after.begin(), t.after.end());
        return run(t.program, args, piped ? input.substr(1) : "");
    }
    Scratch dir_;
};

TEST_F(ToolInput, GzipFromAFileOrAPipeReadsAsTheFileItHolds) {
    for (const Tool& t : kTools) {
        const std::string name = t.input;
        write_file(dir_ / (name + ".gz"), gzip(read_file(dir_ / name)));
        for (const std::string& input : {name, "<" + name}) {
            const Outcome plain = output(t, input);
            ASSERT_EQ(plain.status, 0) << t.program << plain.err;
            const Outcome gz = output(t, input + ".gz");
            EXPECT_EQ(gz.status, 0) << t.program << " " << input << gz.err;
            // lnkstat names the file it read; all else is the same.
            std::string out = gz.out;
            for (size_t at; (at = out.find(name + ".gz")) != std::string::npos;)
                out.erase(at + name.size(), 3);
            EXPECT_TRUE(out == plain.out) << t.program << " " << input;
        }
    }
}

TEST_F(ToolInput, DamagedGzipIsAReadFailureThatSaysSo) {
    for (const Tool& t : kTools) {
        const std::string whole = gzip(read_file(dir_ / t.input));
        write_file(dir_ / "cut.gz", whole.substr(0, whole.size() - 10));
        const Outcome r = output(t, "cut.gz");
        EXPECT_EQ(r.status, 2) << t.program;
        EXPECT_NE(r.err.find(": cut.gz: the gzip data is cut short\n"), std::string::npos)
            << t.program << r.err;
    }
}

TEST_F(ToolInput, PlainlyForeignFilesAreRefusedByKindWithStatus2) {
    const struct {
        std::string file;
        const char* kind;
    } files[] = {
        {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "a PDF document"},
        {std::string("PK\3\4\x14\0\0\0\x08\0", 10), "a ZIP archive"},
        {std::string("\x7F"
                     "ELF\2\1\1\0\0\0",
                     10),
         "an ELF file (a program or library)"},
        {gzip(gzip("title \"x\"\n")), "gzip data compressed twice"},
    };
    for (const Tool& t : kTools) {
        for (const auto& f : files) {
            write_file(dir_ / "foreign", f.file);
            const Outcome r = output(t, "foreign");
            EXPECT_EQ(r.status, 2) << t.program << " " << f.kind;
            EXPECT_TRUE(r.out.empty()) << t.program;
            EXPECT_NE(r.err.find(std::string(": foreign: ") + f.kind + ", not a " + t.what + "\n"),
                      std::string::npos)
                << t.program << r.err;
        }
    }
}

}  // namespace
