// The browser's screen: a header line, the list, the detail of the chosen record under it when
// open, and the status line. Everything from the trace reaches the terminal through term::put(),
// which shows each control octet (and every octet outside printable ASCII) as '.'.
#include "tools/view_browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "analysis/vocabulary.h"
#include "decode/side.h"
#include "decode/x25_detail.h"
#include "report/call_facts.h"
#include "report/names.h"
#include "tools/view_capture.h"
#include "tools/view_feed.h"
#include "tools/view_index.h"
#include "tools/view_list.h"
#include "tools/view_term.h"

namespace view {

namespace {

volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) {
    interrupted = 1;
}

// ---- The copy of standard input ----

// A pipe is copied, as it arrives, into a temporary file that is removed at once: the browser
// reads it back like any trace, and it grows like a trace being recorded.
class Spool {
   public:
    explicit Spool(toolkit::Input& in) : in_(in) {
        char name[] = "/tmp/lnkview-XXXXXX";
        fd_ = ::mkstemp(name);
        if (fd_ >= 0) ::unlink(name);
        if (fd_ >= 0)
            thread_ = std::thread([this] {
                copy();
                copying_ = false;
            });
    }
    ~Spool() {
        // The copier may be blocked on the pipe: it is left to end with the process.
        if (thread_.joinable()) thread_.detach();
    }
    int fd() const { return fd_; }
    // True while the pipe may still bring records.
    const std::atomic<bool>& copying() const { return copying_; }

   private:
    void copy() {
        std::vector<unsigned char> buf(1 << 16);
        while (true) {
            const long n = in_.read(buf.data(), buf.size());
            if (n <= 0) return;
            size_t done = 0;
            while (done < static_cast<size_t>(n)) {
                const ssize_t w = ::write(fd_, buf.data() + done, static_cast<size_t>(n) - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return;
                done += static_cast<size_t>(w);
            }
        }
    }
    toolkit::Input& in_;
    int fd_ = -1;
    std::atomic<bool> copying_{true};
    std::thread thread_;
};

// ---- The filter's pass ----

// The records a filter keeps, one bit each, found by a thread that reads the whole trace and on
// as it grows; cancel() stops it. What the analysis found on a record comes from the index,
// which has run it already (or is about to): the pass decodes each frame and waits for the
// index where it is ahead. Only a filter of the seconds, which the index does not keep, runs
// the analysis again.
class Kept {
   public:
    Kept(const Index& index, int fd, const analysis::Options& options,
         std::unique_ptr<filter::Filter> f)
        : filter_(std::move(f)) {
        thread_ = std::thread([=, this, &index] { run(index, fd, options); });
    }
    // The packets of a capture, all of them there already.
    Kept(const CaptureRecords& capture, std::unique_ptr<filter::Filter> f) : filter_(std::move(f)) {
        thread_ = std::thread([this, &capture] { run(capture); });
    }
    ~Kept() { cancel(); }
    void cancel() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t done() const { return done_.load(std::memory_order_acquire); }
    uint64_t count() const { return count_.load(); }
    bool keeps(uint64_t n) const {
        if (n == 0 || n > done()) return false;
        const uint64_t bit = n - 1;
        std::lock_guard<std::mutex> lock(mutex_);
        return (chunks_[bit / kBits][(bit % kBits) / 64] >> (bit % 64) & 1) != 0;
    }
    // The next or previous record kept from n (not n itself), or 0; a word of 64 records none of
    // which is kept is passed over at once.
    uint64_t step(uint64_t n, bool forward) const {
        const uint64_t last = done();
        if (forward ? n >= last : n <= 1) return 0;
        uint64_t bit = forward ? n : std::min(n, last + 1) - 2;  // record k is bit k - 1
        std::lock_guard<std::mutex> lock(mutex_);
        while (bit < last) {
            const uint64_t word = chunks_[bit / kBits][(bit % kBits) / 64];
            const unsigned at = bit % 64;
            const uint64_t rest = forward ? word >> at : word << (63 - at);
            if (rest != 0) {
                const uint64_t k = forward ? bit + static_cast<unsigned>(__builtin_ctzll(rest))
                                           : bit - static_cast<unsigned>(__builtin_clzll(rest));
                return k < last ? k + 1 : 0;
            }
            if (forward) {
                bit += 64 - at;
            } else {
                if (bit < at + 1) return 0;
                bit -= at + 1;
            }
        }
        return 0;
    }

   private:
    static constexpr uint64_t kBits = uint64_t{1} << 22;  // records a chunk holds

