// Fuzz target: any octets as a trace through lnk2pcap's converter, in memory. The first input
// octet picks the options (bit 0: pcapng, bit 1: LAPB_WITH_DIR, bits 2-7: the first day, up to
// the last a pcap file can start on); the rest is the trace. The trace reader reads the same
// octets on its own, and libpcap, through the capture reader, reads the capture back. Beyond
// what the sanitizers catch:
//   - a conversion in memory never fails but for a time a pcap file cannot hold;
//   - the capture holds one packet per record the reader delivers, in order, and no more;
//   - each packet's captured and line lengths are the pseudo-header and the octets present
//     and the length field; its octets are the record's; its direction is the record's;
//   - its time is the record's time of day, with the microseconds kept;
//   - in pcapng, the flags give the direction, the comment marks the modulo 128 records, and
//     the section comment gives back the title;
//   - the counts agree with what the reader saw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "capture/reader.h"
#include "tools/trace_to_capture.h"
#include "trace/record.h"
#include "trace/timestamp.h"

namespace {

[[noreturn]] void fault(const std::string& what, size_t record = 0) {
    std::fprintf(stderr, "fuzz_lnk2pcap: record %zu: %s\n", record, what.c_str());
    std::abort();
}

struct MemorySink {
    std::vector<unsigned char> octets;
    bool write(const void* buf, size_t count) {
        const auto* p = static_cast<const unsigned char*>(buf);
        octets.insert(octets.end(), p, p + count);
        return true;
    }
};

struct Seen {
    trace::RecordHeader header;
    std::vector<unsigned char> octets;
};

// What the trace reader makes of the trace on its own.
struct Read {
    std::string title;
    bool title_cut = false;
    std::vector<Seen> records;
    unsigned long cut = 0, modulo128 = 0;
    trace::Stop stop = trace::Stop::none;
};

Read read_trace(const uint8_t* data, size_t size) {
    Read t;
    trace::MemorySource source(data, size);
    std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::Reader<trace::MemorySource> reader(source, frame.data());
    trace::Title title;
    if (!reader.title(title)) fault("the trace reader failed on memory");
    t.title.assign(reinterpret_cast<const char*>(title.text), title.size);
    t.title_cut = title.cut();
    trace::Record r;
    while (reader.next(r)) {
        t.records.push_back({r.header, {r.octets, r.octets + r.size}});
        if (r.cut()) ++t.cut;
        if (r.header.modulo128()) ++t.modulo128;
    }
    t.stop = reader.stop();
    return t;
}

void check_packet(const capture::Packet& p, const Seen& s, const capture::Setup& setup,
                  size_t number) {
    const size_t pseudo = setup.link->pseudo_size;
    if (p.captured != pseudo + s.octets.size()) fault("captured length", number);
    if (p.length != pseudo + s.header.length) fault("length on the line", number);
    if (std::memcmp(p.data + pseudo, s.octets.data(), s.octets.size()) != 0) {
        fault("octets", number);
    }
    if (capture::pseudo_header_received(*setup.link, p.data) != s.header.received()) {
        fault("direction in the pseudo-header", number);
    }
    const uint64_t us = trace::time_of_day_us(s.header.ticks);
    if (p.seconds < 0 || static_cast<uint64_t>(p.seconds) % 86400 != us / 1000000 ||
        p.nanos != us % 1000000 * 1000) {
        fault("time stamp " + std::to_string(p.seconds) + "." + std::to_string(p.nanos) +
                  " for the time of day " + std::to_string(us) + " us",
              number);
    }
    if (setup.format == capture::Format::pcapng) {
        const uint32_t direction = s.header.received() ? capture::kInbound : capture::kOutbound;
        if (!p.has_flags || (p.flags & 3u) != direction) fault("direction flags", number);
        if (p.modulo128_mark != s.header.modulo128()) fault("modulo 128 comment", number);
        if (!p.ours) fault("not in lnk2pcap's section", number);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t options = size > 0 ? data[0] : 0;
    const uint8_t* trace = data + (size > 0);
    const size_t trace_size = size - (size > 0);
    capture::Setup setup;
    setup.format = (options & 1) != 0 ? capture::Format::pcapng : capture::Format::pcap;
    setup.link = (options & 2) != 0 ? &capture::kLapbWithDir : &capture::kSita;
    // 63 * 789 days is just short of the last day whose midnight a pcap file can hold.
    const int64_t first_day = static_cast<int64_t>(options >> 2) * 789;

    const Read seen = read_trace(trace, trace_size);
    trace::MemorySource source(trace, trace_size);
    MemorySink sink;
    pcapconv::Converter<trace::MemorySource, MemorySink> converter(source, sink, setup, "fuzz",
                                                                   first_day);
    const pcapconv::Failure failure = converter.run();
    const pcapconv::Counts& counts = converter.counts();
    if (failure == pcapconv::Failure::time_overflow) {
        if (setup.format != capture::Format::pcap || counts.written >= seen.records.size()) {
            fault("a time overflow where none can be", counts.written + 1);
        }
        return 0;  // lnk2pcap writes nothing then
    }
    if (failure != pcapconv::Failure::none) fault("the conversion failed in memory");
    if (counts.written != seen.records.size() || counts.cut_short != seen.cut ||
        counts.modulo128 != seen.modulo128 || counts.title_cut != seen.title_cut ||
        counts.stop != seen.stop) {
        fault("the counts differ from what the reader saw");
    }
    if (pcapconv::summary(counts).empty()) fault("an empty summary");

    capture::Reader back;
    if (!back.open(sink.octets.data(), sink.octets.size())) {
        fault("libpcap cannot read the capture: " + back.error());
    }
    if (back.format() != setup.format || back.link_code() != setup.link->code) {
        fault("the capture's format or link type");
    }
    if (setup.format == capture::Format::pcapng &&
        (!back.ours() || capture::unescape_comment(back.section_comment()) != seen.title)) {
        fault("the section comment does not give back the title");
    }
    capture::Packet p;
    for (size_t k = 0; k < seen.records.size(); ++k) {
        if (!back.next(p)) fault("no packet: " + back.error(), k + 1);
        check_packet(p, seen.records[k], setup, k + 1);
    }
    if (back.next(p) || back.truncated() || !back.error().empty()) {
        fault("more in the capture than the records: " + back.error());
    }
    return 0;
}
