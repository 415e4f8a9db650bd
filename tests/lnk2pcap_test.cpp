// Runs the built lnk2pcap on small traces and reads back the capture it writes: the file header,
// each packet's time, lengths, pseudo-header and octets, the summary, the errors and the exit
// status. The sample trace's captures are kept as golden files and compared octet for octet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/reader.h"
#include "nonblocking.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// One record of a classic pcap file. incl is the number of octets stored and orig the number
// before any cut, both counting the pseudo-header, so parse leaves data.size() equal to incl. The
// field order matters, because the tests fill the struct by position.
struct Packet {
    uint32_t sec = 0, usec = 0, incl = 0, orig = 0;
    std::string data;  // pseudo-header and frame octets
};

// The file header's fields in the order they stand in the file, then the packets. version holds
// the major number in its upper half and the minor in its lower, so 2.4 reads as 0x00020004.
struct Capture {
    uint32_t magic = 0, version = 0, zone = 0, sigfigs = 0, snaplen = 0, linktype = 0;
    std::vector<Packet> packets;
};

// Puts together an unsigned number whose lowest octet comes first: D4 C3 B2 A1 gives 0xA1B2C3D4.
// Nothing is checked here, so the caller makes sure that at + octets lies within s; more than four
// octets would not fit the result.
uint32_t le(const std::string& s, size_t at, int octets) {
    uint32_t v = 0;
    // Going from the last octet down lets each shift make room for the next lower one. The cast to
    // unsigned char keeps an octet of 0x80 or more from being sign-extended over the bits already
    // gathered.
    for (int k = octets - 1; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(s[at + k]);
    return v;
}

// Reads a little-endian classic pcap file; nothing when it is not one or ends inside a packet.
std::optional<Capture> parse(const std::string& s) {
    // 24 octets is the fixed file header, so the reads below stay inside the string once this has
    // passed.
    if (s.size() < 24) return std::nullopt;
    Capture c;
    // The magic is stored, not judged; FileHeaderByLinkType is the test that compares it.
    c.magic = le(s, 0, 4);
    c.version = le(s, 4, 2) << 16 | le(s, 6, 2);
    c.zone = le(s, 8, 4);
    c.sigfigs = le(s, 12, 4);
    c.snaplen = le(s, 16, 4);
    c.linktype = le(s, 20, 4);
    size_t at = 24;
    // at never passes s.size(), since both steps forward are checked first, so the subtractions in
    // the loop cannot wrap. A file that ends exactly after a packet ends the loop normally, and
    // one with no packets gives an empty list.
    while (at < s.size()) {
        if (s.size() - at < 16) return std::nullopt;
        Packet p{le(s, at, 4), le(s, at + 4, 4), le(s, at + 8, 4), le(s, at + 12, 4), ""};
        at += 16;
        // Without this check substr would quietly return fewer octets than incl says, and a
        // capture cut short would pass for a whole one.
        if (s.size() - at < p.incl) return std::nullopt;
        p.data = s.substr(at, p.incl);
        at += p.incl;
        c.packets.push_back(p);
    }
    return c;
}

// Takes numbers rather than a literal because expected packets are full of zero octets, and a
// string built from a plain literal would stop at the first of them.
std::string octets(std::initializer_list<int> list) {
    std::string s;
    for (int v : list)
        s += static_cast<char>(v);
    return s;
}

// The line lnk2pcap ends a successful run with. Tests compare standard error whole against it, so
// an unexpected warning fails them too.
std::string summary(const std::string& counts) {
    return "lnk2pcap: " + counts + "\n";
}

const std::string kSummaryOne = summary("1 record written, 0 cut short, 0 midnights crossed");

// What one run gave. capture stays empty when no output file was left or when parse could not read
// it, so tests assert it before looking inside.
struct Conversion {
    Outcome outcome;
    std::optional<Capture> capture;
};

// Builds the trace from text, converts it to a file with the given options and reads it back.
Conversion convert(const std::string& trace_text, const std::vector<std::string>& options = {}) {
    // The folder lives only as long as this call, so everything a test needs is read into the
    // result before returning.
    Scratch dir;
    make_trace(dir / "t.trc", trace_text);
    // Options go before the two names. CommandLine has the cases for other orders.
    std::vector<std::string> args = options;
    args.push_back("t.trc");
    args.push_back("out.pcap");
    Conversion r{run_in(dir.dir(), LNK2PCAP_BIN, args), std::nullopt};
    // A failed conversion leaves no out.pcap, which TimePastThePcapRange relies on, so a missing
    // file is an answer here and not an error.
    if (fs::exists(dir / "out.pcap")) r.capture = parse(read_file(dir / "out.pcap"));
    return r;
}

std::string sample_text() {
    return read_file(fs::path(TEST_DATA_DIR) / ".." / "examples" / "sample.trc.txt");
}

// ---- the sample, octet for octet ----------------------------------------------------------

TEST(Lnk2pcap, SampleMatchesGoldenFile) {
    // Several ways of asking for the same capture share one golden file, so the default link type,
    // the named one and the standard streams are held to identical octets.
    struct Case {
        const char* what;
        std::vector<std::string> args;  // the trace is "sample.trc", standard input is the trace
        const char* golden;
        bool to_stdout;
    };
    const Case cases[] = {
        {"default link type, to a file", {"sample.trc", "out.pcap"}, "sample-sita.pcap", false},
        {"sita named", {"--linktype=sita", "sample.trc", "out.pcap"}, "sample-sita.pcap", false},
        {"standard input to standard output", {"-"}, "sample-sita.pcap", true},
        {"an explicit '-' for standard output", {"-", "-"}, "sample-sita.pcap", true},
        {"lapb-with-dir",
         {"-l", "lapb-with-dir", "sample.trc", "out.pcap"},
         "sample-lapb-with-dir.pcap",
         false},
    };
    // One folder serves every case, so out.pcap from an earlier case is replaced by the next one
    // that writes to a file.
    Scratch dir;
    make_trace(dir / "sample.trc", sample_text());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace is on standard input in every case, even where it is named as a file; only the
        // cases with '-' should take it from there.
        const Outcome r = run_in(dir.dir(), LNK2PCAP_BIN, c.args, (dir / "sample.trc").string());
        EXPECT_EQ(r.status, 0);
        // The warning names its source. Cases that end in out.pcap name the trace file, while the
        // others end in '-' and read standard input.
        const std::string trace_name =
            c.args.back() == "out.pcap" ? "sample.trc" : "standard input";
        EXPECT_EQ(r.err, "lnk2pcap: " + trace_name +
                             ": 24 records are LAPB modulo 128 (the first is record 36): "
                             "Wireshark and tshark decode them as modulo 8\n" +
                             summary("59 records written, 0 cut short, 0 midnights crossed"));
        const std::string got = c.to_stdout ? r.out : read_file(dir / "out.pcap");
        const fs::path golden = fs::path(TEST_DATA_DIR) / "pcap" / c.golden;
        // The strings are compared by hand rather than with EXPECT_EQ, which would print two
        // binary files into the log. The differing capture is stored instead, under the golden
        // file's name, and the loop goes on to the next case.
        if (got != read_file(golden)) {
            const fs::path actual = fs::path(PCAP_ACTUAL_DIR) / c.golden;
            fs::create_directories(actual.parent_path());
            write_file(actual, got);
            ADD_FAILURE() << "the capture differs from " << golden << "; it is kept in " << actual
                          << ": compare the two, and copy it over the golden file if the change "
                             "is meant";
        }
    }
}

