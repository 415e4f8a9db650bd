// Cutting, filtering and anonymising a trace, record by record: the selection (by number,
// time, side, direction, channel, S-frame type), a new title, and the anonymiser, which keeps
// only the protocol fields that hold no user content, and every length, record and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/sides.h"
#include "decode/side.h"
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
    std::optional<Side> side;          // the side that sent it
    std::optional<bool> received;      // the listing's direction: true Rcv
    std::vector<Range> lcns;           // I-frames carrying packets on these channels
    bool with_link = false;            // and every other frame, other channels' packets blanked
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
    uint64_t other_octets = 0;    // every other octet no field named kept, filled
    uint64_t foreign_frames = 0;  // frames with no LAPB address, filled but that address
    size_t distinct() const { return distinct_addresses; }
    size_t distinct_addresses = 0;
};

// Replaces the private octets of frames in place. An octet is kept only where the decoders
// name it as a protocol field that holds no user content: the LAPB address and control
// fields, an FRMR's rejection field, an X.25 header, causes and diagnostics, address lengths,
// facility codes and the values of the facilities that negotiate the call; addresses become
// pseudonyms, and every other octet the filler. Lengths never change.
//
// A pseudonym is a keyed permutation (a Feistel network whose rounds are HMAC-SHA256 under the
// key) of the strings of decimal digits of the address's length: the same address gives the
// same pseudonym in every trace under one key, and two addresses of one length can never share
// one, so there is no collision to resolve. An address with a semi-octet that is no decimal
// digit goes through the permutation of hexadecimal strings, walked on until the result too has
// such a semi-octet, so it cannot take a decimal address's pseudonym either. The first
// keep_prefix digits stay (a network's DNIC, say) and key the permutation of the rest.
class Anonymiser {
   public:
    Anonymiser(const std::vector<uint8_t>& key, size_t keep_prefix);
    void frame(uint8_t* octets, size_t size, unsigned mode_bits);
    const AnonymiseCounts& counts() const { return counts_; }

    // The pseudonym of an address's digits ('0'-'9', 'A'-'F' for other semi-octets).
    std::string pseudonym(const std::string& digits);

   private:
    void packet(uint8_t* p, size_t n);
    void facilities(uint8_t* p, size_t n, size_t field_offset, size_t field_length);
    void digits(uint8_t* p, size_t first_semi, size_t count);
    void pad(uint8_t* p, size_t from_semi, size_t to_semi);
    void keep(size_t from, size_t to);
    std::string permute(const std::string& s, unsigned radix, const std::string& tweak) const;
    void round_digits(std::string& out, unsigned radix, const std::string& message) const;

    std::vector<uint8_t> key_;
    size_t keep_prefix_;
    std::map<std::string, std::string> pseudonyms_;
    AnonymiseCounts counts_;
    std::vector<uint8_t> kept_;  // per octet of the frame at hand: 1 kept, 0 filler
    size_t base_ = 0;            // the packet's offset in the frame
    uint64_t counted_ = 0;       // octets filled that a count above already names
};

// Makes an I-frame's packet filler, behind a GFI octet of no packet format (0x00), so that it
// belongs to no call and no channel; the link header and the length stay.
void blank_packet(uint8_t* octets, size_t size, unsigned mode_bits);

struct Settings {
    Selection select;
    std::optional<std::string> title;
    bool anonymise = false;
    std::vector<uint8_t> key;
    size_t keep_prefix = 0;            // address digits kept as they are
    std::optional<bool> dte_received;  // the side that is the DTE, when read ahead for it
};

struct Counts {
    uint64_t read = 0, written = 0;
    uint64_t blanked = 0;  // other channels' packets made filler (--with-link)
    trace::Stop stop = trace::Stop::none;
};

// Writes the edited trace through put. Records are held back only while the DTE's side is
// unknown (with a side selection, at most 10,000 of them), so memory does not grow with the
// trace.
class Editor {
   public:
    using Put = std::function<bool(const uint8_t* data, size_t size)>;
    Editor(const Settings& s, Put put);

    bool title(const trace::Title& t);
    bool record(const trace::Record& r);
    bool finish(trace::Stop stop);

    const Counts& counts() const { return counts_; }
    // No record of the first 10,000 decided the sides: Snd was taken as the DTE.
    bool held_out() const { return hold_.held_out(); }
    const Anonymiser* anonymiser() const { return anon_ ? &*anon_ : nullptr; }

   private:
    struct Held {
        uint64_t number;
        trace::RecordHeader header;
        std::vector<uint8_t> octets;
    };
    bool select(Held h);
    bool filter_keeps(const Held& h);
    bool lcn_stage(Held& h);
    bool write(Held& h);

    const Settings& s_;
    Put put_;
    std::optional<Anonymiser> anon_;
    Counts counts_;
    analysis::SideHold<Held> hold_;                 // the records before the sides are known
    std::vector<uint8_t> out_;                      // the record being written
    std::unique_ptr<analysis::Analysis> analysis_;  // for a filter, once the sides are known
};

}  // namespace traceedit
