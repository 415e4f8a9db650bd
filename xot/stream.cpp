// The capture read through the capture layer, each frame taken apart, the segments of the XOT
// ports put in order per connection and direction, and each direction cut into packets.
#include "xot/stream.h"

#include <algorithm>
#include <map>
#include <memory>

#include "capture/reader.h"

namespace xot {

namespace {

// One direction of a connection, in order. Every octet is taken from the first segment that
// carried it: a segment that arrives later gives only the octets no earlier one gave, whether
// they are behind the stream's end, waiting ahead of a gap, or both.
class InOrder {
   public:
    // The octet with sequence number seq is the next one of the stream.
    void start(uint32_t seq) {
        started_ = true;
        next_ = seq;
    }
    bool started() const { return started_; }
    uint32_t next() const { return next_; }  // the sequence number of the next octet wanted

    enum class Took { kNew, kRetransmitted, kAhead, kOverflow };

    // Takes a segment; deliver(Octets) gets each run of octets that continues the stream.
    template <typename Deliver>
    Took add(uint32_t seq, Octets data, Deliver&& deliver) {
        if (!started_) start(seq);
        int64_t rel = static_cast<int32_t>(seq - next_);
        const Took took = rel < 0 ? Took::kRetransmitted : rel > 0 ? Took::kAhead : Took::kNew;
        if (rel < 0) {
            const uint64_t behind = static_cast<uint64_t>(-rel);
            if (behind >= data.size) return Took::kRetransmitted;
            data = data.from(behind);  // the part not seen before continues the stream
            rel = 0;
        }
        if (rel == 0 && pending_.empty()) {
            advance(data, deliver);  // the common case: nothing waits, nothing to compare
            return took;
        }
        keep_new(pos_ + static_cast<uint64_t>(rel), data);
        drain(deliver);
        return took == Took::kAhead && pending_bytes_ > kMaxPending ? Took::kOverflow : took;
    }

    // Octets missing before the first waiting segment; 0 when nothing waits.
    uint64_t gap() const { return pending_.empty() ? 0 : pending_.begin()->first - pos_; }
    uint64_t pending() const { return pending_bytes_; }

   private:
    template <typename Deliver>
    void advance(Octets data, Deliver& deliver) {
        if (data.size == 0) return;
        next_ += static_cast<uint32_t>(data.size);
        pos_ += data.size;
        deliver(data);
    }

    // Keeps the octets of data (from stream position at) that no waiting segment holds, each
    // run between the waiting ones as a piece of its own, so the waiting octets stay as they
    // came first.
    void keep_new(uint64_t at, Octets data) {
        const uint64_t end = at + data.size;
        uint64_t from = at;
        auto it = pending_.upper_bound(from);
        if (it != pending_.begin()) {
            const auto before = std::prev(it);
            from = std::max(from, before->first + before->second.size());
        }
        while (from < end) {
            it = pending_.lower_bound(from);
            const uint64_t to = it == pending_.end() ? end : std::min(end, it->first);
            if (to > from) {
                const Octets run = data.from(from - at).first(to - from);
                pending_.emplace_hint(it, from,
                                      std::vector<unsigned char>(run.data, run.data + run.size));
                pending_bytes_ += to - from;
            }
            if (it == pending_.end() || it->first >= end) break;
            from = it->first + it->second.size();
        }
    }

    // The waiting pieces the stream has reached, in order.
    template <typename Deliver>
    void drain(Deliver& deliver) {
        while (!pending_.empty() && pending_.begin()->first <= pos_) {
            auto it = pending_.begin();
            const std::vector<unsigned char> piece = std::move(it->second);
            const uint64_t behind = pos_ - it->first;
            pending_bytes_ -= piece.size();
            pending_.erase(it);
            if (behind < piece.size())
                advance(Octets{piece.data(), piece.size()}.from(behind), deliver);
        }
    }

    bool started_ = false;
    uint32_t next_ = 0;  // the sequence number of the next octet
    uint64_t pos_ = 0;   // octets delivered
    // Octets ahead of a gap by stream position, in pieces that never overlap.
    std::map<uint64_t, std::vector<unsigned char>> pending_;
    uint64_t pending_bytes_ = 0;
};

// One direction's packets out of its octets. Octets of a packet not yet whole wait in buf_.
class Framer {
   public:
    // Calls packet(Octets) for each whole packet; false, with the problem, at a bad header.
    template <typename OnPacket>
    bool feed(Octets run, OnPacket&& packet, Problem& problem) {
        buf_.insert(buf_.end(), run.data, run.data + run.size);
        const Octets b{buf_.data(), buf_.size()};
        size_t at = 0;
        bool good = true;
        while (b.has(at + kHeader - 1)) {
            const unsigned version = b.at(at) << 8 | b.at(at + 1);
            const unsigned length = b.at(at + 2) << 8 | b.at(at + 3);
            if (version != 0 || length < kMinPacket || length > kMaxPacket) {
                problem.kind = version != 0 ? ProblemKind::kBadVersion : ProblemKind::kBadLength;
                problem.value = version != 0 ? version : length;
                problem.dropped = b.size - at;
                good = false;
                break;
            }
            if (b.size - at - kHeader < length) break;
            packet(b.from(at + kHeader).first(length));
            at += kHeader + length;
        }
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(good ? at : b.size));
        return good;
    }
    size_t held() const { return buf_.size(); }
    // The octets a packet begun but not whole still needs: its header's length, or the rest of
    // the header itself; 0 when no packet is begun.
    size_t missing() const {
        if (buf_.empty()) return 0;
        if (buf_.size() < kHeader) return kHeader - buf_.size();
        const size_t length = static_cast<size_t>(buf_[2] << 8 | buf_[3]);
        return kHeader + length - buf_.size();
    }

