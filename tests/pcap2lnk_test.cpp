// pcap2lnk: the round trip through lnk2pcap over the sample, the golden traces and generated
// traces, in both formats and both link types; times to ticks; the modulo decided three ways;
// the summary; and the captures it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/tracegen.h"
#include "records.h"
#include "run.h"
#include "tools/capture_to_trace.h"
#include "trace/record.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t kTicksPerDay = 1572999;  // the first tick count past 24 hours

// The trace as the round trip keeps it: a title (or none), and per record a direction code of
// 0 or 1 and the modulo bit only, octet 1 zero, ticks within one day. The records after the
// reader stops (a length of 0, a header cut short) are dropped, as lnk2pcap drops them.
Bytes normalise(const Bytes& in, bool keep_title) {
    MemoryTrace t(in);
    Bytes out;
    trace::append_title(out, keep_title ? t.title() : std::string_view());
    for (trace::Record r; t.next(r);) {
        trace::RecordHeader h;
        h.flags = trace::make_flags(r.header.received() ? 1 : 0, r.header.modulo128() ? 1 : 0);
        h.ticks = r.header.ticks % kTicksPerDay;
        h.length = r.header.length;
        trace::append_header(out, h);
        out.insert(out.end(), r.octets, r.octets + r.size);
    }
    return out;
}

// 8 or 128 when every record has that modulo, 0 when they differ.
unsigned one_modulo(const Bytes& t) {
    MemoryTrace reader(t);
    unsigned seen = 0;
    for (trace::Record r; reader.next(r);) {
        const unsigned m = r.header.modulo128() ? 128 : 8;
        if (seen != 0 && m != seen) return 0;
        seen = m;
    }
    return seen == 0 ? 8 : seen;
}

std::string as_string(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

struct Named {
    std::string name;
    Bytes trace;
};

std::vector<Named> traces_to_hold() {
    std::vector<Named> all;
    Scratch dir;
    std::vector<fs::path> texts{fs::path(TEST_DATA_DIR) / ".." / "examples" / "sample.trc.txt"};
    for (const auto& e : fs::directory_iterator(fs::path(TEST_DATA_DIR) / "golden"))
        if (e.path().string().ends_with(".trc.txt")) texts.push_back(e.path());
    for (const fs::path& text : texts) {
        make_trace(dir / "t.trc", read_file(text));
        const std::string bytes = read_file(dir / "t.trc");
        all.push_back({text.filename().string(), Bytes(bytes.begin(), bytes.end())});
    }
    for (uint64_t seed : {1u, 20240605u})
        all.push_back(
            {"generated, seed " + std::to_string(seed), tracegen::make_trace(300000, seed)});
    return all;
}

// pcap2lnk(lnk2pcap(T)) == T: pcapng with the title for every trace; classic pcap, which has
// no title and no modulo marks, with --modulo for a trace of one modulo.
TEST(Pcap2lnk, RoundTripThroughLnk2pcap) {
    Scratch dir;
    for (const Named& t : traces_to_hold()) {
        SCOPED_TRACE(t.name);
        const Bytes with_title = normalise(t.trace, true);
        const Bytes untitled = normalise(t.trace, false);
        const unsigned modulo = one_modulo(with_title);
        for (const char* link : {"sita", "lapb-with-dir"}) {
            for (const char* format : {"pcapng", "pcap"}) {
                SCOPED_TRACE(std::string(link) + " " + format);
                const bool ng = std::string(format) == "pcapng";
                if (!ng && modulo == 0) continue;
                write_file(dir / "t.trc", as_string(ng ? with_title : untitled));
                const Outcome to = run_in(dir.dir(), LNK2PCAP_BIN,
                                          {"-q", "-f", format, "-l", link, "t.trc", "t.cap"});
                ASSERT_EQ(to.status, 0) << to.err;
                std::vector<std::string> args{"-q", "t.cap", "back.trc"};
                if (!ng) args.insert(args.begin(), "--modulo=" + std::to_string(modulo));
                const Outcome back = run_in(dir.dir(), PCAP2LNK_BIN, args);
                ASSERT_EQ(back.status, 0) << back.err;
                EXPECT_TRUE(read_file(dir / "back.trc") == as_string(ng ? with_title : untitled));
            }
        }
    }
}

TEST(Pcap2lnk, TicksOfTheDay) {
    struct Case {
        int64_t seconds;
        uint32_t nanos, ticks;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 27463000, 0},                    // just under half a tick
        {0, 27464000, 1},                    // just over
        {1000, 0, 18206},                    // 18.206 a second
        {86399, 999999999, 1572998},         // the last instant of a day (1572998.4)
        {86400, 0, 0},                       // the date is dropped
        {19783LL * 86400 + 3600, 0, 65542},  // 01:00:00 of 2024-03-01: 3600 * 18.206 = 65541.6
        {-1, 0, 1572980},                    // before 1970: 23:59:59 of the day before
    };
    for (const Case& c : cases)
        EXPECT_EQ(capconv::ticks_of_day(c.seconds, c.nanos), c.ticks)
            << c.seconds << "." << c.nanos;
}

