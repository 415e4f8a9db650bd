// lnkview's index of a trace that may be gigabytes and still growing. Two threads read the file
// from start to end and wait there for more: one walks the record headers and keeps the offset
// of every 256th record, so any record is a few reads away; the other runs the analysis and keeps
// each record's flags, day and call, six octets a record, and the events of the few records that
// have one. Nothing else of a record is kept: the
// screen reads and decodes again the records it shows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "filter/filter.h"
#include "sysio/sysio.h"
#include "trace/record.h"

namespace view {

// The trace file's octets from an offset on, read in large blocks, for trace::Reader. With
// wait, the end of the file is a pause: a read waits for the file to grow until stop is set, or
// until settled holds the file's size (the index found it no longer grows, a record cut short at
// its end): then the end is the end.
class FileSource {
   public:
    FileSource(int fd, uint64_t offset, const std::atomic<bool>& stop, bool wait,
               const std::atomic<uint64_t>* settled = nullptr);
    // Most reads are met from the block alone, without a call.
    long read(void* buf, size_t count) {
        return unread_.copy(buf, count) ? static_cast<long>(count) : read_more(buf, count);
    }
    int at_eof() { return unread_.empty() ? at_eof_more() : 0; }
    // count octets lent from the block, valid until the next read; null when it holds fewer.
    const unsigned char* take(size_t count) { return unread_.take(count); }
    // Called once each time a read starts waiting at the end of the file.
    std::function<void()> on_idle;

   private:
    bool fill();  // false at the end of the file (after waiting, if it waits) or on stop
    long read_more(void* buf, size_t count);
    int at_eof_more();

    int fd_;
    uint64_t offset_;  // of buf_[0]
    std::vector<unsigned char> buf_;
    sysio::Unread unread_;  // what buf_ still holds
    const std::atomic<bool>& stop_;
    bool wait_;
    const std::atomic<uint64_t>* settled_;
    bool failed_ = false;
};

// A record read back for the screen: its octets and a result built from the index.
struct Shown {
    trace::RecordHeader header;
    std::vector<unsigned char> octets;
    analysis::Input input;
    analysis::RecordResult result;
    bool analysed = false;  // the flags and the day are known
    unsigned day = 0;       // from 0
    // A packet of an XOT capture: its connection (from 1) and its ends; a fault that ended a
    // side's stream, in words.
    uint64_t connection = 0;
    std::string endpoints, problem;
};

// What the browser reads, a trace's records or a capture's packets: numbered from 1, each read
// back with what the analysis found, and where the events are.
class Records {
   public:
    virtual ~Records() = default;
    virtual uint64_t records() const = 0;   // found so far
    virtual uint64_t analysed() const = 0;  // with their flags
    virtual bool ready() const = 0;         // the records can be read (a trace's title is whole)
    // Every record the file held when last looked at is counted: until then a record asked for
    // by number may simply not be counted yet.
    virtual bool reached_end() const { return true; }
    // Record number (from 1) read back; false when it is not there.
    virtual bool read(uint64_t number, Shown& out) const = 0;
    // The next (forward) or previous record from `from`, not counting it, whose flags or frame
    // make it an event; 0 when none among the records analysed. keeps, when given, says which
    // records the filter keeps.
    virtual uint64_t next_event(uint64_t from, bool forward,
                                const std::function<bool(uint64_t)>& keeps) const = 0;
    // The number of the first record whose `record` field is at least record: the same number
    // in a trace, the capture's packet number in a capture.
    virtual uint64_t position_of(uint64_t record) const { return record; }
};

// The flags of one record, as the index keeps them.
enum Flag : uint16_t {
    kRetransmission = 1,
    kSequenceError = 2,
    kInvalidNr = 4,
    kPoll = 8,
    kFinal = 16,
    kWindowFull = 32,
    kNew = 64,
    kPacketCounted = 128,
    kRecovered = 256,
};
constexpr unsigned kDayShift = 9;  // the day (up to 127) sits above the flags
uint16_t flags_of(const analysis::RecordResult& r);
// The flags and the call as the index keeps them, and the events, back into a result.
void apply(uint16_t flags, uint32_t call, uint32_t events, analysis::RecordResult& r);

// A record's result from its decoded frame alone, under the sides given: everything but what
// only the analysis knows (its flags, events, call and seconds).
void decoded(const trace::RecordHeader& h, Octets frame, uint64_t number, bool dte_received,
             analysis::Input& in, analysis::RecordResult& r);

class Index : public Records {
   public:
    // fd is the trace file, which the index reads and does not close; options those of the
    // analysis.
    Index(int fd, const analysis::Options& options);
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    uint64_t records() const override { return records_.load(); }  // whole records so far
    uint64_t analysed() const override { return analysed_.load(); }
    bool ready() const override { return first_offset() != 0; }
    bool reached_end() const override { return reached_end_.load(); }
    uint64_t file_octets() const { return walked_.load(); }
    // Of record 1, past the title; 0 while the file does not hold the whole title yet.
    uint64_t first_offset() const { return first_offset_.load(); }
    bool ended_early() const { return ended_.load(); }  // a length field of 0 stopped the trace
    // While following, a record cut short at the end waits for its octets. Otherwise, once the
    // file has not grown for a second, such a record is the trace's last, listed as it is, and
    // settled() holds the file's size: the readers of the file stop there.
    void follow(bool on) { following_ = on; }
    const std::atomic<uint64_t>& settled() const { return settled_; }
    unsigned last_day() const { return last_day_.load(); }  // of the records analysed, from 0

