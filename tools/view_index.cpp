/*
 * Finds any record of a trace by number and joins its octets to what the analysis stored for it.
 * The walker publishes sparse offsets and a count; the analyser pulls the same file through a
 * FileSource and a Feed into chunks of flags and calls, with a list of events beside them. A read
 * starts at the nearest offset, steps over headers, decodes the frame afresh and lays the stored
 * values over the result. The vectors are reached under mutex_, and the counts are atomics that
 * move only after the data they cover is in place.
 */
#include "tools/view_index.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "decode/lapb.h"
#include "decode/side.h"
#include "tools/view_feed.h"
#include "tools/view_list.h"
#include "trace/timestamp.h"

namespace view {

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr unsigned kSettle = 10;  // pauses: a second

// Repeats short reads until count octets are in or the file ends. The end is not a failure: it
// returns true with got below count, so callers check got too. Since pread leaves the descriptor's
// position alone, both threads and the screen can share one fd.
bool pread_all(int fd, void* buf, size_t count, uint64_t offset, size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, static_cast<unsigned char*>(buf) + got, count - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileSource::FileSource(int fd, uint64_t offset, const std::atomic<bool>& stop, bool wait,
                       const std::atomic<uint64_t>* settled)
    : fd_(fd), offset_(offset), buf_(kBlock), stop_(stop), wait_(wait), settled_(settled) {}

// Replaces the whole block, so it is called only when nothing in it is unread. The offset moves
// past the old block and the end goes to zero at once; a later call after a stop or an end
// therefore does not move it twice.
bool FileSource::fill() {
    offset_ += unread_.end;
    unread_ = {buf_.data(), 0, 0};
    bool idle = false;
    while (!stop_.load()) {
        size_t got = 0;
        if (!pread_all(fd_, buf_.data(), buf_.size(), offset_, got)) {
            failed_ = true;
            return false;
        }
        if (got > 0) {
            unread_.end = got;
            return true;
        }
        if (!wait_) return false;
        if (!idle && on_idle) on_idle();
        idle = true;
        // Tested only after a read that got nothing, and only once the walker has given a size: 0
        // means it has not, so the wait goes on.
        if (settled_ != nullptr && settled_->load() != 0 && offset_ >= settled_->load())
            return false;
        std::this_thread::sleep_for(kPause);
    }
    return false;
}

// Copies across as many blocks as count needs. A short count means the end or a stop, while a
// failed read gives -1 even if some octets were already copied.
long FileSource::read_more(void* buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (unread_.empty() && !fill()) break;
        const size_t n = std::min(count - done, unread_.size());
        std::memcpy(static_cast<unsigned char*>(buf) + done, unread_.data + unread_.at, n);
        unread_.at += n;
        done += n;
    }
    if (failed_) return -1;
    return static_cast<long>(done);
}

// Answers 0 when more octets are there, 1 at the end or on stop, and -1 on failure. With wait_ set
// it blocks until one of these is certain.
int FileSource::at_eof_more() {
    if (fill()) return 0;
    return failed_ ? -1 : 1;
}

// The nine flags take bits 0 to 8 and leave the seven above for the day, which the analyser adds.
// A poll on day 2 is stored as 8 | 2 << 9 = 1032.
uint16_t flags_of(const analysis::RecordResult& r) {
    const analysis::RecordFlags& f = r.flags;
    return static_cast<uint16_t>(
        (f.recovered ? kRecovered : 0) | (f.retransmission ? kRetransmission : 0) |
        (f.sequence_error ? kSequenceError : 0) | (f.invalid_nr ? kInvalidNr : 0) |
        (f.poll ? kPoll : 0) | (f.final ? kFinal : 0) | (f.window_full ? kWindowFull : 0) |
        (f.is_new ? kNew : 0) | (r.packet_counted ? kPacketCounted : 0));
}

// The reverse of flags_of, with the day masked off. The events come packed in one word: 0x00030001
// gives link events 1 and packet events 3. Fields of r not set here keep what decoding put there.
void apply(uint16_t v, uint32_t call, uint32_t events, analysis::RecordResult& r) {
    r.call = call;
    r.link_events = events & 0xFFFF;
    r.packet_events = events >> 16;
    const unsigned f = v & ((1u << kDayShift) - 1);
    r.flags.retransmission = (f & kRetransmission) != 0;
    r.flags.sequence_error = (f & kSequenceError) != 0;
    r.flags.invalid_nr = (f & kInvalidNr) != 0;
    r.flags.poll = (f & kPoll) != 0;
    r.flags.final = (f & kFinal) != 0;
    r.flags.window_full = (f & kWindowFull) != 0;
    r.flags.is_new = (f & kNew) != 0;
    r.packet_counted = (f & kPacketCounted) != 0;
    r.flags.recovered = (f & kRecovered) != 0;
}

Index::Index(int fd, const analysis::Options& options) : fd_(fd), options_(options) {
    // However the walk ends (the trace's end, a read that failed, the browser closing), no more
    // records are coming from it.
    walker_ = std::thread([this] {
        walk();
        reached_end_ = true;
    });
    analyser_ = std::thread([this] { analyse(); });
}

// Both loops poll stop_, so it is set before the joins; a sleeping thread notices it after at most
// one pause. The joins must end before the members go, since both threads use them.
Index::~Index() {
    stop_ = true;
    walker_.join();
    analyser_.join();
}

// Headers only, straight through the file mapped into memory a window at a time: no record is
// copied, the kernel reads the pages ahead, and no more of the file than a window is mapped at
// once. A record counts once the file holds all of it; then the walk waits for the file to grow.
void Index::walk() {
    constexpr uint64_t kWindow = uint64_t{64} << 20;
    // The title first, all of it, which a trace still arriving may not hold yet.
    while (!stop_.load()) {
        unsigned char length = 0;
        size_t got = 0;
        if (pread_all(fd_, &length, 1, 0, got) && got == 1) {
            std::string t(length, '\0');
            if (pread_all(fd_, t.data(), length, 1, got) && got == length) {
                // The title's length is in octet 0, so a title of 5 octets puts record 1 at offset
                // 6. Even an empty title gives 1, which leaves 0 free to mean that the title is
                // not whole yet.
                first_offset_ = 1 + length;
                break;
            }
        }
        std::this_thread::sleep_for(kPause);
    }
    uint64_t at = first_offset_.load();  // the next record's offset
    uint64_t count = 0;
    std::vector<uint64_t> found;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    uint64_t last_size = 0;
    unsigned still = 0;  // pauses the file has not grown with a record cut short at its end
    while (!stop_.load()) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        bool moved = false;
        while (size >= at + trace::kHeaderSize && !stop_.load(std::memory_order_relaxed)) {
            // A window from the page of the next record, room for a whole record past its end.
            const uint64_t base = at / page * page;
            // mmap needs an offset on a page boundary: with pages of 4096, a record at 10000 is
            // mapped from 8192. The extra header and frame past the window let a record that
            // starts just inside it be read whole.
            const uint64_t end =
                std::min(size, base + kWindow + trace::kHeaderSize + trace::kMaxFrame);
            void* map =
                ::mmap(nullptr, end - base, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(base));
            if (map == MAP_FAILED) return;
            ::madvise(map, end - base, MADV_SEQUENTIAL);
            // Shifted back by base, so that offsets in the file index the mapping directly.
            const unsigned char* data = static_cast<const unsigned char*>(map) - base;
            const uint64_t stop_at = std::min(end, base + kWindow);
            const uint64_t before = at;
            while (at < stop_at && at + trace::kHeaderSize <= end) {
                const trace::RecordHeader h = trace::decode_header(data + at);
                if (h.length == 0) {
                    ended_ = true;
                    break;
                }
                if (at + trace::kHeaderSize + h.length > end) break;
                // Tested before the count goes up, so the offsets kept are those of records 1,
                // 257, 513 and so on, as offset_of() expects.
                if (count % kEvery == 0) found.push_back(at);
                ++count;
                at += trace::kHeaderSize + h.length;
            }
            ::munmap(map, end - base);
            publish(found, count, at);
            if (ended_.load()) return;
            // Without this break the same window would be mapped again and again, as the size
            // still has room for a header.
            if (at == before) break;  // the next record is not whole yet
            moved = true;
        }
        // The file may have grown during the pass, so its size is looked at again before the end
        // is declared.
        if (moved) continue;
        reached_end_ = true;
        // A record whose header and some octets are there, in a file that has stopped growing:
        // the trace ends inside it, as a listing shows it.
        const bool cut = size > at + trace::kHeaderSize && size == last_size;
        // Only a pass that finds the size unchanged adds to the count; growth, or following, puts
        // it back to 0.
        still = cut && !following_.load() ? still + 1 : 0;
        last_size = size;
        if (still >= kSettle) {
            // The cut record becomes number count + 1 and needs its own offset when it opens a
            // group: after 512 whole records it is record 513, the third offset.
            if (count % kEvery == 0) found.push_back(at);
            publish(found, count + 1, size);
            settled_ = size;
            return;
        }
        std::this_thread::sleep_for(kPause);
    }
}