// The modulo: --modulo for every record, lnk2pcap's own marks, or each link set-up; the summary
// says which, with the ticks shared and the dates dropped.
TEST(Pcap2lnk, ModuloAndSummary) {
    // A modulo-8 record, a SABME and a modulo-128 record after it, in one tick and over midnight.
    const std::string text =
        "title \"T\"\n"
        "snd 23:59:59.9 : 01 21\n"
        "snd m128 ticks=1572999 : 03 7F\n"
        "rcv m128 ticks=1572999 : 03 00 02 10 05 20\n";
    struct Case {
        const char* what;
        std::vector<std::string> lnk2pcap, pcap2lnk;
        Bytes flags;  // per record
        std::string summary;
    };
    const std::string head =
        "pcap2lnk: 3 records written, 1 sharing a tick with the one before, the date dropped "
        "(2024-03-01 to 2024-03-02), ";
    const Case cases[] = {
        {"own pcapng: the marks",
         {"-f", "pcapng"},
         {},
         {0x00, 0x04, 0x05},
         head + "modulo from lnk2pcap's marks: 1 modulo 8, 2 modulo 128\n"},
        {"classic pcap: the sessions (the first record takes the first SABME's)",
         {},
         {},
         {0x04, 0x04, 0x05},
         head + "modulo from each link set-up (SABM, SABME): 0 modulo 8, 3 modulo 128\n"},
        {"the option over the marks",
         {"-f", "pcapng"},
         {"-m", "8"},
         {0x00, 0x00, 0x01},
         head + "modulo 8 as given\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        make_trace(dir / "t.trc", text);
        std::vector<std::string> to = c.lnk2pcap;
        for (const char* a : {"-q", "--date=2024-03-01", "t.trc", "t.cap"})
            to.push_back(a);
        ASSERT_EQ(run_in(dir.dir(), LNK2PCAP_BIN, to).status, 0);
        std::vector<std::string> back = c.pcap2lnk;
        back.push_back("t.cap");
        back.push_back("back.trc");
        const Outcome r = run_in(dir.dir(), PCAP2LNK_BIN, back);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.summary);
        const std::string t = read_file(dir / "back.trc");
        ASSERT_GE(t.size(), 2 + 3 * 8u);
        size_t at = 1 + static_cast<unsigned char>(t[0]);  // past the title, if any
        for (unsigned char flags : c.flags) {
            EXPECT_EQ(static_cast<unsigned char>(t[at]), flags) << "record at " << at;
            at += 8 + (static_cast<unsigned char>(t[at + 6]) | static_cast<unsigned char>(t[at + 7])
                                                                   << 8);
        }
    }
}