    void run(const Index& index, int fd, const analysis::Options& options) {
        std::vector<unsigned char> frame(trace::kMaxFrame);
        FileSource source(fd, index.first_offset(), stop_, true, &index.settled());
        trace::Reader<FileSource> reader(source, frame.data());
        uint64_t n = 0;
        uint64_t* chunk = nullptr;
        const auto keep = [&](const filter::Record& r) {
            if (n % kBits == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                chunks_.push_back(std::make_unique<uint64_t[]>(kBits / 64));
                chunk = chunks_.back().get();
            }
            if (filter_->matches(r)) {
                chunk[(n % kBits) / 64] |= uint64_t{1} << (n % 64);
                ++count_;
            }
            done_.store(++n, std::memory_order_release);
            return !stop_.load(std::memory_order_relaxed);
        };
        trace::Record r;
        // A filter of decoded fields alone, with the sides known, needs no analysis.
        if (!filter_->needs_analysis() && options.dte_received) {
            analysis::Input in;
            analysis::RecordResult result;
            while (!stop_.load() && reader.next(r)) {
                decoded(r.header, Octets{r.octets, r.size}, n + 1, *options.dte_received, in,
                        result);
                if (!keep(filter::Record(in, r.header.length, result))) break;
            }
            return;
        }
        if (!filter_->reads("seconds")) {
            Index::Annotator annotator(index);
            analysis::Input in;
            analysis::RecordResult result;
            while (!stop_.load() && reader.next(r)) {
                while (index.analysed() <= n) {
                    if (stop_.load()) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // The sides are known once the index has analysed a record.
                decoded(r.header, Octets{r.octets, r.size}, n + 1, index.dte_received(), in,
                        result);
                annotator.fill(n + 1, result);
                if (!keep(filter::Record(in, r.header.length, result))) break;
            }
            return;
        }
        Feed feed(options, keep);
        source.on_idle = [&] { feed.finish(); };
        while (!stop_.load() && reader.next(r)) {
            if (!feed.record(r.header, Octets{r.octets, r.size})) break;
        }
    }

    void run(const CaptureRecords& capture) {
        analysis::Input in;
        analysis::RecordResult result;
        uint64_t connection = 0;
        for (uint64_t n = 1; !stop_.load() && capture.record(n, in, result, connection); ++n) {
            filter::Record r(in, in.frame.size, result);
            r.without_link(connection);
            if (!keep(r)) break;
        }
    }

    // Record done() + 1 is kept or not; false to stop.
    bool keep(const filter::Record& r) {
        const uint64_t n = done();
        if (n % kBits == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back(std::make_unique<uint64_t[]>(kBits / 64));
        }
        if (filter_->matches(r)) {
            chunks_.back()[(n % kBits) / 64] |= uint64_t{1} << (n % 64);
            ++count_;
        }
        done_.store(n + 1, std::memory_order_release);
        return !stop_.load(std::memory_order_relaxed);
    }

    std::unique_ptr<filter::Filter> filter_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<uint64_t[]>> chunks_;
    std::atomic<uint64_t> done_{0}, count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- The calls ----

struct CallRow {
    uint64_t number = 0;
    uint64_t connection = 0;  // an XOT capture's, whose calls are numbered per connection
    unsigned lcn = 0;
    std::string called, calling, start, ending, cause;
    double duration = 0;
    uint64_t first = 0;  // its first record
};

std::vector<CallRow> call_rows(const analysis::Report& report, const Records& records);
std::string cause_words(const Field<unsigned>& cause);

// A call of a trace as the calls view keeps it, in 32 octets: its row is made when it is shown,
// from its first record read back (its start's time, and the addresses of the set-up packet
// there), so the view's memory is a few octets a call, however long the trace.
struct CallEntry {
    uint64_t id = 0;
    uint64_t first = 0;  // the record of its start, or of its first packet
    double duration = 0;
    uint16_t lcn = 0;
    uint16_t cause = 0;  // kCause | the clearing cause; 0: none
    analysis::Ending end = analysis::Ending::kOpen;
    bool started = false;             // record first is its set-up packet
    uint8_t called = 0, calling = 0;  // the addresses' lengths in digits, for the columns
    static constexpr uint16_t kCause = 0x100;
};
static_assert(sizeof(CallEntry) <= 32);

// The called and calling digits of a set-up packet, as the reports give them; empty when absent.
std::pair<std::string, std::string> address_digits(Octets setup) {
    analysis::Call c;
    c.setup = analysis::PacketCopy{setup.data, static_cast<uint32_t>(setup.size)};
    const x25::Addresses a = report::setup_addresses(c);
    if (!a.present) return {};
    const auto digits = [](const x25::Address& x) {
        return x.length.present ? x.digits.text() : std::string();
    };
    return {digits(a.called), digits(a.calling)};
}

uint8_t width_of(const std::string& digits) {
    return static_cast<uint8_t>(std::min<size_t>(digits.size(), 255));
}

CallEntry entry_of(const analysis::Call& c, uint8_t called, uint8_t calling) {
    CallEntry e;
    e.id = c.id;
    e.first = (c.start ? *c.start : c.first_seen).record;
    e.duration = c.duration_s;
    e.lcn = static_cast<uint16_t>(c.lcn);
    if (c.clear && c.clear->cause.cause.present)
        e.cause = static_cast<uint16_t>(CallEntry::kCause | (c.clear->cause.cause.value & 0xFF));
    e.end = c.end;
    e.started = c.start.has_value();
    e.called = called;
    e.calling = calling;
    return e;
}

// The calls of the trace up to its present end, by the analysis's packet level, in the order of
// their first records. With the sides known (from the trace read ahead, or from the index), the
// calls that have ended leave the analysis as they go (Options::let_go) and only the set-up
// packets' address lengths of the calls still open are kept beside them.
// stop ends the pass early (the calls found are then of no use); read counts the records read.
std::deque<CallEntry> find_calls(const Index& index, int fd, analysis::Options options,
                                 const std::atomic<bool>& stop, std::atomic<uint64_t>& read) {
    options.packet_level = true;
    options.timeline = false;
    if (!options.dte_received && index.analysed() > 0) options.dte_received = index.dte_received();
    const bool bounded = options.dte_received.has_value();
    options.keep_calls = !bounded;
    std::deque<CallEntry> entries;  // grows a block at a time: never two copies at once
    struct Setup {
        uint64_t record;
        uint8_t called, calling;
    };
    std::unordered_map<uint64_t, std::vector<Setup>> setups;  // by call
    const auto add = [&](const analysis::Call& c) {
        uint8_t called = 0, calling = 0;
        if (!c.setup.empty()) {
            const auto [to, from] = address_digits(c.setup.view());
            called = width_of(to);
            calling = width_of(from);
        } else if (const auto at = setups.find(c.id); at != setups.end()) {
            for (const Setup& s : at->second) {
                if (c.start && s.record == c.start->record) {
                    called = s.called;
                    calling = s.calling;
                }
            }
            setups.erase(at);
        }
        entries.push_back(entry_of(c, called, calling));
    };
    if (bounded) options.let_go = add;
    std::vector<unsigned char> frame(trace::kMaxFrame);
    FileSource source(fd, index.first_offset(), stop, false);
    trace::Reader<FileSource> reader(source, frame.data());
    analysis::Analysis analysis(options);
    trace::Record r;
    for (uint64_t n = 1; reader.next(r); ++n) {
        if (n % 4096 == 0) read.store(n, std::memory_order_relaxed);
        const analysis::RecordResult& got =
            analysis.add(filter::input_of(r.header, Octets{r.octets, r.size}));
        if (!bounded || got.header == nullptr || got.call == 0 ||
            (got.header->packet != x25::Packet::kCall))
            continue;
        // A set-up packet: its call's, unless it lost a collision.
        const auto [to, from] = address_digits(got.packet);
        setups[got.call].push_back(Setup{got.at.record, width_of(to), width_of(from)});
    }
    if (stop.load()) return {};
    const analysis::Report report = analysis.finish(reader.stop() != trace::Stop::end_of_file);
    for (const analysis::Call& c : report.calls)
        add(c);
    // In place: no two calls have the same first record.
    std::sort(entries.begin(), entries.end(),
              [](const CallEntry& a, const CallEntry& b) { return a.first < b.first; });
    return entries;
}

// The calls of a trace, found by a thread of their own while the screen shows how far it has
// gone; cancel() stops it.
class CallFinder {
   public:
    CallFinder(const Index& index, int fd, const analysis::Options& options)
        : records_(index.records()) {
        thread_ = std::thread([=, this, &index] {
            calls_ = find_calls(index, fd, options, stop_, read_);
            done_ = true;
        });
    }
    ~CallFinder() { cancel(); }
    CallFinder(const CallFinder&) = delete;
    CallFinder& operator=(const CallFinder&) = delete;
    void cancel() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_.load(); }
    uint64_t read() const { return read_.load(std::memory_order_relaxed); }
    uint64_t records() const { return records_; }  // the trace's when the pass began
    // The calls, once done.
    std::deque<CallEntry> take() {
        thread_.join();
        return std::move(calls_);
    }

   private:
    const uint64_t records_;
    std::atomic<bool> stop_{false}, done_{false};
    std::atomic<uint64_t> read_{0};
    std::deque<CallEntry> calls_;
    std::thread thread_;
};

// The row of a trace's call, its start and addresses from its first record.
CallRow row_of(const CallEntry& e, const Records& records) {
    CallRow row;
    row.number = e.id;
    row.lcn = e.lcn;
    row.first = e.first;
    row.duration = e.duration;
    row.ending = report::ending_name(e.end);
    if (e.cause != 0) row.cause = cause_words(Field<unsigned>{true, e.cause & 0xFFu});
    Shown s;
    if (!records.read(e.first, s)) return row;
    row.start = s.result.at.time().c_str();
    if (e.started) std::tie(row.called, row.calling) = address_digits(s.result.packet);
    return row;
}

// The calls of the model, each with the number of its first record in the browser.
std::vector<CallRow> call_rows(const analysis::Report& report, const Records& records) {
    std::vector<CallRow> rows;
    for (const analysis::Call& c : report.calls) {
        if (c.collided) continue;
        CallRow row;
        row.number = c.id;
        row.connection = c.connection;
        row.lcn = c.lcn;
        const analysis::When& start = c.start ? *c.start : c.first_seen;
        row.start = start.time().c_str();
        row.first = records.position_of(start.record);
        row.duration = c.duration_s;
        row.ending = report::ending_name(c.end);
        if (c.clear) row.cause = cause_words(c.clear->cause.cause);
        const report::CallFacts facts = report::call_facts(c);
        if (facts.called) row.called = facts.called->digits;
        if (facts.calling) row.calling = facts.calling->digits;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The cause by the reports' name for it, its code when no table names it; empty for none.
std::string cause_words(const Field<unsigned>& cause) {
    if (!cause.present) return "";
    const unsigned code = cause.value;
    std::string name = report::cause_name(report::CauseKind::kClearing, code);
    if (name.empty()) {
        char t[8];
        std::snprintf(t, sizeof t, "0x%02X", code);
        name = t;
    }
    return name;
}

// ---- The screen ----

std::string hex_line(const std::vector<unsigned char>& o, size_t at) {
    char line[100];
    int n = std::snprintf(line, sizeof line, "  %04zx ", at);
    for (size_t i = 0; i < 16; ++i) {
        if (at + i < o.size()) {
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x", o[at + i]);
        } else {
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "   ");
        }
    }
    std::string s(line, static_cast<size_t>(n));
    s += "  ";
    for (size_t i = at; i < at + 16 && i < o.size(); ++i)
        s += o[i] >= 0x20 && o[i] < 0x7F ? static_cast<char>(o[i]) : '.';
    return s;
}

std::string hex_of(Octets o, size_t max = 32) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < o.size && i < max; ++i) {
        std::snprintf(two, sizeof two, "%02x", o.data[i]);
        s += two;
    }
    if (o.size > max) s += "...";
    return s;
}

std::string number(unsigned v) {
    return std::to_string(v);
}

// A capture's packet: its record, side and connection, in place of the LAPB frame.
void capture_head(const Shown& s, std::vector<std::string>& out) {
    const analysis::RecordResult& r = s.result;
    out.push_back("Record " + std::to_string(r.at.record) + "  " + r.at.time().c_str() + "  " +
                  (r.side == Side::kDte ? "initiator" : "responder") + "  " +
                  std::to_string(s.octets.size()) + " octets");
    out.push_back("Connection " + std::to_string(s.connection) + "  " + s.endpoints);
    if (!s.problem.empty()) out.push_back("Fault  " + s.problem);
}

// The detail of a record as a tree: the record, LAPB, X.25, the analysis, then the octets.
std::vector<std::string> detail_lines(const Shown& s) {
    const analysis::RecordResult& r = s.result;
    const lapb::Lapb& f = r.frame;
    std::vector<std::string> out;
    const bool capture = s.connection != 0;
    if (capture) capture_head(s, out);
    if (!capture)
        out.push_back("Record " + std::to_string(r.at.record) + "  " + r.at.time().c_str() + "  " +
                      side_label(r.side) + std::string(" ") + (s.input.received ? "Rcv" : "Snd") +
                      "  " + std::to_string(s.header.length) + " octets, modulo " +
                      number(r.modulo) + (s.octets.size() < s.header.length ? ", cut short" : ""));
    std::string l = "LAPB " + std::string(lapb::frame_name(f.frame));
    char t[64];
    if (capture) {
        // No link level.
    } else if (f.address.present) {
        std::snprintf(t, sizeof t, "  address 0x%02X", f.address.value);
        l += t;
        if (r.command.present) l += r.command.value ? " command" : " response";
    }
    if (!capture && f.control.present) {
        std::snprintf(t, sizeof t, "  control 0x%02X", f.control.value);
        l += t;
    }
    if (f.ns.present) l += "  N(S) " + number(f.ns.value);
    if (f.nr.present) l += "  N(R) " + number(f.nr.value);
    if (f.pf.present)
        l += std::string("  ") + (r.command.present && !r.command.value ? "F " : "P ") +
             (f.pf.value ? "1" : "0");
    if (!capture) out.push_back(l);
    if (f.frame == lapb::Frame::kFRMR) {
        l = "  rejected";
        if (f.frmr.rejected_control.present) {
            std::snprintf(t, sizeof t, " control 0x%02X", f.frmr.rejected_control.value);
            l += t;
        }
        if (f.frmr.vs.present) l += "  V(S) " + number(f.frmr.vs.value);
        if (f.frmr.vr.present) l += "  V(R) " + number(f.frmr.vr.value);
        if (f.frmr.w.present) {
            l += std::string("  W ") + (f.frmr.w.value ? "1" : "0") + " X " +
                 (f.frmr.x.value ? "1" : "0") + " Y " + (f.frmr.y.value ? "1" : "0") + " Z " +
                 (f.frmr.z.value ? "1" : "0");
        }
        out.push_back(l);
    }
    if (capture ? !s.octets.empty() : f.carries_packet()) {
        const Octets p = r.packet;
        if (r.call != 0) out.push_back("Call " + std::to_string(r.call));
        const x25::X25 h = x25::decode_x25(p);
        const x25::Detail d = x25::decode_detail(p, h);
        const vocab::PacketName& name = vocab::packet(h.packet);
        l = "X.25 " + std::string(name.from(r.side));
        if (h.lcn.present) l += "  LCN " + number(h.lcn.value);
        l += h.gfi.known_format() ? "  modulo " + number(h.gfi.modulo) : "  unknown format";
        if (h.pr.present) l += "  P(R) " + number(h.pr.value);
        if (h.ps.present) l += "  P(S) " + number(h.ps.value);
        if (h.m.present && h.m.value) l += "  M";
        if (h.gfi.d) l += "  D";
        if (h.kind == x25::Kind::kData && h.gfi.q) l += "  Q";
        out.push_back(l);
        if (d.addresses.present) {
            const bool reg = h.packet == x25::Packet::kRegist || h.packet == x25::Packet::kRegistC;
            if (d.addresses.called.length.present)
                out.push_back(std::string(reg ? "  DCE address " : "  called ") +
                              d.addresses.called.digits.text());
            if (d.addresses.calling.length.present)
                out.push_back(std::string(reg ? "  DTE address " : "  calling ") +
                              d.addresses.calling.digits.text());
        }
        x25::FacilityWalk walk(p, d.facilities);
        x25::Facility fac;
        while (walk.next(fac)) {
            if (fac.is_marker()) continue;
            std::snprintf(t, sizeof t, "0x%02X", fac.code);
            out.push_back("  facility " + std::string(fac.name != nullptr ? fac.name : t) + ": " +
                          x25::facility_value(p, fac));
        }
        if (d.cause.code.present) {
            std::snprintf(t, sizeof t, "  cause 0x%02X", d.cause.code.value);
            out.push_back(t + std::string(d.cause.name != nullptr ? " " : "") +
                          (d.cause.name != nullptr ? d.cause.name : ""));
        }
        if (d.diagnostic.present) {
            std::snprintf(t, sizeof t, "  diagnostic 0x%02X", d.diagnostic.value);
            const char* diagnostic = x25::diagnostic_name(d.diagnostic.value);
            out.push_back(t + std::string(diagnostic != nullptr ? " " : "") +
                          (diagnostic != nullptr ? diagnostic : ""));
        }
        if (d.user_data.present()) {
            l = "  user data " + std::to_string(d.user_data.length) + " octets " +
                hex_of(d.user_data.in(p));
            if (d.protocol.name != nullptr) l += "  (" + std::string(d.protocol.name) + ")";
            out.push_back(l);
        }
        if (h.kind == x25::Kind::kData)
            out.push_back("  data " + std::to_string(p.from(h.data_offset).size) + " octets");
    }
    if (s.analysed) {
        const analysis::RecordFlags& g = r.flags;
        const struct {
            bool on;
            const char* name;
        } flags[] = {{g.is_new, "new"},
                     {g.poll, "poll"},
                     {g.final, "final"},
                     {r.packet_counted, "packet counted"}};
        // A capture's packets have no link level, so none of these flags.
        l = "Analysis";
        bool any = false;
        for (const auto& fl : flags) {
            if (!fl.on) continue;
            l += std::string(any ? ", " : "  ") + fl.name;
            any = true;
        }
        if (!any) l += "  nothing to note";
        if (!capture) out.push_back(l);
        // The events of lnkstat's lists at this record, by the vocabulary's words.
        std::string events;
        for (size_t k = 0; k < vocab::kLinkEvents; ++k) {
            if ((r.link_events >> k & 1u) == 0) continue;
            events += std::string(events.empty() ? "" : ", ") +
                      vocab::link_event(static_cast<analysis::LinkEventKind>(k)).words;
        }
        for (size_t k = 0; k < vocab::kPacketEvents; ++k) {
            if ((r.packet_events >> k & 1u) == 0) continue;
            events += std::string(events.empty() ? "" : ", ") +
                      vocab::packet_event(static_cast<analysis::PacketEventKind>(k)).words;
        }
        if (!events.empty()) out.push_back("Events  " + events);
    } else {
        out.push_back("Analysis  not yet reached");
    }
    out.push_back("Octets");
    for (size_t at = 0; at < s.octets.size(); at += 16)
        out.push_back(hex_line(s.octets, at));
    return out;
}

const char* const kHelpLines[] = {
    "Keys",
    "  Up Down j k    one record",
    "  PgUp PgDn      one page",
    "  g G            first and last record",
    "  :N             go to record N",
    "  /EXPR          keep the records that match (empty: all); Esc stops",
    "  n N            next and previous record with an event or a flag",
    "  Enter          open or close the detail of the record",
    "  c              the calls; Enter on a call shows its records",
    "  F              follow the end of the trace as it grows",
    "  ?              this help",
    "  q              quit",
    "",
    "Filters are described in lnkfilter(7).  Any key closes this help.",
};

// The list's whole line with a name of 20 letters (RESTART CONFIRMATION) and two flags.
constexpr int kWholeLine = 84;

class Browser {
   public:
    // copying, when given, is true while a pipe is still being copied into fd.
    Browser(const BrowserSettings& s, int fd, const std::atomic<bool>* copying)
        : s_(s),
          fd_(fd),
          copying_(copying),
          trace_(std::make_unique<Index>(fd, s.analysis)),
          index_(*trace_),
          follow_(s.follow),
          cursor_(s.record) {}
    // A capture, read whole: nothing follows.
    Browser(const BrowserSettings& s, const CaptureRecords& capture)
        : s_(s),
          fd_(-1),
          capture_(&capture),
          index_(capture),
          follow_(false),
          cursor_(capture.position_of(s.record)) {
        if (s.follow) message_ = "a capture is read whole: F follows traces only";
    }