// Offsets go in before the count moves, so a number within records_ finds its offset already
// there. found is emptied for the walker's next window.
void Index::publish(std::vector<uint64_t>& found, uint64_t count, uint64_t walked) {
    if (!found.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        offsets_.insert(offsets_.end(), found.begin(), found.end());
    }
    found.clear();
    records_ = count;
    walked_ = walked;
}

// Each record's flags and day go straight into the chunk that holds them: the screen reads only
// the records below analysed_, which are never written again.
void Index::analyse() {
    std::vector<unsigned char> frame(trace::kMaxFrame);
    while (first_offset_.load() == 0 && !stop_.load())
        std::this_thread::sleep_for(kPause);
    FileSource source(fd_, first_offset_.load(), stop_, true, &settled_);
    trace::Reader<FileSource> reader(source, frame.data());
    Days days;
    uint64_t count = 0;
    Chunk* chunk = nullptr;
    Feed feed(options_, [&](const filter::Record& r) {
        // The first record to arrive here already has its side decided, so it settles the
        // direction for the whole index, and its time of day is the zero that read() counts
        // seconds from.
        if (count == 0) {
            dte_received_ = dte_received_of(r.result().side, r.input().received);
            first_seconds_ = static_cast<double>(trace::time_of_day_us(r.input().ticks)) / 1e6;
        }
        // The lock is for the vector, which may move its elements as it grows while the screen
        // looks in it. The chunk itself stays where it is on the heap, so the pointer is good for
        // the next 65536 records.
        if (count % kChunk == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back(std::make_unique<Chunk>());
            chunk = chunks_.back().get();
        }
        // Seven bits hold the day, so later days stay at 127 rather than spill out of the field.
        const unsigned day = std::min(days.day(r.result()), 127u);
        if (day > last_day_.load(std::memory_order_relaxed)) last_day_ = day;
        chunk->flags[count % kChunk] =
            static_cast<uint16_t>(flags_of(r.result()) | day << kDayShift);
        // Link events go in the low half and packet events in the high half. The entry is added
        // before analysed_ moves, which keeps the list sorted by record and complete up to that
        // count.
        if (const uint32_t e = r.result().link_events | r.result().packet_events << 16; e != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.emplace_back(count + 1, e);
        }
        chunk->calls[count % kChunk] =
            static_cast<uint32_t>(std::min<uint64_t>(r.result().call, UINT32_MAX));
        // The release pairs with the acquire in value() and Annotator::fill(): whoever sees the
        // new count also sees the flags and call written above without the lock.
        analysed_.store(++count, std::memory_order_release);
        return !stop_.load(std::memory_order_relaxed);
    });
    // At the end of what there is, the records held back for the sides go out with Snd as the
    // DTE, as at the end of a trace.
    source.on_idle = [&] { feed.finish(); };
    trace::Record r;
    while (!stop_.load() && reader.next(r)) {
        if (!feed.record(r.header, Octets{r.octets, r.size})) break;
    }
}