   private:
    std::vector<unsigned char> buf_;
};

// What one end of the connection has sent.
struct Flow {
    InOrder order;
    Framer framer;
    bool syn = false;
    uint32_t isn = 0;
    bool fin = false;      // a FIN was seen
    uint32_t fin_seq = 0;  // its sequence number: it takes effect once every octet before is in
    bool dropped = false;

    bool finished() const {
        return fin &&
               (dropped || !order.started() || static_cast<int32_t>(fin_seq - order.next()) <= 0);
    }
};

// An RST counts only when its sequence number lies in the window the receiver would accept:
// from the next octet it expects on, as far as the largest window unscaled TCP offers.
constexpr uint32_t kRstWindow = 65535;

struct Conn {
    Connection info;
    Flow sides[2];
    bool rst = false, closed = false;
};

struct Key {
    Endpoint low, high;
    auto operator<=>(const Key&) const = default;
};

Key key_of(const Segment& s) {
    return s.from < s.to ? Key{s.from, s.to} : Key{s.to, s.from};
}

class Streams {
   public:
    Streams(const std::vector<uint16_t>& ports, Sink& sink, Counts& counts)
        : ports_(ports), sink_(sink), counts_(counts) {}

    void segment(const Segment& s, const Stamp& at) {
        if (!on_port(s.from.port) && !on_port(s.to.port)) return;
        ++counts_.segments;
        Conn& c = connection(s, at);
        const unsigned side = s.from == c.info.sides[kInitiator] ? kInitiator : kResponder;
        Flow& d = c.sides[side];
        if (s.flags & tcp_flag::kSyn) {
            if (!d.syn) {
                d.syn = true;
                d.isn = s.seq;
                if (!d.order.started()) d.order.start(s.seq + 1);
            }
            if (s.payload.size == 0) return;
        }
        const uint32_t seq = s.seq + ((s.flags & tcp_flag::kSyn) ? 1 : 0);
        if (s.payload.size > 0 && !d.dropped) data(c, side, seq, s.payload, at);
        if ((s.flags & tcp_flag::kFin) && !d.fin) {
            d.fin = true;
            d.fin_seq = seq + static_cast<uint32_t>(s.payload.size);
        }
        if ((s.flags & tcp_flag::kRst) && in_window(d, s.seq)) c.rst = true;
        if (!c.closed && (c.rst || (c.sides[0].finished() && c.sides[1].finished()))) {
            c.closed = true;
            if (c.info.number != 0) sink_.closed(c.info, at);
        }
    }

    // The capture has ended: each direction reports what it leaves unread.
    void finish(const Stamp& at) {
        for (auto& [key, c] : by_key_) {
            (void)key;
            end_of(*c, at);
        }
    }

   private:
    // The end of a connection's reading, at the end of the capture or when a new connection
    // takes its addresses and ports: a direction still waiting behind a gap reports the gap,
    // one that ends inside a packet the packet cut short.
    void end_of(Conn& c, const Stamp& at) {
        for (unsigned side = 0; side < 2; ++side) {
            Flow& d = c.sides[side];
            if (d.dropped) continue;
            if (d.order.gap() != 0) {
                give_up(c, side, Problem{ProblemKind::kGap, d.order.gap(), d.order.pending()}, at);
            } else if (const size_t missing = d.framer.missing(); missing != 0) {
                give_up(c, side, Problem{ProblemKind::kCutShort, missing, d.framer.held()}, at);
            }
        }
    }

    static bool in_window(const Flow& d, uint32_t seq) {
        if (d.dropped || !d.order.started()) return true;  // nothing to hold it against
        return seq - d.order.next() <= kRstWindow;
    }

    bool on_port(uint16_t port) const {
        return std::find(ports_.begin(), ports_.end(), port) != ports_.end();
    }

