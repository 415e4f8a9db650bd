// Fuzz target: lnkedit's editor on any octets as a trace, in process. The first input octet
// picks the selection and whether to anonymise, the rest is the trace. Beyond what the
// sanitizers catch: the output must be a trace whose records are input records in file order
// with their headers and lengths (and their octets, but another channel's packet blanked by a
// cut with its link frames), the same under the same key twice; a channel cut with its link
// frames keeps every record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/trace_edit.h"
#include "trace/record.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_edit: %s\n", what);
    std::abort();
}

struct Rec {
    trace::RecordHeader header;
    std::vector<uint8_t> octets;
};

std::vector<Rec> records_of(const std::vector<uint8_t>& file, trace::Stop* stop = nullptr) {
    static std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::MemorySource src(file.data(), file.size());
    trace::Reader<trace::MemorySource> reader(src, frame.data());
    trace::Title t;
    reader.title(t);
    std::vector<Rec> out;
    trace::Record r;
    while (reader.next(r))
        out.push_back({r.header, std::vector<uint8_t>(r.octets, r.octets + r.size)});
    if (stop != nullptr) *stop = reader.stop();
    return out;
}

// A record as a channel cut with its link frames writes another channel's packet.
std::vector<uint8_t> blanked(const Rec& r) {
    std::vector<uint8_t> o = r.octets;
    traceedit::blank_packet(o.data(), o.size(), r.header.mode_bits());
    return o;
}

std::vector<uint8_t> edit(const traceedit::Settings& s, const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    traceedit::Editor e(s, [&](const uint8_t* d, size_t n) {
        out.insert(out.end(), d, d + n);
        return true;
    });
    static std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::MemorySource src(in.data(), in.size());
    trace::Reader<trace::MemorySource> reader(src, frame.data());
    trace::Title t;
    reader.title(t);
    e.title(t);
    trace::Record r;
    while (reader.next(r))
        e.record(r);
    e.finish(reader.stop());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned bits = size > 0 ? data[0] : 0;
    const std::vector<uint8_t> in(data + (size > 0), data + size);
    traceedit::Settings s;
    if (bits & 0x01) s.select.records = {{2, 5}, {9, 9}};
    if (bits & 0x02) s.select.side = (bits & 0x04) != 0 ? Side::kDte : Side::kDce;
    if (bits & 0x08) s.select.lcns = {{1, 1}, {5, 9}};
    if (bits & 0x10) s.select.with_link = true;
    if (bits & 0x20) s.select.drop = {0x01, 0x05};
    s.anonymise = (bits & 0x40) != 0;
    s.key = {'k', 'e', 'y'};

    const std::vector<uint8_t> out = edit(s, in);
    if (s.anonymise && edit(s, in) != out) fault("the same key gave another output");
    trace::Stop stop;
    const std::vector<Rec> before = records_of(in), after = records_of(out, &stop);
    if (stop != trace::Stop::end_of_file && stop != trace::Stop::frame_cut)
        fault("a broken output");
    size_t at = 0;
    for (const Rec& r : after) {
        while (at < before.size() &&
               (std::memcmp(&before[at].header.ticks, &r.header.ticks, 4) != 0 ||
                before[at].header.flags != r.header.flags ||
                before[at].header.length != r.header.length ||
                before[at].octets.size() != r.octets.size() ||
                (!s.anonymise && before[at].octets != r.octets &&
                 !(s.select.with_link && blanked(before[at]) == r.octets))))
            ++at;
        if (at == before.size()) fault("an output record that is no input record in order");
        ++at;
    }
    if (s.anonymise && !(bits & 0x3F) && after.size() != before.size()) {
        fault("anonymising alone dropped records");
    }
    // With --with-link a channel cut keeps every record the other selectors keep.
    if ((bits & 0x3B) == 0x18 && after.size() != before.size()) {
        fault("a channel cut with its link dropped a frame");
    }
    return 0;
}
