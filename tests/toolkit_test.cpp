// The tool kit's pieces that every tool's messages and input checks rest on.
#include "toolkit/toolkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "gzip.h"
#include "trace/record.h"

namespace {

// Printable ASCII and well-formed UTF-8 come back unchanged; control octets, and each octet of a
// malformed UTF-8 sequence, become \x and two upper-case hex digits. A backslash is not doubled,
// so the result is for reading and not for turning back into the input.
TEST(Escape, ShowsWhatCouldActOnATerminalAsHex) {
    // A std::string built with an explicit length keeps a zero octet, as in the a, zero, b row.
    // The C1 row is split into two literals because a hex escape takes in every hex digit that
    // follows, and would swallow the 31.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, even \\ and 'quotes'", "plain text, even \\ and 'quotes'"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"cr\rlf\ntab\t", "cr\\x0Dlf\\x0Atab\\x09"},
        {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"del\x7F", "del\\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC2\x9B"
         "31m",
         "\\xC2\\x9B31m"},                             // C1 CSI, in UTF-8
        {"\xC2\xA0", "\xC2\xA0"},                      // the first character past C1
        {"half \xC3", "half \\xC3"},                   // cut short at the end
        {"\xC3(", "\\xC3("},                           // a lead octet without its tail
        {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(toolkit::escape(in), out) << in;
}

// The limit is 60 characters unless the caller gives one, and the dots come on top of it: 61
// characters become 60 and three dots, while exactly 60 stay whole.
TEST(Clip, CutsLongFieldsOnCharacterBoundaries) {
    EXPECT_EQ(toolkit::clip("short"), "short");
    EXPECT_EQ(toolkit::clip(std::string(60, 'x')), std::string(60, 'x'));
    EXPECT_EQ(toolkit::clip(std::string(61, 'x')), std::string(60, 'x') + "...");
    EXPECT_EQ(toolkit::clip(std::string(320000, 'x')), std::string(60, 'x') + "...");
    std::string accents;
    for (int i = 0; i < 70; ++i)
        accents += "\xC3\xA9";
    // The limit counts characters, not octets. Each accented letter takes two octets, so a limit
    // of 3 keeps six octets and splits no letter.
    EXPECT_EQ(toolkit::clip(accents, 3), "\xC3\xA9\xC3\xA9\xC3\xA9...");
}

// Option values: digits only, the bounds inclusive, and no wrap-around near the top of 64 bits.
TEST(ParseNumber, TakesDecimalDigitsWithinTheBounds) {
    struct Case {
        const char* text;
        uint64_t min, max;
        bool ok;
        // Compared only when ok is true; the 0 in a refused row is a filler.
        uint64_t value;
    };
    // The refused rows with a minimum of 0 matter most, because a careless result would pass the
    // bounds. 18446744073709551616 is 2^64 and would wrap to 0, "0x10" read up to the x gives 0,
    // and so would an empty text.
    const Case cases[] = {
        {"7", 1, 127, true, 7},
        {"127", 1, 127, true, 127},
        {"128", 1, 127, false, 0},
        {"0", 1, 127, false, 0},
        {"007", 1, 127, true, 7},
        {"", 0, 127, false, 0},
        {"+3", 1, 127, false, 0},
        {"-3", 1, 127, false, 0},
        {" 3", 1, 127, false, 0},
        {"0x10", 0, 127, false, 0},
        {"18446744073709551615", 0, UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, false, 0},
        {"99999999999999999999999", 0, UINT64_MAX, false, 0},
        {"1000000000000", 1, 1000000000000ull, true, 1000000000000ull},
        {"1000000000001", 1, 1000000000000ull, false, 0},
    };
    for (const Case& c : cases) {
        // A value that no row expects, so a write on a refused text shows up: the output must
        // still hold 12345 then.
        uint64_t value = 12345;
        EXPECT_EQ(toolkit::parse_number(c.text, c.min, c.max, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(Sniff, NamesWhatAnInputIs) {
    using toolkit::Sniffed;
    // Rows with zero octets inside need the explicit length, since a plain literal ends at its
    // first zero. The ELF and xz literals are split so that the hex escape does not take in the E
    // or the 7. The first row and the fifth share the pcap magic and differ only after it, so the
    // magic alone must not decide.
    const std::pair<std::string, Sniffed> cases[] = {
        {std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8), Sniffed::pcap},
        {std::string("\xA1\xB2\xC3\xD4\x00\x02\x00\x04", 8), Sniffed::pcap},
        {std::string("\x4D\x3C\xB2\xA1\x02\x00\x04\x00", 8), Sniffed::pcap},  // nanoseconds
        {std::string("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00\x4D\x3C\x2B\x1A", 12), Sniffed::pcapng},
        {std::string("\xD4\xC3\xB2\xA1\x05\x00", 6), Sniffed::unknown},  // a trace's title
        {"title \"Line 2\"\nsnd 00:00:00.0 : 01 3F\n", Sniffed::trace_text},
        {"  # a comment\n", Sniffed::trace_text},
        {"TITLE \"x\"\n", Sniffed::trace_text},
        {std::string("\x05title\x01\x00\x10\x27\x00\x00\x02\x00\x01\x3F", 16), Sniffed::unknown},
        {std::string("#abc\x01\x00", 6), Sniffed::unknown},  // a title of 35 octets, then records
        {"\xEF\xBB\xBFtitle \"x\"\n", Sniffed::utf8_bom},
        {"\xFF\xFEt\0i\0", Sniffed::utf16},
        {std::string("t\0i\0t\0l\0", 8), Sniffed::utf16},
        {std::string("\0t\0i\0t\0l", 8), Sniffed::utf16},
        {"", Sniffed::unknown},
        {"%PDF-1.7\n", Sniffed::pdf},
        {"PK\3\4\x14\0", Sniffed::zip},
        {"PK\5\6", Sniffed::zip},
        {"\x7F"
         "ELF\2\1\1",
         Sniffed::elf},
        {std::string("\x1F\x8B\x08\x00\0\0\0\0", 8), Sniffed::gzip},
        {"BZh91AY&SY", Sniffed::bzip2},
        {std::string("\xFD"
                     "7zXZ\0\0",
                     8),
         Sniffed::xz},
        {"\x28\xB5\x2F\xFD\x24", Sniffed::zstd},
        // Traces whose title length and title begin like a magic, but not all of it.
        {std::string("\x1F\x8B\x08\xE0", 4), Sniffed::unknown},
        {"%PDF", Sniffed::unknown},
        {"BZh0", Sniffed::unknown},
    };
    for (const auto& [in, kind] : cases) {
        // The input may hold control octets, so a failure message shows it through escape().
        EXPECT_EQ(toolkit::sniff(reinterpret_cast<const unsigned char*>(in.data()), in.size()),
                  kind)
            << toolkit::escape(in);
    }
}

// Everything an input holds, read as a trace reader reads: counts, with at_eof() between.
struct ReadBack {
    // When this is false the input was refused, and the other fields keep their defaults.
    bool opened = false;
    std::string octets;
    // Set by a negative answer from either at_eof() or read(); a short read does not set it.
    bool failed = false;
    std::string error;
    bool compressed = false;
};

// Drives an Input through open, sniff, at_eof and read in the order a reader uses them, and
// records the outcome without judging it, so one helper serves good and faulty files alike.
ReadBack read_back(const std::string& name) {
    ReadBack r;
    toolkit::Input in;
    r.opened = in.open(name, "trace");
    if (!r.opened) return r;
    // Sniffing looks ahead without using anything up: the octets collected below must still begin
    // with the first one.
    in.sniff();
    // The block sizes run 1, 4, 13, 40, 121 and so on, between 1 and 70001, so reads end at uneven
    // places in the input's own blocks.
    for (size_t count = 1;; count = count * 3 % 70001 + 1) {
        // Zero means there is more to read, a positive answer is the end, and a negative one is a
        // failure.
        const int eof = in.at_eof();
        if (eof != 0) {
            r.failed = eof < 0;
            break;
        }
        std::string block(count, '\0');
        const long n = in.read(block.data(), count);
        if (n < 0) {
            r.failed = true;
            break;
        }
        r.octets.append(block, 0, static_cast<size_t>(n));
        // A short read ends the loop as a normal end of input. A fault must therefore come back as
        // a negative count, or it would pass for the end.
        if (static_cast<size_t>(n) < count) break;
    }
    if (r.failed) r.error = in.error();
    r.compressed = in.compressed();
    return r;
}

// Octets that do not compress: a long trace's frames are no better.
std::string noise(size_t n) {
    // The seed is fixed, so each call gives the same octets from the start and a shorter result is
    // a prefix of a longer one. Failures can be repeated.
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245 + 12345;
        // The top octet is taken because the low bits of such a generator repeat after a short
        // period, which would let the data compress.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

TEST(Input, ReadsGzipDataAsItsOctetsAndNamesItsFaults) {
    toolkit::set_program("tool", "1");
    const std::string big = noise(300000);  // several of the reader's blocks, both ways
    const std::string whole = gzip(big);
    std::string damaged = whole;
    // A gzip member ends with four octets of CRC and four of length, so the sixth from the end
    // lies in the CRC. The compressed data itself stays intact, and the fault appears only once
    // all of it is unpacked.
    damaged[damaged.size() - 6] ^= 0x55;  // the CRC
    const struct {
        const char* name;
        std::string file;
        std::string octets;  // what is read before the end or the fault
        const char* error;   // empty: read to the end
    } cases[] = {
        {"plain", big, big, ""},
        {"one octet", "\x1F", "\x1F", ""},
        {"gzip", whole, big, ""},
        {"two members", gzip("first, ") + gzip("second"), "first, second", ""},
        {"empty member", gzip(""), "", ""},
        {"cut short", whole.substr(0, whole.size() / 2), big, "the gzip data is cut short"},
        {"junk after", gzip("data") + "junk", "data", "octets after the end of the gzip data"},
        {"damaged", damaged, big, "damaged gzip data (incorrect data check)"},
    };
    Scratch dir;
    for (const auto& c : cases) {
        write_file(dir / "in", c.file);
        const ReadBack r = read_back((dir / "in").string());
        ASSERT_TRUE(r.opened) << c.name;
        // The second octet of the gzip magic tells the gzip rows from the plain ones. The
        // one-octet row has only the first half of the magic and must be read as plain data.
        EXPECT_EQ(r.compressed, c.file.size() > 1 && c.file[1] == '\x8B') << c.name;
        EXPECT_EQ(r.failed, *c.error != '\0') << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // Before a fault, only octets of the data; the read that reaches it fails.
        if (*c.error == '\0') {
            EXPECT_TRUE(r.octets == c.octets) << c.name;
        } else {
            // The failing read delivers nothing, not even the good octets before the fault. For
            // "data" and then junk, the first read gives one octet, the next asks for 4 with 3
            // left and fails, so 1 is kept, less than 4. The max keeps the bound reachable for a
            // row that expects no octets.
            EXPECT_LT(r.octets.size(), std::max<size_t>(c.octets.size(), 1)) << c.name;
            EXPECT_TRUE(c.octets.compare(0, r.octets.size(), r.octets) == 0) << c.name;
        }
    }
}

// A pipe cannot be rewound and hands over small pieces, so the input must keep what it looked at
// to tell gzip from plain, and must not take a short piece for the end.
TEST(Input, ReadsAPipeWrittenSlowlyPlainOrGzip) {
    const std::string big = noise(200000);
    for (const bool compressed : {false, true}) {
        const std::string file = compressed ? gzip(big) : big;
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        // Writing needs its own thread: the data is larger than a pipe usually holds, so a write
        // of it all before the first read would block. Closing the write end there is what gives
        // the reader its end of file.
        std::thread writer([&] {
            for (size_t at = 0; at < file.size(); at += 777) {
                // The last piece is shorter: 200000 plain octets make 257 pieces of 777 and one of
                // 311.
                const size_t n = std::min<size_t>(777, file.size() - at);
                if (::write(p[1], file.data() + at, n) != static_cast<ssize_t>(n)) break;
            }
            ::close(p[1]);
        });
        // Input opens by name, so the pipe's read end is passed as its /dev/fd path.
        const ReadBack r = read_back("/dev/fd/" + std::to_string(p[0]));
        // Joined only after the reading, since the writer cannot finish until the pipe is drained.
        writer.join();
        ::close(p[0]);
        EXPECT_FALSE(r.failed) << r.error;
        EXPECT_EQ(r.compressed, compressed);
        EXPECT_TRUE(r.octets == big) << compressed;
    }
}

// Small reads come from the reader's block, and one larger than the block goes past it: every
// octet once, in order, whichever way it came.
TEST(Input, ReadsOfAnySizeGiveTheOctetsInOrder) {
    const std::string big = noise(1500000);
    Scratch dir;
    write_file(dir / "in", big);
    toolkit::Input in;
    ASSERT_TRUE(in.open((dir / "in").string(), "trace"));
    std::string got;
    for (const size_t count :
         {size_t{3}, size_t{100000}, size_t{700000}, size_t{5}, size_t{900000}}) {
        std::string block(count, '\0');
        // The five sizes add up to 1700008, more than the file holds. The first four take 800008
        // octets, so the last asks for 900000 and gets the remaining 699992.
        const long n = in.read(block.data(), count);
        ASSERT_GE(n, 0);
        got.append(block, 0, static_cast<size_t>(n));
    }
    EXPECT_EQ(in.at_eof(), 1);
    EXPECT_TRUE(got == big);
}

// Inputs share no state: files read side by side, each from a thread of its own, in small
// reads as a trace's records are read, plain and gzip, each come back whole. (Through one
// process-wide table of read-ahead blocks, they took each other's octets.)
TEST(Input, FilesReadSideBySideFromThreadsComeBackWhole) {
    constexpr size_t kFiles = 8;
    Scratch dir;
    std::vector<std::string> octets(kFiles);
    for (size_t i = 0; i < kFiles; ++i) {
        // noise() repeats itself from call to call, so the leading digit and the differing length
        // are what set the files apart. Odd files are stored as gzip, even ones plain.
        octets[i] = std::to_string(i) + noise(600000 + 1000 * i);
        write_file(dir / std::to_string(i), i % 2 == 1 ? gzip(octets[i]) : octets[i]);
    }
    // Sized before the threads start and not resized while they run: each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::string> got(kFiles);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kFiles; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            toolkit::Input in;
            // A thread that cannot open or read its file just returns; the comparison after the
            // joins then reports the missing octets.
            if (!in.open_quiet((dir / std::to_string(i)).string())) return;
            char block[999];
            // Counts run 1, 8, 57, 400, 805 and so on, and stay at 998 or below, within the block
            // of 999.
            for (size_t count = 1; in.at_eof() == 0; count = count * 7 % 998 + 1) {
                const long n = in.read(block, count);
                if (n <= 0) return;
                got[i].append(block, static_cast<size_t>(n));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < kFiles; ++i)
        EXPECT_TRUE(got[i] == octets[i]) << "file " << i << ": " << got[i].size() << " octets";
}

// open_quiet() says nothing and refuses no kind: the caller decides.
TEST(Input, OpensQuietly) {
    Scratch dir;
    write_file(dir / "doc.pdf", "%PDF-1.4\n");
    testing::internal::CaptureStderr();
    toolkit::Input missing, pdf;
    EXPECT_FALSE(missing.open_quiet((dir / "none").string()));
    // The reason for a failed open stays available from error(), which is how a quiet caller
    // learns it.
    EXPECT_EQ(missing.error(), "No such file or directory");
    ASSERT_TRUE(pdf.open_quiet((dir / "doc.pdf").string()));
    EXPECT_EQ(pdf.sniff(), toolkit::Sniffed::pdf);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A trace read through the input's block, its frames lent from the block where they lie whole
// and copied where they cross into the next one, gives the very records a copying reader does.
TEST(Input, TraceRecordsReadInPlaceAreTheRecordsCopied) {
    std::vector<unsigned char> t;
    trace::append_title(t, "blocks");
    const std::string octets = noise(4000);
    // Frame lengths run 1, 8, 57, 400, 2801 and so on up to at most 3989, so they fit the 4000
    // octets of noise and end at uneven places in the input's blocks.
    for (size_t n = 1; t.size() < 900000; n = n * 7 % 3989 + 1)
        trace::append_record(t, trace::make_flags(n % 2, 0), static_cast<uint32_t>(n),
                             reinterpret_cast<const unsigned char*>(octets.data()), n);
    t.resize(t.size() - 5);  // the last frame cut short
    Scratch dir;
    write_file(dir / "in", std::string(t.begin(), t.end()));
    // A generic lambda, so the same reading code runs over the memory source and over the Input.
    const auto records = [](auto& source) {
        static unsigned char frame[trace::kMaxFrame];
        trace::Reader reader(source, frame);
        trace::Title title;
        EXPECT_TRUE(reader.title(title));
        std::vector<std::string> out;
        // Each record is copied into a string before the next is read, because its octets may lie
        // in a block that is about to be replaced. Both the stated length and the delivered size
        // go in, and they differ for the cut frame.
        for (trace::Record r; reader.next(r);)
            out.push_back(std::to_string(r.header.ticks) + " " + std::to_string(r.header.length) +
                          " " + std::string(reinterpret_cast<const char*>(r.octets), r.size));
        // The reason for stopping goes in as the last element, so comparing the two lists compares
        // it too.
        out.push_back(trace::stop_text(reader.stop()));
        return out;
    };
    trace::MemorySource memory(t.data(), t.size());
    toolkit::Input in;
    ASSERT_TRUE(in.open((dir / "in").string(), "trace"));
    const std::vector<std::string> copied = records(memory), in_place = records(in);
    // Guards against two empty or very short lists agreeing with each other.
    EXPECT_GT(copied.size(), 400u);
    EXPECT_EQ(copied.back(), "a frame cut short");
    EXPECT_TRUE(copied == in_place);
}

// The kind is judged on the unpacked octets: a gzipped PDF is refused as a PDF. Only one layer is
// unpacked, so gzip within gzip is refused as such.
TEST(Input, RefusesWhatIsPlainlySomethingElseNamingTheKind) {
    toolkit::set_program("tool", "1");
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"%PDF-1.4\n%...", "a PDF document, not a trace"},
        {std::string("PK\3\4\x14\0\0\0", 8), "a ZIP archive, not a trace"},
        {"\x7F"
         "ELF\2\1\1\0",
         "an ELF file (a program or library), not a trace"},
        {gzip("%PDF-1.4\n"), "a PDF document, not a trace"},
        {gzip(gzip("title \"x\"\n")), "gzip data compressed twice, not a trace"},
        {"BZh91AY&SY", "bzip2 data (decompress it first; gzip is read as it is), not a trace"},
    };
    Scratch dir;
    for (const auto& c : cases) {
        write_file(dir / "in", c.file);
        testing::internal::CaptureStderr();
        toolkit::Input in;
        EXPECT_FALSE(in.open((dir / "in").string(), "trace"));
        // open() itself prints the refusal, and the whole of standard error is compared, so a
        // second line or a missing program name fails the test.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tool: " + (dir / "in").string() + ": " + c.message + "\n");
    }
}

TEST(Guarded, RunningOutOfMemoryIsOneLineAndStatus2) {
    toolkit::set_program("tool", "1");
    testing::internal::CaptureStderr();
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    const int status = toolkit::guarded([]() -> int { throw std::bad_alloc(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: out of memory\n");
    EXPECT_EQ(status, toolkit::kExitIo);
    // Without an exception the function's own result passes through unchanged.
    EXPECT_EQ(toolkit::guarded([] { return 7; }), 7);
}

}  // namespace
