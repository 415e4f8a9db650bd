// A trace held in memory, read as the tools read one: the title, then each record until the
// reader stops. The octets must outlive the reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trace/record.h"

class MemoryTrace {
   public:
    explicit MemoryTrace(std::string_view file)
        : MemoryTrace(reinterpret_cast<const unsigned char*>(file.data()), file.size()) {}
    explicit MemoryTrace(const std::vector<unsigned char>& file)
        : MemoryTrace(file.data(), file.size()) {}

    // Whether the title could be read (false only when the source failed).
    bool title_read() const { return title_read_; }
    std::string_view title() const {
        return {reinterpret_cast<const char*>(title_.text), title_.size};
    }
    // The next record, valid until the next call; false when the reader stops.
    bool next(trace::Record& r) { return reader_.next(r); }

   private:
    MemoryTrace(const unsigned char* data, size_t size)
        : source_(data, size), reader_(source_, frame_.data()) {
        title_read_ = reader_.title(title_);
    }

    trace::MemorySource source_;
    std::vector<unsigned char> frame_ = std::vector<unsigned char>(trace::kMaxFrame);
    trace::Reader<trace::MemorySource> reader_;
    trace::Title title_;
    bool title_read_ = false;
};

// A record kept whole: its header and its octets.
struct Rec {
    trace::RecordHeader header;
    std::string octets;
};

inline std::vector<Rec> records_of(std::string_view file, std::string* title = nullptr) {
    MemoryTrace t(file);
    if (title != nullptr) *title = t.title();
    std::vector<Rec> out;
    for (trace::Record r; t.next(r);)
        out.push_back({r.header, std::string(reinterpret_cast<const char*>(r.octets), r.size)});
    return out;
}