// The golden files were made by the program; this checks their meaning independently.
TEST(Lnk2pcap, FileHeaderByLinkType) {
    struct Case {
        std::vector<std::string> options;
        uint32_t linktype;
        // Octets of pseudo-header in front of each frame: 5 for sita and 1 for lapb-with-dir.
        size_t pseudo;
    };
    const Case cases[] = {
        {{}, 196, 5},
        {{"--linktype", "sita"}, 196, 5},
        {{"--linktype=lapb-with-dir"}, 207, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linktype);
        const Conversion r = convert("title \"T\"\nsnd 08:00:00.0 : 01 3F\n", c.options);
        EXPECT_EQ(r.outcome.status, 0);
        ASSERT_TRUE(r.capture);
        EXPECT_EQ(r.capture->magic, 0xA1B2C3D4u);  // microseconds, little-endian
        EXPECT_EQ(r.capture->version, 0x00020004u);
        EXPECT_EQ(r.capture->zone, 0u);
        EXPECT_EQ(r.capture->sigfigs, 0u);
        EXPECT_EQ(r.capture->linktype, c.linktype);
        // The snapshot length has to admit the longest frame a 16-bit length field can give plus
        // the pseudo-header: 65540 for sita and 65536 for lapb-with-dir. EndsOfTheTrace writes a
        // packet of exactly 65540.
        EXPECT_EQ(r.capture->snaplen, 65535 + c.pseudo);
        ASSERT_EQ(r.capture->packets.size(), 1u);
        // Past the pseudo-header both link types must carry the same frame octets.
        EXPECT_EQ(r.capture->packets[0].data.substr(c.pseudo), octets({0x01, 0x3F}));
    }
}

// ---- what each packet carries -------------------------------------------------------------

// Only the direction code reaches the pseudo-header: received (1) is "from remote" in the SITA
// flags and 0 in the LAPB direction octet; the mode bits, the upper flag bits and octet 1 do not.
TEST(Lnk2pcap, DirectionInThePseudoHeader) {
    struct Case {
        const char* flags;
        bool received;
    };
    // Only the two lowest bits count, and only the value 1 means received. FD is 1111 1101, ending
    // in 01, so it is received; FC ends in 00, 0E in 10 and 03 in 11, so all three count as sent.
    const Case cases[] = {
        {"00", false}, {"01", true},  {"02", false}, {"03", false},
        {"FD", true},  {"FC", false}, {"05", true},  {"0E", false},
    };
    // All cases go into one trace, one record each, so packet i answers case i. The size checks
    // below must pass before the packets are indexed.
    std::string text = "title \"T\"\n";
    for (const Case& c : cases)
        text += std::string("flags=") + c.flags + " oct1=FF 08:00:00.0 : 01 3F\n";
    const Conversion sita = convert(text);
    const Conversion lapb = convert(text, {"--linktype=lapb-with-dir"});
    ASSERT_TRUE(sita.capture && lapb.capture);
    ASSERT_EQ(sita.capture->packets.size(), std::size(cases));
    ASSERT_EQ(lapb.capture->packets.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].flags);
        const bool rcv = cases[i].received;
        // The two link types give the direction opposite values: a received frame begins with 1 in
        // sita and with 0 in lapb-with-dir. The fifth sita octet is 1 whatever the flags, and the
        // FF given as oct1 appears in neither.
        EXPECT_EQ(sita.capture->packets[i].data, octets({rcv ? 1 : 0, 0, 0, 0, 0x01, 0x01, 0x3F}));
        EXPECT_EQ(lapb.capture->packets[i].data, octets({rcv ? 0 : 1, 0x01, 0x3F}));
    }
}

