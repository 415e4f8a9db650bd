// Fuzz target for pcap2lnk's converter, the capture reader (libpcap and the pcapng walk) and
// the link types under it: any octets go in as a capture. A capture it takes must give a trace
// that the trace reader reads back record for record, with the modulo bits the summary counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/capture_to_trace.h"
#include "trace/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The option follows the capture's fate: the first octet picks it.
    const capconv::Modulo modulo =
        size == 0 ? capconv::Modulo::infer : static_cast<capconv::Modulo>(data[0] % 3);
    std::vector<unsigned char> out;
    const capconv::Result r = capconv::convert(data, size, modulo, out);
    if (r.failure != capconv::Failure::none) {
        if (!out.empty()) std::abort();  // a refusal writes nothing
        return 0;
    }
    trace::MemorySource source(out.data(), out.size());
    std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::Reader<trace::MemorySource> reader(source, frame.data());
    trace::Title title;
    if (!reader.title(title)) std::abort();
    unsigned long records = 0, modulo128 = 0;
    trace::Record rec;
    while (reader.next(rec)) {
        ++records;
        if (rec.header.modulo128()) ++modulo128;
        if ((rec.header.flags & ~0x05u) != 0 || rec.header.spare != 0) std::abort();
        if (rec.cut() && !r.counts.last_cut) std::abort();
    }
    const trace::Stop stop = reader.stop();
    if (stop != trace::Stop::end_of_file && stop != trace::Stop::frame_cut) std::abort();
    if (records != r.counts.written || modulo128 != r.counts.modulo128) std::abort();
    const std::string line = capconv::summary(r.counts);
    if (line.empty()) std::abort();
    return 0;
}