    bool read(uint64_t number, Shown& out) const override;
    bool dte_received() const { return dte_received_.load(); }  // once a record is analysed
    // The flags of record number, when the analysis has reached it.
    bool flags(uint64_t number, uint16_t& flags) const;
    uint64_t next_event(uint64_t from, bool forward,
                        const std::function<bool(uint64_t)>& keeps) const override;

    // What the analysis found on each record, read in record order by a pass through the trace
    // (a filter's): a chunk and the next record with an event are looked up under the lock only
    // when the pass moves past them.
    class Annotator {
       public:
        explicit Annotator(const Index& index) : index_(index) {}
        // The flags, events and call of record number into r; false while the analysis has
        // not reached it. Each record is asked once, in order.
        bool fill(uint64_t number, analysis::RecordResult& r);

       private:
        const Index& index_;
        const uint16_t* flags_ = nullptr;  // of the chunk from record chunk_first_ on
        const uint32_t* calls_ = nullptr;
        uint64_t chunk_first_ = 0;
        size_t event_ = 0;         // in events_: the first whose record may yet be asked
        uint64_t next_event_ = 0;  // its record, once looked up; 0: not looked up
        uint32_t next_events_ = 0;
        uint64_t clear_to_ = 0;  // the records up to this one have no event still to come
    };

   private:
    static constexpr uint64_t kEvery = 256;     // records between the offsets kept
    static constexpr size_t kChunk = 1u << 16;  // records a chunk of flags holds

    void walk();
    void publish(std::vector<uint64_t>& found, uint64_t count, uint64_t walked);
    void analyse();
    bool offset_of(uint64_t number, uint64_t& offset) const;
    uint32_t events_at(uint64_t number) const;
    bool value(uint64_t number, uint16_t& v, uint32_t* call = nullptr) const;

    int fd_;
    analysis::Options options_;
    std::atomic<uint64_t> first_offset_{0};
    std::atomic<double> first_seconds_{0};  // the first record's seconds of the day

    mutable std::mutex mutex_;
    std::vector<uint64_t> offsets_;  // of records 1, 1 + kEvery, ...
    struct Chunk {
        std::unique_ptr<uint16_t[]> flags = std::make_unique<uint16_t[]>(kChunk);  // and the day
        std::unique_ptr<uint32_t[]> calls = std::make_unique<uint32_t[]>(kChunk);
    };
    std::vector<std::unique_ptr<Chunk>> chunks_;
    // The records with an event, in order, each with its link events (low 16 bits) and packet
    // events (above): events are few beside the records, so they are kept apart.
    std::vector<std::pair<uint64_t, uint32_t>> events_;
    std::atomic<uint64_t> records_{0}, analysed_{0}, walked_{0};
    std::atomic<bool> dte_received_{false}, ended_{false}, reached_end_{false};
    std::atomic<bool> stop_{false}, following_{false};
    std::atomic<uint64_t> settled_{0};
    std::atomic<unsigned> last_day_{0};
    std::thread walker_, analyser_;
};

}  // namespace view
