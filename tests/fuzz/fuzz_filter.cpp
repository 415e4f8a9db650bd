// Fuzz target: the filter's parser. The input up to its first line feed is an expression; the
// rest, when the expression compiles, is a trace body of records that it is evaluated on. A
// fault must point inside the expression (or just past its end), and the caret must be built.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "filter/filter.h"
#include "trace/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t lf = all.find('\n');
    const std::string_view expression = all.substr(0, lf);
    filter::Error e;
    const std::unique_ptr<filter::Filter> f = filter::Filter::compile(expression, e);
    if (!f) {
        if (e.position > expression.size() || e.reason.empty()) {
            std::fprintf(stderr, "fuzz_filter: a fault at %zu of %zu: %s\n", e.position,
                         expression.size(), e.reason.c_str());
            std::abort();
        }
        (void)filter::caret(expression, e.position);
        return 0;
    }
    if (lf == std::string_view::npos) return 0;
    // The records behind the line feed, without a title.
    std::vector<unsigned char> body(data + lf + 1, data + size);
    body.insert(body.begin(), 0);
    std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::MemorySource src(body.data(), body.size());
    trace::Reader<trace::MemorySource> reader(src, frame.data());
    trace::Title t;
    if (!reader.title(t)) return 0;
    analysis::Options o;
    o.packet_level = false;
    o.max_events = 0;
    analysis::Analysis a(o);
    trace::Record r;
    while (reader.next(r)) {
        const analysis::Input in = filter::input_of(r.header, Octets{r.octets, r.size});
        (void)f->matches(filter::Record(in, r.header.length, a.add(in)));
    }
    return 0;
}
