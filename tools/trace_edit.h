// Cutting, filtering and anonymising a trace, record by record: the selection (by number,
// time, side, direction, channel, S-frame type), a new title, and the anonymiser, which keeps
// every protocol field, length, record and time and replaces only what is private.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/link.h"
#include "filter/filter.h"
#include "trace/record.h"

namespace traceedit {

struct Range {
    uint64_t first, last;  // inclusive
};

// "100-200,350" (a range may be open at its end, "100-"): false with why for anything else.
bool parse_ranges(std::string_view text, uint64_t min, uint64_t max, std::vector<Range>& out,
                  std::string& why);

struct Selection {
    std::vector<Range> records;        // by number from 1; empty: all
    std::optional<uint32_t> from, to;  // tenths of the day, inclusive
    std::optional<bool> dte;           // the side that sent it: true DTE
    std::optional<bool> received;      // the listing's direction: true Rcv
    std::vector<Range> lcns;           // I-frames carrying packets on these channels
    bool with_link = false;            // and the frames with no packet between them
    std::set<unsigned> drop;           // S-frames by their low four bits: 0x01 RR ...
    // The records a filter expression keeps.
    const filter::Filter* filter = nullptr;
};

// "HH:MM:SS.T" or "HH:MM:SS" as tenths of the day; false for anything else.
bool parse_time_of_day(std::string_view text, uint32_t& tenths);

struct AnonymiseCounts {
    uint64_t addresses = 0;  // addresses replaced, every occurrence
    uint64_t data_packets = 0, data_octets = 0;
    uint64_t call_user_data = 0, clear_user_data = 0, interrupts = 0, nui = 0;
    size_t distinct() const { return distinct_addresses; }
    size_t distinct_addresses = 0;
};

// Replaces the private fields of frames in place. Pseudonyms come from the key and the order in
// which the addresses first appear, never from the digits they replace, so two traces that
// differ only in private octets come out the same under one key.
class Anonymiser {
   public:
    explicit Anonymiser(std::vector<uint8_t> key) : key_(std::move(key)) {}
    void frame(uint8_t* octets, size_t size, unsigned mode_bits);
    const AnonymiseCounts& counts() const { return counts_; }

   private:
    void digits(uint8_t* packet, size_t first_semi, size_t count);
    std::string pseudonym(const std::string& digits);

    std::vector<uint8_t> key_;
    std::map<std::string, std::string> pseudonyms_;
    AnonymiseCounts counts_;
};

struct Settings {
    Selection select;
    std::optional<std::string> title;
    bool anonymise = false;
    std::vector<uint8_t> key;
    std::optional<bool> dte_received;  // the side that is the DTE, when read ahead for it
};

struct Counts {
    uint64_t read = 0, written = 0;
    trace::Stop stop = trace::Stop::none;
};

// Writes the edited trace through put. Records are held back while the DTE's side is unknown
// (only with a side selection) and while frames with no packet wait for the next kept I-frame.
class Editor {
   public:
    using Put = std::function<bool(const uint8_t* data, size_t size)>;
    Editor(const Settings& s, Put put);

    bool title(const trace::Title& t);
    bool record(const trace::Record& r);
    bool finish(trace::Stop stop);

    const Counts& counts() const { return counts_; }
    // No record of the first 10,000 decided the sides: Snd was taken as the DTE.
    bool held_out() const { return held_out_; }
    const Anonymiser* anonymiser() const { return anon_ ? &*anon_ : nullptr; }

   private:
    struct Held {
        uint64_t number;
        trace::RecordHeader header;
        std::vector<uint8_t> octets;
    };
    bool select(Held h);
    bool filter_keeps(const Held& h);
    bool lcn_stage(Held h);
    bool write(Held& h);

    const Settings& s_;
    Put put_;
    std::optional<Anonymiser> anon_;
    Counts counts_;
    std::optional<bool> dte_received_;  // decided by the trace
    std::deque<Held> undecided_;
    std::deque<Held> between_;  // frames with no packet after the last kept I-frame
    bool kept_iframe_ = false;
    bool held_out_ = false;
    std::unique_ptr<analysis::Analysis> analysis_;  // for a filter, once the sides are known
};

}  // namespace traceedit
