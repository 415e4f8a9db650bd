// lnkview on an XOT capture: the capture is read whole, as lnkstat reads it, and each X.25
// packet (and each fault that ends a side's stream) becomes a record of the browser, numbered
// from 1 in capture order, with what the analysis found at it. The Rec column and the filter's
// `record` are the capture's packet numbers, as lnk2json writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis/model.h"
#include "filter/filter.h"
#include "tools/view_index.h"
#include "xot/stream.h"

namespace view {

// The list's header and line of a capture's record: the connection in place of the LAPB
// columns, and the initiator ("init") or the responder ("resp") in place of the side.
extern const char kCaptureHeader[];
void append_capture_line(std::string& out, const filter::Record& r, unsigned day,
                         const std::string& problem);
// The fault a record without a packet stands for, by the vocabulary's words.
std::string problem_words(const analysis::RecordResult& r);

class CaptureRecords : public Records {
   public:
    // The capture in data; read says what the reader found. Each fault's warning is kept.
    CaptureRecords(const unsigned char* data, size_t size, const std::vector<uint16_t>& ports,
                   const analysis::Options& options, xot::Result& read);

    uint64_t records() const override { return entries_.size(); }
    uint64_t analysed() const override { return entries_.size(); }
    bool ready() const override { return true; }
    bool read(uint64_t number, Shown& out) const override;
    uint64_t next_event(uint64_t from, bool forward,
                        const std::function<bool(uint64_t)>& keeps) const override;
    uint64_t position_of(uint64_t record) const override;

    // Record number (from 1) as the filter reads it, into in and r, which it refers to.
    bool record(uint64_t number, analysis::Input& in, analysis::RecordResult& r,
                uint64_t& connection) const;
    unsigned day(uint64_t number) const { return entries_[number - 1].day; }  // from 0
    const analysis::Report& report() const { return report_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

   private:
    struct Entry {
        analysis::When at;
        uint64_t connection = 0;
        Side side = Side::kDte;
        size_t offset = 0, size = 0;  // of its packet in octets_
        uint64_t call = 0;
        uint32_t events = 0;
        int problem = -1;  // its warning, for a fault
        unsigned day = 0;
    };

    std::vector<Entry> entries_;
    std::vector<unsigned char> octets_;
    std::map<uint64_t, xot::Connection> connections_;
    std::vector<std::string> warnings_;
    std::vector<std::string> faults_;  // each warning without its connection and record
    analysis::Report report_;
};

}  // namespace view