// Goes from the nearest kept offset over at most 255 headers. For record 600, k is 599 / 256 = 2,
// the start is record 513, and 87 headers are stepped over. The file is read outside the lock.
bool Index::offset_of(uint64_t number, uint64_t& offset) const {
    if (number == 0 || number > records_.load()) return false;
    uint64_t at = 0, base = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t k = (number - 1) / kEvery;
        if (k >= offsets_.size()) return false;
        at = offsets_[k];
        base = k * kEvery + 1;
    }
    for (; base < number; ++base) {
        unsigned char h[trace::kHeaderSize];
        size_t got = 0;
        if (!pread_all(fd_, h, sizeof h, at, got) || got < sizeof h) return false;
        at += trace::kHeaderSize + trace::decode_header(h).length;
    }
    offset = at;
    return true;
}

// v still has the day above the flags. Record 65537 is index 65536, so chunk 1, slot 0. On false,
// v and call are left as they were, which read() relies on.
bool Index::value(uint64_t number, uint16_t& v, uint32_t* call) const {
    if (number == 0 || number > analysed_.load(std::memory_order_acquire)) return false;
    const uint64_t i = number - 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (i / kChunk >= chunks_.size()) return false;
    v = chunks_[i / kChunk]->flags[i % kChunk];
    if (call != nullptr) *call = chunks_[i / kChunk]->calls[i % kChunk];
    return true;
}

