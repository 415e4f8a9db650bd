// The capture read through the capture layer, each frame taken apart, the segments of the XOT
// ports put in order per connection and direction, and each direction cut into packets.
#include "xot/stream.h"

#include <algorithm>
#include <map>
#include <memory>

#include "capture/reader.h"

namespace xot {

namespace {

// One direction of a connection, in order.
class InOrder {
   public:
    // The octet with sequence number seq is the next one of the stream.
    void start(uint32_t seq) {
        started_ = true;
        next_ = seq;
    }
    bool started() const { return started_; }

    enum class Took { kNew, kRetransmitted, kAhead, kOverflow };

    // Takes a segment; deliver(Octets) gets each run of octets that continues the stream.
    template <typename Deliver>
    Took add(uint32_t seq, Octets data, Deliver&& deliver) {
        if (!started_) start(seq);
        const int64_t rel = static_cast<int32_t>(seq - next_);
        if (rel < 0) {
            const uint64_t behind = static_cast<uint64_t>(-rel);
            if (behind >= data.size) return Took::kRetransmitted;
            data = data.from(behind);  // the part not seen before continues the stream
        } else if (rel > 0) {
            std::vector<unsigned char>& slot = pending_[pos_ + static_cast<uint64_t>(rel)];
            if (slot.size() < data.size) {
                pending_bytes_ += data.size - slot.size();
                slot.assign(data.data, data.data + data.size);
            }
            return pending_bytes_ > kMaxPending ? Took::kOverflow : Took::kAhead;
        }
        advance(data, deliver);
        drain(deliver);
        return rel < 0 ? Took::kRetransmitted : Took::kNew;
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

    // The waiting segments the stream has reached, each trimmed of what came before.
    template <typename Deliver>
    void drain(Deliver& deliver) {
        while (!pending_.empty() && pending_.begin()->first <= pos_) {
            auto it = pending_.begin();
            const std::vector<unsigned char> seg = std::move(it->second);
            const uint64_t behind = pos_ - it->first;
            pending_bytes_ -= seg.size();
            pending_.erase(it);
            if (behind < seg.size()) advance(Octets{seg.data(), seg.size()}.from(behind), deliver);
        }
    }

    bool started_ = false;
    uint32_t next_ = 0;  // the sequence number of the next octet
    uint64_t pos_ = 0;   // octets delivered
    std::map<uint64_t, std::vector<unsigned char>> pending_;  // by stream position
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

   private:
    std::vector<unsigned char> buf_;
};

struct Side {
    InOrder order;
    Framer framer;
    bool syn = false;
    uint32_t isn = 0;
    bool fin = false, dropped = false;
};

struct Conn {
    Connection info;
    Side sides[2];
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
        Conn& c = connection(s);
        const unsigned side = s.from == c.info.sides[kInitiator] ? kInitiator : kResponder;
        Side& d = c.sides[side];
        if (s.flags & tcp_flag::kSyn) {
            if (!d.syn) {
                d.syn = true;
                d.isn = s.seq;
                if (!d.order.started()) d.order.start(s.seq + 1);
            }
            if (s.payload.size == 0) return;
        }
        if (s.payload.size > 0 && !d.dropped)
            data(c, side, s.seq + ((s.flags & tcp_flag::kSyn) ? 1 : 0), s.payload, at);
        if (s.flags & tcp_flag::kFin) d.fin = true;
        if (s.flags & tcp_flag::kRst) c.rst = true;
        if (!c.closed && (c.rst || (c.sides[0].fin && c.sides[1].fin))) {
            c.closed = true;
            if (c.info.number != 0) sink_.closed(c.info, at);
        }
    }

    // The capture has ended: a direction still waiting behind a gap reports it.
    void finish(const Stamp& at) {
        for (auto& [key, c] : by_key_) {
            (void)key;
            for (unsigned side = 0; side < 2; ++side) {
                Side& d = c->sides[side];
                if (d.dropped || d.order.gap() == 0) continue;
                give_up(*c, side, Problem{ProblemKind::kGap, d.order.gap(), d.order.pending()}, at);
            }
        }
    }

   private:
    bool on_port(uint16_t port) const {
        return std::find(ports_.begin(), ports_.end(), port) != ports_.end();
    }

    // The connection a segment belongs to. A SYN with a new initial sequence number on the
    // addresses and ports of an earlier connection starts a new one.
    Conn& connection(const Segment& s) {
        const Key key = key_of(s);
        auto it = by_key_.find(key);
        const bool syn = (s.flags & tcp_flag::kSyn) != 0 && (s.flags & tcp_flag::kAck) == 0;
        if (it != by_key_.end()) {
            Conn& old = *it->second;
            const Side& first = old.sides[kInitiator];
            const bool reused =
                syn && (s.from != old.info.sides[kInitiator] || !first.syn || first.isn != s.seq);
            if (!reused) return old;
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
        Side& d = c.sides[side];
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