// The time of day to the microsecond, wrapped where the listing's clock wraps.
TEST(Lnk2pcap, TimeOfDayFromTicks) {
    struct Case {
        uint32_t ticks;
        uint32_t sec, usec;
    };
    // The figures follow from ticks * 1000 kept in 32 bits, divided by 18206 and taken modulo
    // 86400 seconds, with the fraction cut and not rounded. One tick is 1000 / 18206 = 0.0549269
    // s, hence 54926. For 4294968 the product is 4294968000, which wraps to 704, and 704 / 18206
    // gives 0.038668 s.
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, 54926},
        {2, 0, 109853},
        {18206, 1000, 0},          // 18.206 ticks a second
        {1572998, 86399, 978029},  // the last tick of the day
        {1572999, 0, 32956},       // past 24 hours the clock starts again
        {4294967, 63109, 425464},  // the last count before the 32-bit product wraps
        {4294968, 0, 38668},       // and the first after it, as the listing shows it
        {4294967295u, 63109, 386795},
    };
    // Each count gets a trace of its own. In a shared one, the step back from 1572998 to 1572999
    // would be taken for a midnight and add 86400 to sec.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        const Conversion r =
            convert("title \"T\"\nsnd ticks=" + std::to_string(c.ticks) + " : 01 3F\n");
        ASSERT_TRUE(r.capture);
        ASSERT_EQ(r.capture->packets.size(), 1u);
        EXPECT_EQ(r.capture->packets[0].sec, c.sec);
        EXPECT_EQ(r.capture->packets[0].usec, c.usec);
    }
}

// Every packet's time falls inside the tenth of a second its listing entry shows, for tick
// counts across the whole 32-bit range.
TEST(Lnk2pcap, TimeAgreesWithTheListing) {
    // Three groups of counts: the first two seconds tick by tick, both sides of known edges, and a
    // spread over the full range.
    std::vector<uint32_t> ticks;
    for (uint32_t t = 0; t < 40; ++t)
        ticks.push_back(t);
    // The edges are a minute (1092 ticks is 59.98 s, 1093 is 60.04 s), the even 1000 seconds at
    // 18206, the end of the day at 1572998, and the wrap of the 32-bit product after 4294967.
    for (uint32_t t : {1092u, 1093u, 18205u, 18206u, 1572997u, 1572998u, 1572999u, 4294966u,
                       4294967u, 4294968u, 4294969u, 4294967295u})
        ticks.push_back(t);
    // A fixed start value makes the sequence the same on every run, so a failing count can be
    // found again. The unsigned arithmetic is meant to wrap modulo 2^32.
    uint32_t x = 12345;
    for (int k = 0; k < 300; ++k) {
        x = x * 1664525u + 1013904223u;
        ticks.push_back(x);
    }
    std::string text = "title \"T\"\n";
    for (uint32_t t : ticks)
        text += "snd ticks=" + std::to_string(t) + " : 01 3F\n";

    Scratch dir;
    make_trace(dir / "t.trc", text);
    const Outcome conv = run_in(dir.dir(), LNK2PCAP_BIN, {"t.trc", "out.pcap"});
    ASSERT_EQ(conv.status, 0) << conv.err;
    const std::optional<Capture> cap = parse(read_file(dir / "out.pcap"));
    // The LAPB listing has one entry for every record, so its lines pair up with the packets by
    // position. The packet listing leaves out frames that hold no packet and would lose that
    // pairing.
    const Outcome list = run_in(dir.dir(), LNKSHOW_BIN, {"-it.trc", "-m1"});
    ASSERT_EQ(list.status, 0);
    ASSERT_TRUE(cap);
    // Both the pairing and the indexing below depend on one packet per count.
    ASSERT_EQ(cap->packets.size(), ticks.size());

    std::istringstream lines(list.out);
    std::string line;
    std::getline(lines, line);  // column header
    std::getline(lines, line);  // title
    for (size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE("ticks=" + std::to_string(ticks[i]));
        ASSERT_TRUE(std::getline(lines, line));
        const Packet& p = cap->packets[i];
        // The counts are in no order, so the converter sees midnights among them and moves the
        // date on. The listing shows only the time of day, so whole days are dropped first.
        const uint32_t s = p.sec % 86400;
        char text_time[16];
        // The tenth is cut from the microseconds, not rounded: 978029 gives 9. Rounding would
        // disagree with the listing in the second half of each tenth.
        std::snprintf(text_time, sizeof text_time, "%02u:%02u:%02u.%u", s / 3600, s / 60 % 60,
                      s % 60, p.usec / 100000);
        // An entry starts with a three-letter direction and a blank, so the ten characters of
        // HH:MM:SS.T begin at column 4. The carriage return that getline leaves at the end of the
        // line is not reached.
        EXPECT_EQ(line.substr(4, 10), text_time);
        // A value of a million or more would mean a second that was not carried into sec.
        EXPECT_LT(p.usec, 1000000u);
    }
}