bool Index::flags(uint64_t number, uint16_t& flags) const {
    uint16_t v = 0;
    if (!value(number, v)) return false;
    flags = static_cast<uint16_t>(v & ((1u << kDayShift) - 1));
    return true;
}

void decoded(const trace::RecordHeader& h, Octets frame, uint64_t number, bool dte_received,
             analysis::Input& in, analysis::RecordResult& r) {
    in = filter::input_of(h, frame);
    r = analysis::RecordResult{};
    r.at.set_record(number);
    r.at.set_tenths(trace::tenths_of_day(h.ticks));  // the time its text shows
    r.modulo = lapb::modulo_of_mode(in.mode_bits);
    r.frame = lapb::decode_lapb(in.frame, r.modulo);
    r.side = side_of(in.received, dte_received);
    // As the analysis takes it, so that the list and the filter read the same role.
    r.command = analysis::command_of(r.frame, r.side);
    r.valid_address = r.command.present;
    if (r.frame.kind == lapb::Kind::kI)
        r.packet = in.frame.from(r.frame.info_offset).first(r.frame.info_length);
}

bool Index::read(uint64_t number, Shown& s) const {
    uint64_t offset = 0;
    if (!offset_of(number, offset)) return false;
    unsigned char h[trace::kHeaderSize];
    size_t got = 0;
    if (!pread_all(fd_, h, sizeof h, offset, got) || got < sizeof h) return false;
    s.header = trace::decode_header(h);
    s.octets.resize(s.header.length);
    if (!pread_all(fd_, s.octets.data(), s.octets.size(), offset + sizeof h, got)) return false;
    // A record cut short by the file's end keeps only the octets that are there, while its header
    // still states the full length: 40 octets of a stated 100, say.
    s.octets.resize(got);

    decoded(s.header, Octets{s.octets.data(), s.octets.size()}, number, dte_received_.load(),
            s.input, s.result);
    analysis::RecordResult& r = s.result;
    uint16_t v = 0;
    uint32_t call = 0;
    s.analysed = value(number, v, &call);
    // For a record not analysed yet, v and call are still 0, so no flag is set and the day is 0.
    apply(v, call, events_at(number), r);
    if (!s.analysed) r.valid_address = true;  // not known yet: nothing flagged
    s.day = v >> kDayShift;
    const double tod = static_cast<double>(trace::time_of_day_us(s.header.ticks)) / 1e6;
    // Days carry the time over midnight: with a first record at 86390 seconds, one at 5 seconds on
    // day 1 comes out as 86400 + 5 - 86390 = 15.
    r.at.seconds = (v >> kDayShift) * 86400.0 + tod - first_seconds_.load();
    return true;
}