    int run() {
        if (!s_.expression.empty()) start_filter(s_.expression);
        while (!interrupted) {
            take_calls();
            settle();
            draw();
            const int key = term::key();
            if (key == term::kNone || key == term::kResize) continue;
            if (!key_pressed(key)) break;
        }
        return toolkit::kExitOk;
    }

   private:
    enum class Mode { kList, kHelp, kCalls };

    uint64_t last() const { return kept_ ? last_kept() : index_.records(); }
    uint64_t last_kept() const { return kept_->step(kept_->done() + 1, false); }
    bool shown(uint64_t n) const {
        return n >= 1 && n <= index_.records() && (!kept_ || kept_->keeps(n));
    }
    uint64_t step(uint64_t n, bool forward) const {
        if (kept_) return kept_->step(n, forward);
        if (forward) return n < index_.records() ? n + 1 : 0;
        return n > 1 ? n - 1 : 0;
    }
    int list_rows() const {
        const int rows = term::lines() - 2;
        return detail_ ? std::max(3, rows / 3) : rows;
    }

    // Every record the trace holds now is counted.
    bool all_counted() const {
        return index_.reached_end() && (copying_ == nullptr || !copying_->load());
    }

    // Keeps the cursor on a record shown, and the list around it. Until every record is
    // counted, a record asked for past those counted so far is waited for, and the list is not
    // pulled down to fill the screen: what the screen shows must not hang on how far the
    // walk through the file had gone when it was first drawn.
    void settle() {
        if (trace_) trace_->follow(follow_);
        if (waiting_ && trace_->ready()) {
            kept_ = std::make_unique<Kept>(*trace_, fd_, s_.analysis, std::move(waiting_));
            message_.clear();
        }
        if (follow_ && last() != 0) cursor_ = last();
        const bool whole = all_counted();
        const bool waiting = !whole && !kept_ && cursor_ > index_.records();
        if (!shown(cursor_) && !waiting) {
            uint64_t n = kept_ ? kept_->step(cursor_ == 0 ? 0 : cursor_ - 1, true) : 0;
            if (n == 0)
                n = kept_ ? last_kept()
                          : std::min<uint64_t>(std::max<uint64_t>(cursor_, 1), index_.records());
            if (n != 0) cursor_ = n;
        }
        if (top_ == 0 || top_ > cursor_ || !shown(top_)) top_ = cursor_;
        // The cursor within the rows: count back from it.
        uint64_t n = cursor_;
        int rows = 1;
        while (n != top_ && rows < list_rows()) {
            const uint64_t p = step(n, false);
            if (p == 0) break;
            n = p;
            ++rows;
        }
        if (n != top_) top_ = n;
        // A list that ends above the last row is pulled down to fill the screen.
        if (!whole) return;
        int below = 1;
        for (uint64_t k = step(top_, true); k != 0 && below < list_rows(); k = step(k, true))
            ++below;
        for (; below < list_rows(); ++below) {
            const uint64_t p = step(top_, false);
            if (p == 0) break;
            top_ = p;
        }
    }