// Captures it cannot take, and command lines it refuses: the message names the input, and the
// output is never made.
TEST(Pcap2lnk, Refusals) {
    Scratch dir;
    make_trace(dir / "t.trc", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");
    // An Ethernet capture with no packets.
    write_file(dir / "eth.pcap", as_string({0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4, 0, 0, 0, 0, 0,
                                            0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(run_in(dir.dir(), LNK2PCAP_BIN, {"-q", "t.trc", "t.pcap"}).status, 0);
    const std::string try_help = "\nTry 'pcap2lnk --help' for more information.\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"a trace given as the capture",
         {"t.trc", "out.trc"},
         1,
         "pcap2lnk: t.trc: not a pcap or pcapng capture (unknown file format)\n"},
        {"a link type with no LAPB",
         {"eth.pcap", "out.trc"},
         1,
         "pcap2lnk: eth.pcap: link type 1 (EN10MB, Ethernet) carries no LAPB frames a trace can "
         "hold (only 196, SITA, and 207, LAPB_WITH_DIR)\n"},
        {"an output that is the input", {"t.pcap", "t.pcap"}, 1, ""},
        {"a bad modulo",
         {"--modulo=64", "t.pcap", "out.trc"},
         1,
         "pcap2lnk: bad modulo '64' (8 or 128)" + try_help},
        {"no capture", {}, 1, "pcap2lnk: no capture named" + try_help},
        {"a missing capture",
         {"nope.pcap", "out.trc"},
         2,
         "pcap2lnk: nope.pcap: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = read_file(dir / "t.pcap");
        const Outcome r = run_in(dir.dir(), PCAP2LNK_BIN, c.args);
        EXPECT_EQ(r.status, c.status);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find("t.pcap"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(fs::exists(dir / "out.trc"));
        EXPECT_EQ(read_file(dir / "t.pcap"), before);
    }
}

// A last record cut short keeps its length; one cut short before the last is written as
// captured, since its missing octets would be taken from the next record.
TEST(Pcap2lnk, CutShortRecords) {
    Scratch dir;
    make_trace(dir / "t.trc",
               "title \"\"\nsnd 08:00:00.0 : 01 3F\nrcv 08:00:00.1 len=9 : 03 00 02\n");
    ASSERT_EQ(run_in(dir.dir(), LNK2PCAP_BIN, {"-q", "-f", "pcapng", "t.trc", "t.cap"}).status, 0);
    const Outcome r = run_in(dir.dir(), PCAP2LNK_BIN, {"t.cap", "back.trc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(", the last record cut short\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "back.trc"), read_file(dir / "t.trc"));

    // Two of those packets in the one section: the first cut record is no longer last.
    const std::string cap = read_file(dir / "t.cap");
    const size_t idb_end = cap.find(std::string("\x06\0\0\0", 4));
    const std::string packets = cap.substr(idb_end);
    const std::string doubled = cap + packets;
    const Bytes bytes(doubled.begin(), doubled.end());
    Bytes trace;
    const capconv::Result twice =
        capconv::convert(bytes.data(), bytes.size(), capconv::Modulo::infer, trace);
    ASSERT_EQ(twice.failure, capconv::Failure::none);
    EXPECT_EQ(twice.counts.written, 4u);
    EXPECT_EQ(twice.counts.cut_in_capture, 1u);
    EXPECT_TRUE(twice.counts.last_cut);
    // Record 2 holds the 3 octets captured as its length; record 4 its length of 9.
    const size_t record2 = 1 + 8 + 2, record4 = record2 + 8 + 3 + 8 + 2;
    ASSERT_EQ(trace.size(), record4 + 8 + 3);
    EXPECT_EQ(trace[record2 + 6], 3);
    EXPECT_EQ(trace[record4 + 6], 9);
}

// A SITA capture of several protocols, as a SITA card records a line shared with IPARS, UTS and
// Frame Relay: only the LAPB frames become records. The fixture holds, in order: SABM, UA,
// IPARS, UTS (starting 0x01, like a LAPB address), Frame Relay, three received LAPB frames with
// a CRC error, an abort and a framing error, a sent one with a transmit underrun (kept: the
// error octets of a sent frame are the transmitter's), an RR whose length on the line is below
// the octets captured (kept whole), the pseudo-header alone and an RR.
TEST(Pcap2lnk, SitaTakesOnlyTheLapbFrames) {
    Scratch dir;
    const std::string capture = std::string(TEST_DATA_DIR) + "/pcap/sita-protocols.pcap";
    const Outcome r = run_in(dir.dir(), PCAP2LNK_BIN, {capture, "t.trc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "pcap2lnk: " + capture +
                  ": 3 frames are of other protocols (IPARS 1, UTS 1, Frame Relay 1), left out: "
                  "only LAPB frames become records\n"
                  "pcap2lnk: " +
                  capture +
                  ": 3 received frames are flagged with receive errors (CRC 1, abort 1, "
                  "framing 1), left out as a LAPB receiver discards them\n"
                  "pcap2lnk: " +
                  capture +
                  ": 1 packet gives a length on the line below the octets captured: the "
                  "octets captured taken\n"
                  "pcap2lnk: 5 records written, 0 sharing a tick with the one before, the date "
                  "dropped (2023-11-14), modulo from each link set-up (SABM, SABME): 5 modulo 8, "
                  "0 modulo 128, 1 packet with no frame left out, 3 frames of other protocols "
                  "left out (IPARS 1, UTS 1, Frame Relay 1), 3 frames with receive errors left "
                  "out, 1 length below the octets captured\n");
    const std::string trace = read_file(dir / "t.trc");
    MemoryTrace t(trace);
    ASSERT_TRUE(t.title_read());
    std::vector<std::string> frames;
    for (trace::Record rec; t.next(rec);) {
        EXPECT_FALSE(rec.cut());
        frames.emplace_back(reinterpret_cast<const char*>(rec.octets), rec.size);
    }
    const std::vector<std::string> want = {
        "\x01\x3F", "\x01\x73", std::string("\x01\x00\x10\x01\x00\x42", 6), "\x01\x21", "\x03\x01"};
    EXPECT_EQ(frames, want);
}

}  // namespace
