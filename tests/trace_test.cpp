// The trace reader on whole and cut traces: what it delivers, why it stops, and the calls it
// makes on its source (the listing's behaviour on pipes depends on them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/record.h"

namespace {

using Octets = std::vector<unsigned char>;

// A memory source that also keeps a log of the calls: "e" for at_eof, "rN" for a read of N.
struct LoggingSource {
    trace::MemorySource memory;
    std::string log;
    long read(void* buf, size_t count) {
        log += "r" + std::to_string(count) + " ";
        return memory.read(buf, count);
    }
    int at_eof() {
        log += "e ";
        return memory.at_eof();
    }
};

// Title "AB", then a received modulo-128 record of 3 octets at tick 10000, then a sent one of 2.
Octets sample() {
    Octets t;
    trace::append_title(t, "AB");
    const unsigned char one[] = {0x01, 0x3F, 0x02}, two[] = {0x03, 0x73};
    trace::append_record(t, trace::make_flags(1, 1), 10000, one, sizeof one);
    trace::append_record(t, trace::make_flags(2, 0), 400000, two, sizeof two);
    return t;
}

struct Outcome {
    std::string title;
    bool title_cut = false;
    std::vector<std::string> records;  // "direction/mode ticks size/length"
    trace::Stop stop = trace::Stop::none;
    std::string log;
};

Outcome read_all(const Octets& bytes) {
    LoggingSource source{trace::MemorySource(bytes.data(), bytes.size()), ""};
    static unsigned char frame[trace::kMaxFrame];
    trace::Reader<LoggingSource> reader(source, frame);
    Outcome o;
    trace::Title title;
    EXPECT_TRUE(reader.title(title));
    o.title.assign(reinterpret_cast<const char*>(title.text), title.size);
    o.title_cut = title.cut();
    trace::Record r;
    while (reader.next(r)) {
        o.records.push_back(std::to_string(r.header.direction()) + "/" +
                            std::to_string(r.header.mode_bits()) + " " +
                            std::to_string(r.header.ticks) + " " + std::to_string(r.size) + "/" +
                            std::to_string(r.header.length));
    }
    o.stop = reader.stop();
    EXPECT_FALSE(reader.next(r)) << "a stopped reader stays stopped";
    o.log = source.log;
    return o;
}

Octets prefix(size_t n) {
    Octets t = sample();
    t.resize(n);
    return t;
}

TEST(TraceReader, StopsForTheRightReasonAtEveryKindOfCut) {
    using trace::Stop;
    const std::string first = "1/1 10000 3/3", second = "2/0 400000 2/2";
    Octets zero = sample();
    zero.resize(14);
    trace::append_header(zero, trace::RecordHeader{0x01, 0, 5, 0});
    zero.push_back(0x55);  // after the length 0: never read
    const struct {
        const char* name;
        Octets bytes;
        std::vector<std::string> records;
        Stop stop;
    } cases[] = {
        {"whole", sample(), {first, second}, Stop::end_of_file},
        {"empty file", {}, {}, Stop::end_of_file},
        {"title only", prefix(3), {}, Stop::end_of_file},
        {"header cut", prefix(3 + 5), {}, Stop::header_cut},
        {"header, no frame", prefix(3 + 8), {}, Stop::frame_missing},
        {"frame cut", prefix(3 + 8 + 2), {"1/1 10000 2/3"}, Stop::frame_cut},
        {"second frame cut", prefix(24 - 1), {first, "2/0 400000 1/2"}, Stop::frame_cut},
        {"second header cut", prefix(14 + 1), {first}, Stop::header_cut},
        {"length zero", zero, {first}, Stop::zero_length},
    };
    for (const auto& c : cases) {
        const Outcome o = read_all(c.bytes);
        EXPECT_EQ(o.records, c.records) << c.name;
        EXPECT_EQ(o.stop, c.stop) << c.name << ": " << trace::stop_text(o.stop);
    }
}

TEST(TraceReader, TitleCutShortIsDeliveredAndFlagged) {
    const Outcome whole = read_all(sample());
    EXPECT_EQ(whole.title, "AB");
    EXPECT_FALSE(whole.title_cut);
    const Outcome cut = read_all(prefix(2));
    EXPECT_EQ(cut.title, "A");
    EXPECT_TRUE(cut.title_cut);
    EXPECT_EQ(cut.stop, trace::Stop::end_of_file);
    EXPECT_TRUE(read_all({}).title_cut) << "an empty file has not even the length octet";
}

// One read for the length octet, one for the title, then at_eof, header and frame per record;
// a cut frame is followed by one more at_eof, as the listing has always done.
TEST(TraceReader, MakesOnlyTheReadsTheRecordsNeed) {
    EXPECT_EQ(read_all(sample()).log, "r1 r2 e r8 r3 e r8 r2 e ");
    EXPECT_EQ(read_all(prefix(13)).log, "r1 r2 e r8 r3 e ");
    EXPECT_EQ(read_all({}).log, "r1 e ");
}

struct FailingSource {
    int reads_left;
    long read(void* buf, size_t count) {
        if (reads_left-- == 0) return -1;
        std::memset(buf, 1, count);
        return static_cast<long>(count);
    }
    int at_eof() { return 0; }
};

TEST(TraceReader, ReportsAFailingSource) {
    static unsigned char frame[trace::kMaxFrame];
    for (int ok : {0, 1, 2, 3}) {
        FailingSource source{ok};
        trace::Reader<FailingSource> reader(source, frame);
        trace::Title title;
        trace::Record r;
        const bool got_title = reader.title(title);
        EXPECT_EQ(got_title, ok >= 2) << ok;
        if (got_title) {
            EXPECT_EQ(reader.next(r), false) << ok;  // header or frame read fails
        }
        EXPECT_EQ(reader.stop(), trace::Stop::read_failed) << ok;
    }
}

TEST(RecordHeader, EncodesAndDecodesEveryField) {
    const trace::RecordHeader h{0xFE, 0x5A, 0x89ABCDEF, 0x1234};
    unsigned char at[trace::kHeaderSize];
    trace::encode_header(h, at);
    const Octets expected = {0xFE, 0x5A, 0xEF, 0xCD, 0xAB, 0x89, 0x34, 0x12};
    EXPECT_EQ(Octets(at, at + 8), expected);
    const trace::RecordHeader back = trace::decode_header(at);
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.spare, h.spare);
    EXPECT_EQ(back.ticks, h.ticks);
    EXPECT_EQ(back.length, h.length);
    EXPECT_EQ(back.direction(), 2u);
    EXPECT_EQ(back.mode_bits(), 3u);
    EXPECT_FALSE(back.received());
    EXPECT_TRUE(back.modulo128());
}

}  // namespace