    void draw() {
        term::erase();
        if (mode_ == Mode::kHelp) {
            draw_help();
        } else if (mode_ == Mode::kCalls) {
            draw_calls();
        } else {
            draw_list();
        }
        draw_status();
        term::refresh();
    }

    void draw_list() {
        // Narrower than the whole line with a long name: the direction goes, and the day's
        // column while no record is past midnight.
        Layout layout;
        if (capture_ == nullptr && term::cols() < kWholeLine) {
            layout.dir = false;
            layout.day = trace_->last_day() > 0;
        }
        term::put(0, 0,
                  (capture_ != nullptr ? std::string(kCaptureHeader) : list_header(layout)) +
                      std::string(term::cols(), ' '),
                  term::cols(), term::kReverse);
        uint64_t n = top_;
        Shown s;
        for (int row = 1; row <= list_rows() && n != 0; ++row) {
            if (!shown(n) || !index_.read(n, s)) break;
            std::string line;
            filter::Record rec(s.input, s.header.length, s.result);
            if (capture_ != nullptr) {
                rec.without_link(s.connection);
                append_capture_line(line, rec, s.day, problem_words(s.result));
            } else {
                append_list_line(line, rec, s.day, layout);
            }
            if (!s.analysed)
                line +=
                    std::string(std::max<int>(0, 79 - static_cast<int>(line.size())), ' ') + "?";
            unsigned attr = n == cursor_ ? term::kReverse : term::kPlain;
            if (s.analysed && has_event(s.result)) attr |= term::kEvent;
            term::put(row, 0, line + std::string(term::cols(), ' '), term::cols(), attr);
            n = step(n, true);
        }
        if (detail_ && shown(cursor_) && index_.read(cursor_, s)) {
            const int from = list_rows() + 1;
            term::put(from, 0, " Detail" + std::string(term::cols(), ' '), term::cols(),
                      term::kReverse);
            const std::vector<std::string> lines = detail_lines(s);
            for (int i = 0; from + 1 + i < term::lines() - 1 && i < static_cast<int>(lines.size());
                 ++i)
                term::put(from + 1 + i, 0, lines[static_cast<size_t>(i)], term::cols());
        }
    }