bool Index::Annotator::fill(uint64_t number, analysis::RecordResult& r) {
    const uint64_t analysed = index_.analysed_.load(std::memory_order_acquire);
    if (number == 0 || number > analysed) return false;
    const uint64_t i = number - 1;
    // The arrays of a chunk do not move, so the pointers serve without the lock until the pass
    // leaves that chunk.
    if (flags_ == nullptr || i < chunk_first_ || i - chunk_first_ >= kChunk) {
        std::lock_guard<std::mutex> lock(index_.mutex_);
        const Chunk& c = *index_.chunks_[i / kChunk];
        flags_ = c.flags.get();
        calls_ = c.calls.get();
        chunk_first_ = i / kChunk * kChunk;
    }
    // The events of every record up to analysed are in the list before analysed moves on.
    if (next_event_ != 0 && number > next_event_) next_event_ = 0;
    if (next_event_ == 0 && number > clear_to_) {
        std::lock_guard<std::mutex> lock(index_.mutex_);
        const auto& all = index_.events_;
        while (event_ < all.size() && all[event_].first < number)
            ++event_;
        if (event_ < all.size()) {
            next_event_ = all[event_].first;
            next_events_ = all[event_].second;
        } else {
            // No event is left up to the count read at the start, so the list is not searched
            // again until the pass goes beyond it. event_ stays at the list's end, where the next
            // event will be added.
            clear_to_ = analysed;
        }
    }
    uint32_t events = 0;
    // Record numbers start at 1, so the 0 of an event not looked up never matches. Once used, the
    // entry is stepped over, and the next record looks for the one after it.
    if (number == next_event_) {
        events = next_events_;
        next_event_ = 0;
        clear_to_ = number;
        ++event_;
    }
    apply(flags_[i - chunk_first_], calls_[i - chunk_first_], events, r);
    return true;
}

uint32_t Index::events_at(uint64_t number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored events are never 0, so a pair with 0 sorts just before the entry of its record, if
    // there is one.
    const auto at =
        std::lower_bound(events_.begin(), events_.end(), std::make_pair(number, uint32_t{0}));
    return at != events_.end() && at->first == number ? at->second : 0;
}

uint64_t Index::next_event(uint64_t from, bool forward,
                           const std::function<bool(uint64_t)>& keeps) const {
    std::vector<uint64_t> near;  // a few at a time, looked at outside the lock
    uint64_t at = from;
    while (true) {
        near.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Neither direction returns the start itself. With events at 3, 7 and 9 and a start of
            // 7, forward searches from 8 and finds 9; backward lands on 7 and steps down to 3.
            auto i = std::lower_bound(events_.begin(), events_.end(),
                                      std::make_pair(at + (forward ? 1 : 0), uint32_t{0}));
            if (forward) {
                for (; i != events_.end() && near.size() < 1024; ++i)
                    near.push_back(i->first);
            } else {
                while (i != events_.begin() && near.size() < 1024)
                    near.push_back((--i)->first);
            }
        }
        if (near.empty()) return 0;
        // A keeps that reads records through this index takes the same mutex, so calling it under
        // the lock would hang.
        for (const uint64_t n : near) {
            if (!keeps || keeps(n)) return n;
        }
        // The filter refused the whole batch, so the search goes on from its last record, which
        // the next round leaves out.
        at = near.back();
    }
}

}  // namespace view