// A time of day more than twelve hours earlier than the one before is the next day; a smaller
// step back keeps the day and is counted. The date rolls over months, years and leap days.
TEST(Lnk2pcap, MidnightsMoveTheDate) {
    struct Case {
        const char* what;
        std::vector<std::string> times;
        const char* date;            // empty: the default
        std::vector<uint32_t> days;  // days since 1970-01-01, one per packet
        const char* counts;
    };
    // The two cases around the limit step back 11:59:59.9, which keeps the day, and 12:00:00.2,
    // which starts a new one. In the last case only the steps to 00:30 and 00:10 count as going
    // back; the repeated 00:30 does not.
    const Case cases[] = {
        {"no date, no midnight",
         {"08:00:00.0", "09:00:00.0"},
         "",
         {0, 0},
         "2 records written, 0 cut short, 0 midnights crossed"},
        {"into a leap day",
         {"23:59:59.9", "00:00:00.1"},
         "2024-02-28",
         {19781, 19782},
         "2 records written, 0 cut short, 1 midnight crossed"},
        {"into a new year",
         {"23:00:00.0", "01:00:00.0"},
         "2023-12-31",
         {19722, 19723},
         "2 records written, 0 cut short, 1 midnight crossed"},
        {"an equal time is the same day",
         {"12:00:00.0", "12:00:00.0", "12:00:00.1"},
         "1970-01-01",
         {0, 0, 0},
         "3 records written, 0 cut short, 0 midnights crossed"},
        {"a tenth of a second back keeps the day",
         {"08:00:00.1", "08:00:00.0", "08:00:00.2"},
         "",
         {0, 0, 0},
         "3 records written, 0 cut short, 0 midnights crossed, 1 time went back"},
        {"just under twelve hours back keeps the day",
         {"12:00:00.0", "00:00:00.1"},
         "",
         {0, 0},
         "2 records written, 0 cut short, 0 midnights crossed, 1 time went back"},
        {"just over twelve hours back is a midnight",
         {"23:00:00.0", "10:59:59.8"},
         "",
         {0, 1},
         "2 records written, 0 cut short, 1 midnight crossed"},
        {"after a midnight, small steps back stay on the new day",
         {"23:00:00.0", "01:00:00.0", "00:30:00.0", "00:30:00.0", "00:10:00.0"},
         "2024-03-01",
         {19783, 19784, 19784, 19784, 19784},
         "5 records written, 0 cut short, 1 midnight crossed, 2 times went back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "title \"T\"\n";
        for (const std::string& t : c.times)
            text += "rcv " + t + " : 01 73\n";
        std::vector<std::string> options;
        // With no date given the option is left out altogether, so these cases also show that the
        // default is 1970-01-01, day 0.
        if (*c.date != '\0') options = {"--date", c.date};
        const Conversion r = convert(text, options);
        EXPECT_EQ(r.outcome.status, 0);
        EXPECT_EQ(r.outcome.err, summary(c.counts));
        ASSERT_TRUE(r.capture);
        ASSERT_EQ(r.capture->packets.size(), c.days.size());
        for (size_t i = 0; i < c.days.size(); ++i) {
            const Packet& p = r.capture->packets[i];
            const std::string& t = c.times[i];
            // Whole seconds only, as sec holds them; the tenths in the trace text are dropped.
            // 23:59:59.9 gives 86399, so on day 19781 the packet must read 19781 * 86400 + 86399.
            const auto of_day =
                static_cast<uint32_t>(std::stoul(t.substr(0, 2)) * 3600 +
                                      std::stoul(t.substr(3, 2)) * 60 + std::stoul(t.substr(6, 2)));
            EXPECT_EQ(p.sec, c.days[i] * 86400 + of_day) << "packet " << i;
        }
    }
}

// The last second a pcap time stamp holds is 2106-02-07 06:28:15.
TEST(Lnk2pcap, TimePastThePcapRange) {
    Conversion r = convert("title \"T\"\nsnd 06:28:15.9 : 01 3F\n", {"--date=2106-02-07"});
    EXPECT_EQ(r.outcome.status, 0);
    ASSERT_TRUE(r.capture);
    ASSERT_EQ(r.capture->packets.size(), 1u);
    // The largest 32-bit value: 2106-02-07 is day 49710, and 49710 * 86400 + 23295 is 4294967295.
    // The nine tenths after it go into usec and do not push the time over the limit.
    EXPECT_EQ(r.capture->packets[0].sec, 0xFFFFFFFFu);

    // A tenth of a second later the count of seconds no longer fits. The first record is still
    // valid, yet the whole conversion fails and the message names the record that did not fit.
    r = convert("title \"T\"\nsnd 06:28:15.9 : 01 3F\nsnd 06:28:16.0 : 01 3F\n",
                {"--date=2106-02-07"});
    EXPECT_EQ(r.outcome.status, 2);
    EXPECT_EQ(r.outcome.err,
              "lnk2pcap: out.pcap: record 2 falls after 2106-02-07 06:28:15, the last time a "
              "pcap file can hold\n");
    EXPECT_FALSE(r.capture) << "a failed conversion leaves no capture behind";
}

// How the records at the end of a trace are written, and what the summary says about them.
TEST(Lnk2pcap, EndsOfTheTrace) {
    // A trace that ends badly is still converted: every case expects status 0 and a readable
    // capture, if need be one with no packets. Only the summary tells how the trace ended.
    struct Case {
        const char* what;
        std::string text;
        std::vector<Packet> packets;  // sec and usec not checked
        std::string counts;
    };
    const std::string ok = "snd 00:00:00.0 : 01 3F\n";
    // Two frame octets behind the five of the sita pseudo-header give 7 for both lengths.
    const Packet ok_packet{0, 0, 7, 7, octets({0, 0, 0, 0, 1, 0x01, 0x3F})};
    const std::string none = "0 records written, 0 cut short, 0 midnights crossed";
    // In the cut-short case 3 of 10 frame octets are there, so incl is 5 + 3 = 8 and orig 5 + 10 =
    // 15. A length of 0 stops the reading even though a whole record follows it. The largest frame
    // is 2 + 65533 = 65535 octets, making 65540 with the pseudo-header.
    const Case cases[] = {
        {"a frame cut short keeps its length",
         "title \"T\"\n" + ok + "rcv 00:00:00.1 len=10 : 03 00 10",
         {ok_packet, {0, 0, 8, 15, octets({1, 0, 0, 0, 1, 0x03, 0x00, 0x10})}},
         "2 records written, 1 cut short, 0 midnights crossed"},
        {"a length of 0 ends the conversion",
         "title \"T\"\n" + ok + "snd len=0 :\n" + ok,
         {ok_packet},
         "1 record written, 0 cut short, 0 midnights crossed, stopped at a record of length 0"},
        {"a header cut short",
         "title \"T\"\n" + ok + "raw 05 00 10",
         {ok_packet},
         "1 record written, 0 cut short, 0 midnights crossed, an incomplete record at the end "
         "left out"},
        {"a header with no frame after it",
         "title \"T\"\n" + ok + "rcv len=3 :\n",
         {ok_packet},
         "1 record written, 0 cut short, 0 midnights crossed, an incomplete record at the end "
         "left out"},
        {"an empty file", "notitle", {}, none + ", the title cut short"},
        {"a title only", "title \"Line 2\"\n", {}, none},
        {"a title cut short", "title \"abc\" length=10\n", {}, none + ", the title cut short"},
        {"the largest frame",
         "title \"T\"\nsnd 00:00:00.0 : 01 00 AA*65533\n",
         {{0, 0, 65540, 65540, octets({0, 0, 0, 0, 1, 0x01, 0x00}) + std::string(65533, '\xAA')}},
         "1 record written, 0 cut short, 0 midnights crossed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion r = convert(c.text);
        EXPECT_EQ(r.outcome.status, 0);
        EXPECT_EQ(r.outcome.err, summary(c.counts));
        ASSERT_TRUE(r.capture);
        ASSERT_EQ(r.capture->packets.size(), c.packets.size());
        for (size_t i = 0; i < c.packets.size(); ++i) {
            EXPECT_EQ(r.capture->packets[i].incl, c.packets[i].incl);
            EXPECT_EQ(r.capture->packets[i].orig, c.packets[i].orig);
            EXPECT_EQ(r.capture->packets[i].data, c.packets[i].data);
        }
    }
}

// ---- pcapng -------------------------------------------------------------------------------

// What a pcapng capture carries beyond the frames: the title (escaped where it is not UTF-8) as
// the section comment, lnk2pcap's mark in the application field, the direction in each packet's
// flags and a comment on every modulo-128 record; and the warning about modulo 128.
TEST(Lnk2pcap, PcapngCarriesTitleDirectionAndModulo) {
    // The title mixes an octet that is not UTF-8, a backslash and a valid two-octet letter. The
    // section comment is expected to read just as the title is typed here: the escape and the
    // doubled backslash stay, so the two can be told apart, and the letter is not escaped.
    const std::string text =
        "title \"Line 2 \\xE9 \\\\ caf\xC3\xA9\"\n"
        "rcv 08:00:00.0 : 01 3F\n"
        "snd m128 08:00:00.1 : 01 00 02 10 05 20\n"
        "rcv m128 08:00:00.2 len=9 : 03 00 02\n";
    // Going through the library's own table means that a link type added there is tested here as
    // well, with its pseudo_size used in the expected lengths.
    for (const capture::LinkType& link : capture::kLinkTypes) {
        SCOPED_TRACE(link.name);
        Scratch dir;
        make_trace(dir / "t.trc", text);
        const Outcome r = run_in(dir.dir(), LNK2PCAP_BIN,
                                 {"--format=pcapng", "-l", link.name, "t.trc", "out.pcapng"});
        EXPECT_EQ(r.status, 0);
        // Records 2 and 3 are modulo 128 and only the first of them is named. The warning must
        // come before the summary.
        EXPECT_EQ(r.err,
                  "lnk2pcap: t.trc: 2 records are LAPB modulo 128 (the first is record 2): "
                  "Wireshark and tshark decode them as modulo 8\n" +
                      summary("3 records written, 1 cut short, 0 midnights crossed"));
        const std::string file = read_file(dir / "out.pcapng");
        const auto* data = reinterpret_cast<const unsigned char*>(file.data());
        capture::Reader reader;
        ASSERT_TRUE(reader.open(data, file.size())) << reader.error();
        EXPECT_EQ(reader.format(), capture::Format::pcapng);
        EXPECT_EQ(reader.link_code(), link.code);
        EXPECT_TRUE(reader.ours());
        EXPECT_EQ(reader.section_comment(), "Line 2 \\xE9 \\\\ caf\xC3\xA9");
        // Sizes are without the pseudo-header, which is added in the comparison. The third record
        // holds 3 of its 9 octets, so captured and length differ only there.
        struct Expected {
            uint32_t flags;
            bool mark;
            size_t captured, length;
        };
        const Expected expected[] = {
            {capture::kInbound, false, 2, 2},
            {capture::kOutbound, true, 6, 6},
            {capture::kInbound, true, 3, 9},
        };
        for (const Expected& e : expected) {
            capture::Packet p;
            ASSERT_TRUE(reader.next(p));
            EXPECT_EQ(p.flags, e.flags);
            EXPECT_EQ(p.modulo128_mark, e.mark);
            EXPECT_EQ(p.captured, link.pseudo_size + e.captured);
            EXPECT_EQ(p.length, link.pseudo_size + e.length);
            // A pcapng packet gives its direction twice, in the flags and in the pseudo-header,
            // and the two must agree.
            EXPECT_EQ(capture::pseudo_header_received(link, p.data), e.flags == capture::kInbound);
        }
        capture::Packet p;
        // After the last packet the reader must report the end, which shows that no extra packet
        // was written.
        EXPECT_FALSE(reader.next(p));
    }
}

// pcapng time stamps are 64 bits: the last day of classic pcap is no limit there.
TEST(Lnk2pcap, PcapngPastThePcapRange) {
    // The same two records that fail with status 2 in TimePastThePcapRange. Only the status is
    // checked, since convert reads its output back as classic pcap.
    const Conversion r = convert("title \"T\"\nsnd 06:28:15.9 : 01 3F\nsnd 06:28:16.0 : 01 3F\n",
                                 {"--date=2106-02-07", "--format=pcapng"});
    EXPECT_EQ(r.outcome.status, 0) << r.outcome.err;
}

// -q leaves standard error to errors alone: no summary, no modulo-128 warning, no warning
// about trace text.
TEST(Lnk2pcap, QuietSilencesSummaryAndWarnings) {
    // Two inputs cover the two kinds of warning: t.trc holds a modulo-128 record, and t.txt is
    // trace text that was never turned into a trace.
    Scratch dir;
    make_trace(dir / "t.trc", "title \"T\"\nsnd m128 08:00:00.0 : 01 3F\n");
    write_file(dir / "t.txt", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");
    for (const char* trace : {"t.trc", "t.txt"}) {
        SCOPED_TRACE(trace);
        for (const char* quiet : {"-q", "--quiet"}) {
            const Outcome r = run_in(dir.dir(), LNK2PCAP_BIN, {quiet, trace, "out.pcap"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
        // The same run without the option must say something; otherwise the empty results above
        // would prove nothing.
        EXPECT_NE(run_in(dir.dir(), LNK2PCAP_BIN, {trace, "out.pcap"}).err, "");
    }
}

// ---- the command line ---------------------------------------------------------------------

TEST(Lnk2pcap, CommandLine) {
    // The statuses tell the kinds of failure apart: 1 for a command line that is refused, 2 for a
    // file that cannot be read or written, and 0 for success, even when a warning is printed.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;         // standard error, whole
        std::string out_prefix;  // the start of standard output
        // A file in the scratch folder to put on standard input; left empty by cases that do not
        // need one.
        std::string stdin_file = "";
        bool posixly_correct = false;
    };
    const std::string try_help = "\nTry 'lnk2pcap --help' for more information.\n";
    auto usage = [&](const std::string& reason) { return "lnk2pcap: " + reason + try_help; };
    // Begins with the quote that closes the rejected date, so each case joins its own date between
    // the opening words and this tail.
    const std::string bad_date_tail = "' (YYYY-MM-DD, from 1970-01-01 to 2106-02-07)";
    // /proc/self/mem can be opened but fails on the first read, so it tests a read error apart
    // from an open error. The dates take both limits and the century rule: 2000 has a 29 February
    // and 2100 has none.
    const Case cases[] = {
        {"--help", {"--help"}, 0, "", "usage: lnk2pcap [OPTION]... TRACE [OUT.pcap]\n"},
        {"-h", {"-h", "T.TRC"}, 0, "", "usage: lnk2pcap"},
        {"--help with a value", {"--help=x"}, 1, usage("option '--help' takes no value"), ""},
        {"a letter of two octets",
         {"-\xC3\xA9", "T.TRC"},
         1,
         usage("unknown option '-\xC3\xA9'"),
         ""},
        {"half a letter", {"-\xC3", "T.TRC"}, 1, usage("unknown option '-\\xC3'"), ""},
        {"an escape octet", {"-\x1B", "T.TRC"}, 1, usage("unknown option '-\\x1B'"), ""},
        {"link type in capitals", {"--linktype=SITA", "T.TRC", "o.pcap"}, 0, kSummaryOne, ""},
        {"link type in mixed case", {"-lLapb-With-Dir", "T.TRC", "o.pcap"}, 0, kSummaryOne, ""},
        {"a repeated date",
         {"-d", "2024-01-01", "-d2024-01-02", "T.TRC"},
         1,
         usage("date given twice"),
         ""},
        {"a repeated link type",
         {"-lsita", "-lsita", "T.TRC"},
         1,
         usage("link type given twice"),
         ""},
        {"options after the names, POSIXLY_CORRECT set",
         {"T.TRC", "o.pcap", "-d", "2024-01-01"},
         0,
         kSummaryOne,
         "",
         "",
         true},
        {"names after --", {"--", "T.TRC", "o.pcap"}, 0, kSummaryOne, ""},
        {"an empty trace name", {"", "o.pcap"}, 1, usage("an empty file name"), ""},
        {"an empty output name", {"T.TRC", ""}, 1, usage("an empty file name"), ""},
        {"a name with control octets",
         {"NO\nPE\x1B[2J", "o.pcap"},
         2,
         "lnk2pcap: NO\\x0APE\\x1B[2J: No such file or directory\n",
         ""},
        {"a capture given as the trace",
         {"CAP.pcap", "o.pcap"},
         1,
         usage("CAP.pcap is a capture, not a trace (are the names swapped?)"),
         ""},
        {"a pcapng capture given as the trace",
         {"CAP.pcapng", "o.pcap"},
         1,
         usage("CAP.pcapng is a capture, not a trace (are the names swapped?)"),
         ""},
        {"trace text given as the trace",
         {"T.txt", "o.pcap"},
         0,
         "lnk2pcap: T.txt: looks like trace text: make the trace with mktrace first\n"
         "lnk2pcap: 0 records written, 0 cut short, 0 midnights crossed, the title cut short\n",
         ""},
        {"--version", {"--version"}, 0, "", "lnk2pcap " LNK_VERSION "\n"},
        {"no trace", {}, 1, usage("no trace named"), ""},
        {"too many operands", {"T.TRC", "a.pcap", "b.pcap"}, 1, usage("too many arguments"), ""},
        {"unknown short option", {"-x", "T.TRC"}, 1, usage("unknown option '-x'"), ""},
        {"unknown long option", {"--frob", "T.TRC"}, 1, usage("unknown option '--frob'"), ""},
        {"link type without a value",
         {"T.TRC", "--linktype"},
         1,
         usage("option '--linktype' needs a value"),
         ""},
        {"unknown link type",
         {"--linktype=x25", "T.TRC"},
         1,
         usage("unknown link type 'x25' (sita or lapb-with-dir)"),
         ""},
        {"unknown format",
         {"--format=pcap-ng", "T.TRC"},
         1,
         usage("unknown format 'pcap-ng' (pcap or pcapng)"),
         ""},
        {"format given twice",
         {"-f", "pcap", "-f", "pcapng", "T.TRC"},
         1,
         usage("format given twice"),
         ""},
        {"link type by number",
         {"-l196", "T.TRC"},
         1,
         usage("unknown link type '196' (sita or lapb-with-dir)"),
         ""},
        {"not a leap year",
         {"--date=2023-02-29", "T.TRC"},
         1,
         usage("bad date '2023-02-29" + bad_date_tail),
         ""},
        {"no such day",
         {"--date=2024-04-31", "T.TRC"},
         1,
         usage("bad date '2024-04-31" + bad_date_tail),
         ""},
        {"month 13",
         {"--date=2024-13-01", "T.TRC"},
         1,
         usage("bad date '2024-13-01" + bad_date_tail),
         ""},
        {"before 1970",
         {"-d", "1969-12-31", "T.TRC"},
         1,
         usage("bad date '1969-12-31" + bad_date_tail),
         ""},
        {"after 2106-02-07",
         {"-d", "2106-02-08", "T.TRC"},
         1,
         usage("bad date '2106-02-08" + bad_date_tail),
         ""},
        {"2100 is no leap year",
         {"--date=2100-02-29", "T.TRC"},
         1,
         usage("bad date '2100-02-29" + bad_date_tail),
         ""},
        {"one-digit month",
         {"--date=2024-1-01", "T.TRC"},
         1,
         usage("bad date '2024-1-01" + bad_date_tail),
         ""},
        {"other separators",
         {"--date=2024/01/01", "T.TRC"},
         1,
         usage("bad date '2024/01/01" + bad_date_tail),
         ""},
        {"a leap day", {"--date=2000-02-29", "T.TRC", "o.pcap"}, 0, kSummaryOne, ""},
        {"options after the operands", {"T.TRC", "o.pcap", "-d", "2024-01-01"}, 0, kSummaryOne, ""},
        {"missing trace", {"NOPE", "o.pcap"}, 2, "lnk2pcap: NOPE: No such file or directory\n", ""},
        {"trace is a directory", {"sub", "o.pcap"}, 2, "lnk2pcap: sub: Is a directory\n", ""},
        {"unreadable trace",
         {"/proc/self/mem", "o.pcap"},
         2,
         "lnk2pcap: /proc/self/mem: Input/output error\n",
         ""},
        {"output in a missing folder",
         {"T.TRC", "NODIR/o.pcap"},
         2,
         "lnk2pcap: NODIR/o.pcap: No such file or directory\n",
         ""},
        {"output device full",
         {"T.TRC", "/dev/full"},
         2,
         "lnk2pcap: /dev/full: No space left on device\n",
         ""},
        {"output over the trace",
         {"T.TRC", "T.TRC"},
         1,
         usage("output 'T.TRC' is the trace itself"),
         ""},
        {"output over the trace by another name",
         {"sub/../T.TRC", "LINK.TRC"},
         1,
         usage("output 'LINK.TRC' is the trace itself"),
         ""},
        {"output over the trace on standard input",
         {"-", "T.TRC"},
         1,
         usage("output 'T.TRC' is the trace itself"),
         "",
         "T.TRC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, because the check that o.pcap does not exist would be
        // upset by a capture from an earlier one.
        Scratch dir;
        make_trace(dir / "T.TRC", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");
        const std::string trace = read_file(dir / "T.TRC");
        // A second name for the same file. Comparing the path names could not find that the output
        // would overwrite the trace.
        fs::create_hard_link(dir / "T.TRC", dir / "LINK.TRC");
        fs::create_directory(dir / "sub");
        // The smallest files that pass for captures: a classic header of 8 + 16 = 24 octets with
        // no packets, and a pcapng section header block of 12 + 16 = 28 octets, matching the
        // length of 28 it states.
        write_file(dir / "CAP.pcap",
                   octets({0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0}) + std::string(16, '\0'));
        write_file(dir / "CAP.pcapng",
                   octets({0x0A, 0x0D, 0x0D, 0x0A, 28, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A}) +
                       std::string(16, '\0'));
        write_file(dir / "T.txt", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");

        // Programs that use getopt_long stop looking for options at the first name when this
        // variable is set; the case expects lnk2pcap to read them all the same. It is removed
        // straight after the run so that later cases do not inherit it.
        if (c.posixly_correct) ::setenv("POSIXLY_CORRECT", "1", 1);
        const std::string in = c.stdin_file.empty() ? "" : (dir / c.stdin_file).string();
        const Outcome r = run_in(dir.dir(), LNK2PCAP_BIN, c.args, in);
        ::unsetenv("POSIXLY_CORRECT");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix);
        // A failed run must leave standard output empty, so that no message or part of a capture
        // ends up in a pipe. Successful cases with no prefix are not checked for this.
        if (c.out_prefix.empty() && c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(read_file(dir / "T.TRC"), trace);  // never touched, whatever happened
        // A refused command line must be noticed before any output is created.
        if (c.status == 1) {
            EXPECT_FALSE(fs::exists(dir / "o.pcap"));
        }
    }
}

// Runs lnk2pcap on T.TRC in dir with its standard output on a device.
Outcome run_to_device(const Scratch& dir, const std::string& device) {
    // No output name is given, so the capture goes to standard output, which is opened on device.
    // Despite its name, device may be any path; one test passes the trace file.
    return run_in(dir.dir(), LNK2PCAP_BIN, {"T.TRC"}, Redirect{"", device});
}

// /dev/full opens normally and fails every write with "no space left", so the error shows up only
// once the capture is written. With no file name to report, the message says "standard output".
TEST(Lnk2pcap, StandardOutputFails) {
    Scratch dir;
    make_trace(dir / "T.TRC", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");
    const Outcome r = run_to_device(dir, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lnk2pcap: standard output: No space left on device\n");
}

// A capture is binary: written to a terminal it would only garble the screen.
TEST(Lnk2pcap, RefusesATerminalForOutput) {
    Scratch dir;
    make_trace(dir / "T.TRC", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The other end cannot be opened until grantpt and unlockpt have been called.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // The master end stays open during the run, since the terminal named by ptsname exists only as
    // long as it does.
    const Outcome r = run_to_device(dir, ::ptsname(master));
    ::close(master);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "lnk2pcap: the capture is binary: name an output file or redirect the output\n"
              "Try 'lnk2pcap --help' for more information.\n");
}

// Standard output opened on the trace itself (1<>T, >>T) would write the capture over it.
TEST(Lnk2pcap, RefusesStandardOutputThatIsTheTrace) {
    Scratch dir;
    make_trace(dir / "T.TRC", "title \"T\"\nsnd 08:00:00.0 : 01 3F\n");
    const std::string trace = read_file(dir / "T.TRC");
    const Outcome r = run_to_device(dir, (dir / "T.TRC").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "lnk2pcap: standard output is the trace itself\n"
              "Try 'lnk2pcap --help' for more information.\n");
    // Refusing is not enough: the trace must also still hold its old octets, so nothing may have
    // been written before the check.
    EXPECT_EQ(read_file(dir / "T.TRC"), trace);
}

// The capture is written beside its name and renamed into place: a failed run leaves the old
// file as it was and no temporary file behind; a link stays a link to the new capture.
TEST(Lnk2pcap, OutputIsWrittenWholeOrNotAtAll) {
    Scratch dir;
    // One trace serves both runs. Dated 2106-02-07, its second record falls past the pcap range
    // and the run fails after work has begun; with the default date both records fit.
    make_trace(dir / "T.TRC", "title \"T\"\nsnd 06:28:15.9 : 01 3F\nsnd 06:28:16.0 : 01 3F\n");
    write_file(dir / "old.pcap", "OLD");
    // A mode that a newly created file would not normally get, so the check further down shows
    // that the replaced file's permissions are carried over.
    fs::permissions(dir / "old.pcap", fs::perms(0640));
    Outcome r = run_in(dir.dir(), LNK2PCAP_BIN, {"--date=2106-02-07", "T.TRC", "old.pcap"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "old.pcap"), "OLD");

    // The target is relative and is therefore looked up in the link's own folder. The capture has
    // to replace old.pcap, not the link.
    fs::create_symlink("old.pcap", dir / "link.pcap");
    r = run_in(dir.dir(), LNK2PCAP_BIN, {"T.TRC", "link.pcap"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.pcap"));
    const std::optional<Capture> c = parse(read_file(dir / "old.pcap"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->packets.size(), 2u);
    EXPECT_EQ(fs::status(dir / "old.pcap").permissions() & fs::perms::all, fs::perms(0640));

    // Any temporary file left by either run would appear as an extra name. The iterator gives
    // names in no fixed order, so they are sorted first; capitals sort before small letters.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.dir()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"T.TRC", "link.pcap", "old.pcap"}));
}

// A shell can hand over non-blocking pipes; the converter waits on them as lnkshow does.
TEST(Lnk2pcap, WaitsOnNonBlockingPipes) {
    Scratch dir;
    std::string text = "title \"T\"\n";
    // Four frames of 60002 octets make about 240000 octets each way, more than a Linux pipe holds
    // by default. The converter therefore meets an empty input pipe or a full output pipe and has
    // to wait instead of failing.
    for (int i = 0; i < 4; ++i)
        text += "snd 08:00:00.0 : 01 00 AA*60000\n";
    make_trace(dir / "T.TRC", text);
    const std::string trace = read_file(dir / "T.TRC");
    const Outcome r = run_nonblocking(LNK2PCAP_BIN, {"-"}, trace);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, summary("4 records written, 0 cut short, 0 midnights crossed"));
    const std::optional<Capture> c = parse(r.out);
    // A capture with a part lost or cut off would fail to parse or hold fewer packets.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->packets.size(), 4u);
}

}  // namespace