    void draw_help() {
        for (int i = 0; i < static_cast<int>(sizeof kHelpLines / sizeof kHelpLines[0]) &&
                        i < term::lines() - 1;
             ++i)
            term::put(i, 0, kHelpLines[i], term::cols());
    }

    // The addresses' and the ending's columns as wide as their longest, so that 80 columns hold
    // the cause.
    void fit_calls() {
        called_w_ = 6;
        calling_w_ = 7;
        ending_w_ = 6;
        for (const CallRow& c : capture_calls_) {
            called_w_ = std::max(called_w_, static_cast<int>(c.called.size()));
            calling_w_ = std::max(calling_w_, static_cast<int>(c.calling.size()));
            ending_w_ = std::max(ending_w_, static_cast<int>(c.ending.size()));
        }
        for (const CallEntry& c : calls_) {
            called_w_ = std::max<int>(called_w_, c.called);
            calling_w_ = std::max<int>(calling_w_, c.calling);
            ending_w_ =
                std::max(ending_w_, static_cast<int>(std::strlen(report::ending_name(c.end))));
        }
        rows_.clear();
    }

    size_t call_count() const {
        return capture_ != nullptr ? capture_calls_.size() : calls_.size();
    }
    // Call i's row: a capture's as made, a trace's made when first shown and kept while it is
    // near the screen.
    const CallRow& call_row(size_t i) {
        if (capture_ != nullptr) return capture_calls_[i];
        if (rows_.size() > 1024) rows_.clear();
        auto at = rows_.find(i);
        if (at == rows_.end()) at = rows_.emplace(i, row_of(calls_[i], index_)).first;
        return at->second;
    }