    // The connection a segment belongs to. A SYN with a new initial sequence number on the
    // addresses and ports of an earlier connection starts a new one.
    Conn& connection(const Segment& s, const Stamp& at) {
        const Key key = key_of(s);
        auto it = by_key_.find(key);
        const bool syn = (s.flags & tcp_flag::kSyn) != 0 && (s.flags & tcp_flag::kAck) == 0;
        if (it != by_key_.end()) {
            Conn& old = *it->second;
            const Flow& first = old.sides[kInitiator];
            const bool reused =
                syn && (s.from != old.info.sides[kInitiator] || !first.syn || first.isn != s.seq);
            if (!reused) return old;
            end_of(old, at);  // its open gap or half packet is reported before the new one
        }
        auto c = std::make_unique<Conn>();
        const bool synack = (s.flags & tcp_flag::kSyn) != 0 && !syn;
        const bool from_initiator =
            syn || (!synack && (on_port(s.to.port) || !on_port(s.from.port)));
        c->info.sides[kInitiator] = from_initiator ? s.from : s.to;
        c->info.sides[kResponder] = from_initiator ? s.to : s.from;
        c->info.handshake = syn;
        Conn& ref = *c;
        by_key_[key] = std::move(c);
        return ref;
    }

    void data(Conn& c, unsigned side, uint32_t seq, Octets payload, const Stamp& at) {
        Flow& d = c.sides[side];
        Problem problem;
        bool bad = false;
        const auto took = d.order.add(seq, payload, [&](Octets run) {
            if (bad) return;
            bad = !d.framer.feed(
                run,
                [&](Octets packet) {
                    ++counts_.packets;
                    sink_.packet(numbered(c), side, packet, at);
                },
                problem);
        });
        if (took == InOrder::Took::kRetransmitted) ++counts_.retransmitted;
        if (took == InOrder::Took::kAhead || took == InOrder::Took::kOverflow)
            ++counts_.out_of_order;
        if (bad) {
            problem.dropped += d.order.pending();
            give_up(c, side, problem, at);
        } else if (took == InOrder::Took::kOverflow) {
            give_up(c, side,
                    Problem{ProblemKind::kTooFarAhead, d.order.pending(), d.order.pending()}, at);
        }
    }

    void give_up(Conn& c, unsigned side, const Problem& p, const Stamp& at) {
        c.sides[side].dropped = true;
        c.sides[side].order = InOrder{};
        sink_.problem(numbered(c), side, p, at);
    }

    // A connection is numbered when it first has something to hand on, so that connections
    // with no XOT octets (a port scan, a refused connection) leave no holes in the numbers.
    const Connection& numbered(Conn& c) {
        if (c.info.number == 0) c.info.number = ++counts_.connections;
        return c.info;
    }

    const std::vector<uint16_t>& ports_;
    Sink& sink_;
    Counts& counts_;
    std::map<Key, std::unique_ptr<Conn>> by_key_;
};

}  // namespace

Result read_capture(const unsigned char* data, size_t size, const std::vector<uint16_t>& ports,
                    Sink& sink) {
    Result r;
    capture::Reader reader;
    if (!reader.open(data, size)) {
        r.error = reader.error();
        return r;
    }
    r.link_name = reader.link_name();
    r.format = reader.format() == capture::Format::pcapng ? "pcapng" : "pcap";
    if (!link_supported(reader.link_code())) {
        // Only a capture of LAPB frames is one for pcap2lnk; others just carry no IP.
        const bool lapb = capture::find_link_type(reader.link_code()) != nullptr;
        r.error = "link type " + std::to_string(reader.link_code()) +
                  (r.link_name.empty() ? "" : " (" + r.link_name + ")") + " carries no IP packets" +
                  (lapb ? " (a capture of LAPB frames becomes a trace with pcap2lnk)" : "");
        return r;
    }
    Streams streams(ports, sink, r.counts);
    capture::Packet p;
    Stamp at;
    Segment s;
    while (reader.next(p)) {
        at = Stamp{++r.counts.frames, p.seconds, p.nanos};
        switch (dissect(reader.link_code(), Octets{p.data, p.captured}, s)) {
            case Dissected::kSegment:
                ++r.counts.ip;
                streams.segment(s, at);
                break;
            case Dissected::kFragment:
                ++r.counts.ip;
                ++r.counts.fragments;
                break;
            case Dissected::kCutShort:
                ++r.counts.cut_short;
                break;
            case Dissected::kNotTcp:
            case Dissected::kMalformed:
                ++r.counts.ip;
                break;
            case Dissected::kNotIp:
                break;
        }
    }
    if (!reader.error().empty() && !reader.truncated()) {
        r.error = reader.error();
        return r;
    }
    // Frames, and not one IP packet among them: nothing there could be XOT. (A capture of no
    // frame at all is read, with the warning that it has no segment on an XOT port.)
    if (r.counts.frames > r.counts.cut_short && r.counts.ip == 0) {
        r.error = "holds no IP packet among its " + std::to_string(r.counts.frames) +
                  (r.counts.frames == 1 ? " frame" : " frames") + " (link type " +
                  std::to_string(reader.link_code()) +
                  (r.link_name.empty() ? "" : ", " + r.link_name) + ")";
        return r;
    }
    r.truncated = reader.truncated();
    r.truncation = reader.error();
    streams.finish(at);
    r.ok = true;
    return r;
}

}  // namespace xot
