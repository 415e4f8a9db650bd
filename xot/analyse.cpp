// Packets of X.25 over TCP into the analysis model, a packet-level analysis per connection.
#include "xot/analyse.h"

#include <cmath>
#include <cstdio>

namespace xot {

namespace {

using analysis::PacketEventKind;

analysis::Endpoint endpoint(const xot::Endpoint& e) {
    return analysis::Endpoint{e.address.text(), e.port};
}

const char* side_name(unsigned side) {
    return side == kInitiator ? "initiator" : "responder";
}

// The meaning of p.value depends on the kind: a version, a length, or a count of octets missing,
// waiting or still to come.
std::string describe(const Problem& p) {
    switch (p.kind) {
        case ProblemKind::kBadVersion:
            return "XOT version " + std::to_string(p.value) + ", not 0";
        case ProblemKind::kBadLength:
            return "XOT length " + std::to_string(p.value) + ", not a packet's (3 to " +
                   std::to_string(kMaxPacket) + ")";
        case ProblemKind::kGap:
            return "the capture misses " + std::to_string(p.value) + " octets of the TCP stream";
        case ProblemKind::kTooFarAhead:
            return std::to_string(p.value) + " octets wait behind a gap in the TCP stream";
        case ProblemKind::kCutShort:
            return "the TCP stream ends inside a packet, " + std::to_string(p.value) +
                   " octets short of its XOT length";
    }
    return "";
}

// Both gap kinds leave the switch for the shared return below it. Without a default, the compiler
// can warn about a kind that is added and not handled.
PacketEventKind event_kind(ProblemKind k) {
    switch (k) {
        case ProblemKind::kBadVersion:
            return PacketEventKind::kBadXotVersion;
        case ProblemKind::kBadLength:
            return PacketEventKind::kBadXotLength;
        case ProblemKind::kCutShort:
            return PacketEventKind::kXotCutShort;
        case ProblemKind::kGap:
        case ProblemKind::kTooFarAhead:
            break;
    }
    return PacketEventKind::kStreamGap;
}

}  // namespace

// The first stamp given becomes second 0, and later ones are measured from it.
analysis::When CaptureClock::at(const Stamp& s) {
    analysis::When w;
    w.set_record(s.frame);
    if (!started_) {
        started_ = true;
        first_s_ = s.seconds;
        first_ns_ = s.nanos;
    }
    // The nanoseconds become doubles before the subtraction, as their difference may be negative:
    // from 10.9 s to 12.1 s is 2 + (0.1 - 0.9) = 1.2.
    const double since = static_cast<double>(s.seconds - first_s_) +
                         (static_cast<double>(s.nanos) - static_cast<double>(first_ns_)) / 1e9;
    // The elapsed time never runs backwards. A frame stamped earlier than its predecessor gets the
    // highest value so far, while its time of day below stays its own.
    high_ = std::max(high_, since);
    w.seconds = high_;
    const int64_t day = 86400;
    // The remainder of a negative count is negative, so a day is added and taken off again: -1
    // becomes 86399.
    const int64_t tod = ((s.seconds % day) + day) % day;
    // Tenths are cut, not rounded: 08:14:09.65 is 29649 * 10 + 6 = 296496.
    w.set_tenths(static_cast<uint32_t>(tod * 10 + s.nanos / 100000000u % 10));
    return w;
}

std::string problem_warning(const Connection& c, unsigned side, const Problem& p, const Stamp& at) {
    return "connection " + std::to_string(c.number) + " (" +
           endpoint_text(endpoint(c.sides[kInitiator])) + " to " +
           endpoint_text(endpoint(c.sides[kResponder])) + "), record " + std::to_string(at.frame) +
           ": " + describe(p) + "; the rest of the " + side_name(side) + "'s stream is not read";
}

std::string endpoint_text(const analysis::Endpoint& e) {
    const bool v6 = e.address.find(':') != std::string::npos;
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    return (v6 ? "[" + e.address + "]" : e.address) + ":" + std::to_string(e.port);
}

CaptureAnalysis::CaptureAnalysis(const analysis::Options& options)
    : options_(options), finisher_(report_, options_) {
    report_.side_names = {"initiator", "responder"};
    report_.has_link_level = false;
}

// Finds the connection's state by number, or creates it together with its entry in the report.
// Entries therefore stand in the order of their first packet or fault, and a connection with
// neither gets none.
CaptureAnalysis::Live& CaptureAnalysis::live(const Connection& c, const analysis::When& at) {
    auto [it, fresh] = live_.try_emplace(c.number);
    Live& l = it->second;
    if (fresh) {
        analysis::Connection k;
        k.number = c.number;
        k.sides = {endpoint(c.sides[kInitiator]), endpoint(c.sides[kResponder])};
        k.handshake = c.handshake;
        k.first = k.last = at;
        // Taken before the push, so it is the new entry's place. An index stays good when the
        // vector grows and moves its entries, which a pointer would not.
        l.index = report_.connections.size();
        report_.connections.push_back(std::move(k));
    }
    return l;
}

void CaptureAnalysis::start_result(const analysis::When& at, Side side, Octets packet) {
    // Starting from a fresh result keeps the previous record's call and events out of this one.
    result_ = analysis::RecordResult{};
    result_.at = at;
    result_.side = side;
    result_.valid_address = true;  // no link level: no address to be wrong
    result_.packet = packet;
}

// Counts the packet for its connection and the whole trace, then runs it through the connection's
// own packet analysis. result_ holds the outcome until the next packet or fault replaces it.
void CaptureAnalysis::packet(const Connection& c, unsigned end, Octets packet, const Stamp& s) {
    const Side side = model_side(end);
    const analysis::When at = clock_.at(s);
    last_ = at;
    Live& l = live(c, at);
    // One analysis per connection, so equal channel numbers on two connections do not mix. It is
    // made at the first packet; a connection that has shown nothing but a fault has none.
    if (!l.packets) l.packets = std::make_unique<analysis::PacketAnalysis>(report_, options_);
    analysis::Connection& k = report_.connections[l.index];
    k.last = at;
    ++k.packets[side];
    k.octets[side] += packet.size;
    ++report_.trace.records;
    report_.trace.octets[side] += packet.size;
    if (options_.timeline) report_.activity.add_line(at.seconds, side, packet.size);

    // The packet analysis does not know its connection. The sizes before add() mark where new
    // entries begin: with 3 calls before and 4 after, entry 3 gets this connection's number.
    const size_t calls = report_.calls.size(), events = report_.packet_events.size();
    start_result(at, side, packet);
    result_.call = l.packets->add(at, side, packet);
    result_.packet_events = l.packets->events();
    for (size_t i = calls; i < report_.calls.size(); ++i) {
        report_.calls[i].connection = c.number;
        // closed() finds the calls again by these places, so entries of report_.calls must not be
        // moved or removed while the connection is live.
        l.calls.push_back(i);
    }
    for (size_t i = events; i < report_.packet_events.size(); ++i)
        report_.packet_events[i].connection = c.number;
}

void CaptureAnalysis::problem(const Connection& c, unsigned side, const Problem& p,
                              const Stamp& s) {
    const analysis::When at = clock_.at(s);
    last_ = at;
    Live& l = live(c, at);
    analysis::Connection& k = report_.connections[l.index];
    k.last = at;
    k.faulty = true;
    analysis::PacketEvent e;
    e.at = at;
    e.side = model_side(side);
    e.kind = event_kind(p.kind);
    start_result(at, e.side, Octets{});
    // A mask with the bit at the kind's number, the same form in which packet() passes on its
    // events.
    result_.packet_events = 1u << static_cast<unsigned>(e.kind);
    e.connection = c.number;
    e.value = p.value;
    e.dropped = p.dropped;
    // The total goes on counting when the list has reached max_events, so it may exceed the
    // entries kept.
    ++report_.packet_events_total;
    if (report_.packet_events.size() < options_.max_events)
        report_.packet_events.push_back(std::move(e));
    warnings_.push_back(problem_warning(c, side, p, s));
}

// The connection is closed: a call on it that was neither cleared nor ended went with it.
void CaptureAnalysis::closed(const Connection& c, const Stamp& s) {
    auto it = live_.find(c.number);
    if (it == live_.end()) return;  // no packet came on it
    const analysis::When at = clock_.at(s);
    last_ = at;
    Live& l = it->second;
    report_.connections[l.index].closed = at;
    for (const size_t i : l.calls) {
        analysis::Call& call = report_.calls[i];
        // A call that was cleared or already has an ending keeps it.
        if (call.ended || call.clear || call.end != analysis::Ending::kOpen) continue;
        call.end = analysis::Ending::kClosed;
        call.ended = at;
    }
    // The places are dropped once handled; a call begun by a late packet would be listed anew.
    l.calls.clear();
    // Its packet analysis stays: a segment that fills a gap may still bring a packet of the
    // call, which belongs to it and not to a new one begun before the capture.
}

// Completes the report and moves it out, so this is the last call on the object.
analysis::Report CaptureAnalysis::finish(const Result& read, const std::vector<uint16_t>& ports) {
    analysis::CaptureSummary& cs = report_.capture;
    cs.format = read.format;
    cs.link_type = read.link_name;
    cs.frames = read.counts.frames;
    cs.segments = read.counts.segments;
    cs.retransmitted = read.counts.retransmitted;
    cs.out_of_order = read.counts.out_of_order;
    cs.fragments = read.counts.fragments;
    cs.cut_short_frames = read.counts.cut_short;
    cs.ports.assign(ports.begin(), ports.end());
    analysis::TraceSummary& t = report_.trace;
    t.cut_short = read.truncated;
    // Without a connection there is no first time to copy. Otherwise the front entry has the
    // earliest, as live() adds them in order of arrival, and the duration cannot be negative
    // because the clock's seconds do not fall.
    if (!report_.connections.empty()) {
        t.first = report_.connections.front().first;
        t.last = last_;
        t.duration_s = last_.seconds - t.first.seconds;
    }
    finisher_.finish(last_);
    // The packet analyses were built on report_, so they go before it is moved away.
    live_.clear();
    return std::move(report_);
}

analysis::Report analyse_capture(const unsigned char* data, size_t size,
                                 const std::vector<uint16_t>& ports,
                                 const analysis::Options& options, Result& read,
                                 std::vector<std::string>& warnings) {
    CaptureAnalysis a(options);
    // The reader drives the analysis through its sink calls and fills read, whose counts finish()
    // then copies into the report; the order of these steps matters.
    read = read_capture(data, size, ports, a);
    warnings = a.warnings();
    return a.finish(read, ports);
}

}  // namespace xot