    std::string call_line(const char* number, const char* connection, const char* lcn,
                          const std::string& called, const std::string& calling,
                          const std::string& start, const char* duration, const std::string& ending,
                          const std::string& cause) const {
        char line[256];
        std::snprintf(line, sizeof line, "%5s %s%4s %-*s %-*s %-10s %9s %-*s %s", number,
                      connection, lcn, called_w_, called.c_str(), calling_w_, calling.c_str(),
                      start.c_str(), duration, ending_w_, ending.c_str(), cause.c_str());
        return line;
    }

    void draw_calls() {
        const std::string head =
            call_line("Call", capture_ != nullptr ? "Conn " : "", "LCN", "Called", "Calling",
                      "Start", "Duration", "Ending", "Cause");
        term::put(0, 0, head + std::string(term::cols(), ' '), term::cols(), term::kReverse);
        const size_t count = call_count();
        if (call_ >= count) call_ = count == 0 ? 0 : count - 1;
        const int rows = term::lines() - 2;
        if (call_top_ > call_) call_top_ = call_;
        if (call_ >= call_top_ + static_cast<size_t>(rows))
            call_top_ = call_ - static_cast<size_t>(rows) + 1;
        for (int row = 0; row < rows && call_top_ + static_cast<size_t>(row) < count; ++row) {
            const CallRow& c = call_row(call_top_ + static_cast<size_t>(row));
            char conn[32] = "", duration[32];
            if (capture_ != nullptr)
                std::snprintf(conn, sizeof conn, "%4llu ",
                              static_cast<unsigned long long>(c.connection));
            std::snprintf(duration, sizeof duration, "%8.1fs", c.duration);
            const std::string line =
                call_line(std::to_string(c.number).c_str(), conn, std::to_string(c.lcn).c_str(),
                          c.called, c.calling, c.start, duration, c.ending, c.cause);
            const bool chosen = call_top_ + static_cast<size_t>(row) == call_;
            term::put(row + 1, 0, line + std::string(term::cols(), ' '), term::cols(),
                      chosen ? term::kReverse : term::kPlain);
        }
        if (count == 0 && !finder_) term::put(1, 0, "No calls in the trace.", term::cols());
    }

    void draw_status() {
        std::string st;
        if (!prompt_.empty() || prompting_) {
            st = std::string(1, prompt_kind_) + prompt_;
            if (!error_.empty()) {
                term::put(term::lines() - 2, 0,
                          std::string(1 + error_at_, ' ') + "^ " + error_ +
                              std::string(term::cols(), ' '),
                          term::cols());
            }
            term::put(term::lines() - 1, 0, st, term::cols());
            term::cursor(true, term::lines() - 1,
                         static_cast<int>(
                             std::min<size_t>(st.size(), static_cast<size_t>(term::cols() - 1))));
            return;
        }
        // What changes first, so that 80 columns show it; the file and the filter after it.
        if (mode_ == Mode::kCalls && finder_) {
            st = " finding the calls " +
                 std::to_string(
                     index_.records() == 0
                         ? 0
                         : std::min<uint64_t>(100, finder_->read() * 100 / index_.records())) +
                 "%, Esc stops";
        } else if (mode_ == Mode::kCalls) {
            st = " calls " + std::to_string(call_count());
        } else {
            st = std::string(capture_ != nullptr ? " packet " : " record ") +
                 std::to_string(shown(cursor_) ? cursor_ : 0) + " of " +
                 std::to_string(index_.records());
        }
        if (kept_) {
            st += "  kept " + std::to_string(kept_->count());
            if (kept_->done() < index_.records()) {
                st += " (" +
                      std::to_string(
                          index_.records() == 0 ? 100 : kept_->done() * 100 / index_.records()) +
                      "%, Esc stops)";
            }
        }
        if (follow_) st += "  following";
        if (index_.analysed() < index_.records())
            st += "  analysing " + std::to_string(index_.analysed() * 100 / index_.records()) + "%";
        if (!message_.empty()) st += "  " + message_;
        st += "  " + s_.trace;
        if (kept_) st += "  /" + expression_;
        term::put(term::lines() - 1, 0, st + std::string(term::cols(), ' '), term::cols(),
                  term::kReverse);
    }

    void start_filter(const std::string& expression) {
        kept_.reset();
        waiting_.reset();
        expression_.clear();
        error_.clear();
        filter::Error e;
        std::unique_ptr<filter::Filter> f = filter::Filter::compile(expression, e);
        if (!f) {
            error_ = e.reason;
            error_at_ = e.position;
            prompt_ = expression;
            prompt_kind_ = '/';
            prompting_ = true;
            return;
        }
        if (f->keeps_all()) return;
        expression_ = expression;
        if (capture_ != nullptr) {
            kept_ = std::make_unique<Kept>(*capture_, std::move(f));
            return;
        }
        if (!trace_->ready()) {
            message_ = "no title yet: the filter waits for the trace";
            waiting_ = std::move(f);
            return;
        }
        kept_ = std::make_unique<Kept>(*trace_, fd_, s_.analysis, std::move(f));
    }

    // False to quit.
    bool key_pressed(int key) {
        message_.clear();
        if (prompting_) return prompt_key(key);
        if (mode_ == Mode::kHelp) {
            mode_ = Mode::kList;
            return true;
        }
        if (mode_ == Mode::kCalls) return calls_key(key);
        const int page = std::max(1, list_rows() - 1);
        switch (key) {
            case 'q':
            case 3:  // Ctrl-C, in case it comes as a key
                return false;
            case term::kDown:
            case 'j':
                follow_ = false;
                move_by(1);
                break;
            case term::kUp:
            case 'k':
                follow_ = false;
                move_by(-1);
                break;
            case term::kPageDown:
            case ' ':
                follow_ = false;
                move_by(page);
                break;
            case term::kPageUp:
                follow_ = false;
                move_by(-page);
                break;
            case 'g':
            case term::kHome:
                follow_ = false;
                cursor_ = kept_ ? kept_->step(0, true) : 1;
                top_ = cursor_;
                break;
            case 'G':
            case term::kEnd:
                cursor_ = last();
                break;
            case 'n':
            case 'N': {
                follow_ = false;
                const uint64_t to =
                    index_.next_event(cursor_, key == 'n',
                                      kept_ ? std::function<bool(uint64_t)>(
                                                  [this](uint64_t r) { return kept_->keeps(r); })
                                            : std::function<bool(uint64_t)>());
                if (to != 0) {
                    cursor_ = to;
                } else {
                    message_ =
                        key == 'n' ? "no event after this record" : "no event before this record";
                }
                break;
            }
            case term::kEnter:
                detail_ = !detail_;
                break;
            case ':':
            case '/':
                prompting_ = true;
                prompt_kind_ = static_cast<char>(key);
                prompt_.clear();
                error_.clear();
                break;
            case term::kEscape:  // stops the filter's pass
                if ((kept_ && kept_->done() < index_.records()) || waiting_) {
                    kept_.reset();
                    waiting_.reset();
                    expression_.clear();
                    message_ = "filter stopped";
                }
                break;
            case 'c':
                if (capture_ != nullptr) {
                    capture_calls_ = call_rows(capture_->report(), index_);
                    fit_calls();
                } else if (!trace_->ready()) {
                    message_ = "no title yet: no calls to show";
                    break;
                } else if (!calls_found_ || calls_records_ != index_.records() || !all_counted()) {
                    // The trace has grown since the calls were found, or they never were.
                    calls_ = {};  // let go before the next are found
                    calls_found_ = false;
                    finder_ = std::make_unique<CallFinder>(*trace_, fd_, s_.analysis);
                    fit_calls();
                }
                mode_ = Mode::kCalls;
                break;
            case 'F':
                if (capture_ != nullptr) {
                    message_ = "a capture is read whole: F follows traces only";
                    break;
                }
                follow_ = !follow_;
                break;
            case '?':
                mode_ = Mode::kHelp;
                break;
            default:
                break;
        }
        return true;
    }

    void move_by(int rows) {
        for (int i = 0; i < std::abs(rows); ++i) {
            const uint64_t n = step(cursor_, rows > 0);
            if (n == 0) break;
            cursor_ = n;
        }
    }

    bool calls_key(int key) {
        switch (key) {
            case 'q':
            case 3:
                return false;
            case term::kDown:
            case 'j':
                if (call_ + 1 < call_count()) ++call_;
                break;
            case term::kUp:
            case 'k':
                if (call_ > 0) --call_;
                break;
            case term::kEnter:
                if (call_ < call_count()) {
                    const CallRow c = call_row(call_);
                    mode_ = Mode::kList;
                    std::string records = "call == " + std::to_string(c.number);
                    if (capture_ != nullptr)
                        records =
                            "connection == " + std::to_string(c.connection) + " && " + records;
                    start_filter(records);
                    cursor_ = c.first;
                    top_ = 0;
                }
                break;
            case 'c':
            case term::kEscape:
                if (finder_) {
                    finder_.reset();
                    message_ = "calls stopped";
                }
                mode_ = Mode::kList;
                break;
            default:
                break;
        }
        return true;
    }

    // The calls found by the pass, once it is done.
    void take_calls() {
        if (!finder_ || !finder_->done()) return;
        calls_ = finder_->take();
        calls_records_ = finder_->records();
        calls_found_ = true;
        finder_.reset();
        fit_calls();
    }

    bool prompt_key(int key) {
        if (key == term::kEscape) {
            prompting_ = false;
            prompt_.clear();
            error_.clear();
            term::cursor(false);
            return true;
        }
        if (key == term::kBackspace) {
            if (!prompt_.empty()) prompt_.pop_back();
            return true;
        }
        if (key == term::kEnter) {
            prompting_ = false;
            term::cursor(false);
            const std::string text = prompt_;
            prompt_.clear();
            if (prompt_kind_ == ':') {
                uint64_t n = 0;
                if (!toolkit::parse_number(text, 1, UINT64_MAX - 1, n) ||
                    index_.position_of(n) == 0 || index_.position_of(n) > index_.records()) {
                    message_ = "no record " + text;
                } else {
                    follow_ = false;
                    cursor_ = index_.position_of(n);
                    if (kept_ && !kept_->keeps(cursor_))
                        message_ = "record " + text + " is not kept by the filter";
                }
            } else {
                start_filter(text);
                top_ = 0;
            }
            return true;
        }
        if (key >= 0x20 && key < 0x7F) prompt_ += static_cast<char>(key);
        return true;
    }

    const BrowserSettings& s_;
    int fd_;
    const std::atomic<bool>* copying_ = nullptr;
    std::unique_ptr<Index> trace_;             // a trace's, or
    const CaptureRecords* capture_ = nullptr;  // a capture's
    const Records& index_;
    bool follow_;
    uint64_t cursor_, top_ = 0;
    bool detail_ = false;
    Mode mode_ = Mode::kList;
    std::unique_ptr<Kept> kept_;
    std::unique_ptr<filter::Filter> waiting_;  // for the trace's title
    std::string expression_;
    bool prompting_ = false;
    char prompt_kind_ = ':';
    std::string prompt_, error_, message_;
    size_t error_at_ = 0;
    std::vector<CallRow> capture_calls_;
    std::deque<CallEntry> calls_;         // a trace's
    std::unique_ptr<CallFinder> finder_;  // while a trace's calls are being found
    bool calls_found_ = false;
    uint64_t calls_records_ = 0;  // the trace's records when they were
    std::unordered_map<size_t, CallRow> rows_;
    int called_w_ = 6, calling_w_ = 7, ending_w_ = 6;
    size_t call_ = 0, call_top_ = 0;

   public:
    bool colour_ = false;
};

// The terminal, given back however the browser ends: the destructor restores it on a return or
// an exception, and SIGINT, SIGTERM and SIGHUP end the loop in the same way.
class Screen {
   public:
    Screen() {
        ok_ = term::open(colour);
        if (!ok_) return;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &sa, nullptr);
    }
    ~Screen() {
        if (ok_) term::close();
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool ok() const { return ok_; }
    bool colour = false;

   private:
    bool ok_ = false;
};

}  // namespace

int browse(const BrowserSettings& s, const CaptureRecords& capture) {
    Screen screen;
    if (!screen.ok())
        return toolkit::fail("terminal", "cannot be set up (is TERM set?)", toolkit::kExitIo);
    Browser b(s, capture);
    b.colour_ = screen.colour;
    return b.run();
}

int browse(const BrowserSettings& s, toolkit::Input& in) {
    std::unique_ptr<Spool> spool;
    int fd = -1;
    // A pipe, and gzip data, are read through the input into the copy; a file is read in place.
    if (s.trace == "-" || in.compressed()) {
        spool = std::make_unique<Spool>(in);
        fd = spool->fd();
        if (fd < 0) return toolkit::fail("standard input", std::strerror(errno), toolkit::kExitIo);
    } else {
        fd = ::open(s.trace.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return toolkit::fail(s.trace, std::strerror(errno), toolkit::kExitIo);
    }
    int status = toolkit::kExitOk;
    {
        Screen screen;
        if (!screen.ok()) {
            if (!spool) ::close(fd);
            return toolkit::fail("terminal", "cannot be set up (is TERM set?)", toolkit::kExitIo);
        }
        Browser b(s, fd, spool ? &spool->copying() : nullptr);
        b.colour_ = screen.colour;
        status = b.run();
    }
    if (!spool) ::close(fd);
    return status;
}

}  // namespace view
