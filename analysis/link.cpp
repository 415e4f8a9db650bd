// The link-level rules, applied to each record in file order.
#include "analysis/link.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace analysis {

namespace {

// Sequence numbers count modulo 8 or 128, a power of two: a mask does what a division would, at
// a fraction of its cost, several times a record.
unsigned mod(int v, unsigned m) {
    return static_cast<unsigned>(v) & (m - 1);
}

unsigned after(unsigned n, unsigned m) {
    return (n + 1) & (m - 1);
}

}  // namespace

size_t Delays::slot_of(uint64_t us) const {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>((us * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[i].second != 0 && slots_[i].first != us)
        i = (i + 1) & mask;
    return i;
}

void Delays::grow() {
    std::vector<std::pair<uint64_t, uint64_t>> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    for (const auto& entry : old)
        if (entry.second != 0) slots_[slot_of(entry.first)] = entry;
}

void Delays::add(uint64_t us) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    auto& [value, count] = slots_[slot_of(us)];
    if (count == 0) {
        value = us;
        ++used_;
    }
    ++count;
    ++n;
    if (us > max_us) max_us = us;
}

double Delays::median_s() const {
    if (n == 0) return 0;
    // The values at ranks lo and hi (from 0); equal for an odd count.
    const uint64_t lo = (n - 1) / 2, hi = n / 2;
    std::vector<std::pair<uint64_t, uint64_t>> sorted;
    sorted.reserve(used_);
    for (const auto& entry : slots_)
        if (entry.second != 0) sorted.push_back(entry);
    std::sort(sorted.begin(), sorted.end());
    uint64_t seen = 0, lo_value = 0, hi_value = 0;
    bool have_lo = false;
    for (const auto& [value, count] : sorted) {
        seen += count;
        if (!have_lo && seen > lo) {
            lo_value = value;
            have_lo = true;
        }
        if (seen > hi) {
            hi_value = value;
            break;
        }
    }
    return (static_cast<double>(lo_value) + static_cast<double>(hi_value)) / 2e6;
}

std::optional<bool> decides_sides(const lapb::Lapb& f, bool received) {
    if (!f.address.present || f.kind != lapb::Kind::kU) return std::nullopt;
    const lapb::Role role = lapb::role_of_frame(f.frame);
    if (role == lapb::Role::kUnknown) return std::nullopt;
    const std::optional<Side> sender =
        lapb::sender_of(f.address.value, role == lapb::Role::kCommand);
    if (!sender) return std::nullopt;
    return dte_received_of(*sender, received);
}

// ---- LinkAnalysis -------------------------------------------------------------------------

LinkAnalysis::LinkAnalysis(Report& report, const Options& options, bool dte_received)
    : report_(report), options_(options), packets_(report, options), dte_received_(dte_received) {}

// What the timeline's bins hold of an event: a change of the link's state, or trouble to mark.
void LinkAnalysis::timeline(const When& at, LinkEventKind kind) {
    Activity& a = report_.activity;
    switch (kind) {
        case LinkEventKind::kLinkUp:
            return a.link_state(at.seconds, LinkState::kUp);
        case LinkEventKind::kLinkDown:
            return a.link_state(at.seconds, LinkState::kDown);
        case LinkEventKind::kDisconnectedMode:
            return a.link_state(at.seconds, LinkState::kDisconnected);
        case LinkEventKind::kRej:
            return a.count(at.seconds, Trouble::kRej);
        case LinkEventKind::kBusy:
            return a.count(at.seconds, Trouble::kBusy);
        case LinkEventKind::kRetransmission:
            return a.count(at.seconds, Trouble::kRetransmission);
        case LinkEventKind::kSequenceError:
            return a.count(at.seconds, Trouble::kSequenceError);
        case LinkEventKind::kLinkReset:
            return a.count(at.seconds, Trouble::kLinkReset);
        case LinkEventKind::kFrmr:
            return a.count(at.seconds, Trouble::kFrmr);
        default:
            return;
    }
}

// The hour of the trace's time that a record falls in, the table grown to hold it.
// The hour of the trace's time that a record falls in, the table grown to hold it: the hour of
// the time of day the listing shows, on the day the seconds since the first record reach.
HourFigures& LinkAnalysis::hour(const When& at) {
    // Most records fall well inside the hour of the record before.
    if (hour_ != nullptr && at.seconds >= hour_from_s_ && at.seconds < hour_to_s_) return *hour_;
    const TimeText time = at.time();
    const auto two = [&](size_t i) { return (time.text[i] - '0') * 10 + (time.text[i + 1] - '0'); };
    const double of_day = two(0) * 3600.0 + two(3) * 60.0 + two(6) + (time.text[9] - '0') / 10.0;
    if (!day_start_) {
        day_start_ = of_day;
        report_.first_hour = static_cast<uint64_t>(two(0));
    }
    const double days = std::round((*day_start_ + at.seconds - of_day) / 86400);
    const uint64_t h =
        static_cast<uint64_t>(days > 0 ? days : 0) * 24 + static_cast<uint64_t>(two(0));
    const size_t i = h > report_.first_hour ? static_cast<size_t>(h - report_.first_hour) : 0;
    if (i >= report_.hours.size()) report_.hours.resize(i + 1);
    // The seconds that are in this hour whatever the listing's rounding of the times.
    const double from = static_cast<double>(h) * 3600 - *day_start_;
    hour_from_s_ = from + 0.2;
    hour_to_s_ = from + 3600 - 0.2;
    hour_ = &report_.hours[i];
    return *hour_;
}

void LinkAnalysis::link_state(const When& at, int state) {
    if (link_state_ >= 0)
        report_.lapb.state_s[static_cast<size_t>(link_state_)] += at.seconds - link_since_;
    link_state_ = state;
    link_since_ = at.seconds;
}

LinkEvent& LinkAnalysis::event(const When& at, Side side, LinkEventKind kind) {
    ++report_.link_events_total;
    r_.link_events |= 1u << static_cast<unsigned>(kind);
    switch (kind) {
        case LinkEventKind::kRetransmission:
            ++hour_->retransmissions;
            break;
        case LinkEventKind::kRej:
            ++hour_->rej;
            break;
        case LinkEventKind::kLinkUp:
        case LinkEventKind::kLinkDown:
        case LinkEventKind::kDisconnectedMode:
            link_state(at, kind == LinkEventKind::kLinkUp     ? 0
                           : kind == LinkEventKind::kLinkDown ? 1
                                                              : 2);
            ++hour_->link_events;
            break;
        case LinkEventKind::kLinkReset:
        case LinkEventKind::kFrmr:
            ++hour_->link_events;
            break;
        default:
            break;
    }
    if (options_.timeline) timeline(at, kind);
    LinkEvent e;
    e.at = at;
    e.side = side;
    e.kind = kind;
    e.modulo = modulo_;
    if (report_.link_events.size() >= options_.max_events) {
        scratch_ = e;
        return scratch_;
    }
    report_.link_events.push_back(e);
    return report_.link_events.back();
}

const RecordResult& LinkAnalysis::add(const When& at, uint64_t us, const Input& in,
                                      const lapb::Lapb& f) {
    const Side side = side_of(in.received, dte_received_);
    modulo_ = lapb::modulo_of_mode(in.mode_bits);
    // Field by field: clearing the whole result first costs more than the rest of the record.
    r_.at = at;
    r_.side = side;
    r_.modulo = modulo_;
    r_.frame = f;
    r_.kind = f.frame;
    r_.flags = {};
    r_.packet_counted = false;
    r_.packet = {};
    r_.header = nullptr;
    r_.link_events = r_.packet_events = 0;
    r_.call = 0;
    ++report_.frames[side][static_cast<size_t>(r_.kind)];
    // Most records fall well inside the hour of the record before.
    if (hour_ == nullptr || at.seconds < hour_from_s_ || at.seconds >= hour_to_s_)
        hour_ = &hour(at);
    hour_->octets[side] += in.frame.size;
    if (r_.kind == FrameKind::kInfo) ++hour_->iframes[side];
    if (options_.timeline) report_.activity.add_line(at.seconds, side, in.frame.size);
    if (f.carries_packet()) r_.packet = in.frame.from(f.info_offset);

    r_.command = command_of(f, side);
    r_.valid_address = r_.command.present;
    if (!r_.valid_address) {
        // Not of this link: counted, and no part in any rule.
        ++report_.lapb.invalid_addresses;
        event(at, side, LinkEventKind::kInvalidAddress).address = f.address;
        return r_;
    }

    if (f.kind == lapb::Kind::kI || f.kind == lapb::Kind::kS) now_us_ = us;
    switch (r_.kind) {
        case FrameKind::kInfo:
            if (f.ns.present) sequence(at, side, f.ns.value);
            if (f.nr.present) acknowledge(at, side, f.nr.value);
            busy_end(at, side);
            break;
        case FrameKind::kRR:
        case FrameKind::kREJ:
            if (f.nr.present) acknowledge(at, side, f.nr.value);
            if (r_.kind == FrameKind::kREJ) {
                ++report_.lapb.rej[side];
                event(at, side, LinkEventKind::kRej).nr = f.nr;
            }
            busy_end(at, side);
            break;
        case FrameKind::kRNR:
            if (f.nr.present) acknowledge(at, side, f.nr.value);
            ++report_.lapb.rnr[side];
            busy_start(at, side);
            break;
        default:
            link_frame(at, side);
            break;
    }
    polls(at, side);
    // A packet counts the first time the trace carries its frame.
    const bool first = r_.flags.is_new || r_.flags.sequence_error || r_.flags.recovered;
    if (first && f.carries_packet()) {
        r_.packet_counted = true;
        if (options_.packet_level) {
            SideState& s = st_[side];
            std::optional<unsigned> order;
            if (s.missing_count > 0 || r_.flags.recovered)
                order = static_cast<unsigned>(
                    mod(static_cast<int>(f.ns.value) - static_cast<int>(s.gap_base), modulo_));
            r_.call = packets_.add(at, side, r_.packet, order);
            r_.header = &packets_.header();
            r_.packet_events = packets_.events();
            if (r_.flags.recovered && s.missing_count == 0) packets_.release_ps(side);
        }
    } else if (f.carries_packet() && options_.packet_level) {
        // Sent again: the packet is not counted twice, and belongs to the channel's call.
        r_.call = packets_.call_of(r_.packet);
    }
    return r_;
}

void LinkAnalysis::link_frame(const When& at, Side side) {
    const Side other = other_side(side);
    switch (r_.kind) {
        case FrameKind::kSABM:
        case FrameKind::kSABME: {
            const bool extended = r_.kind == FrameKind::kSABME;
            if (extended != (modulo_ == 128)) {
                ++report_.lapb.modulo_mismatches;
                event(at, side, LinkEventKind::kModuloMismatch);
            }
            if (state_ == State::kUp && !reset_counted_) {
                ++report_.lapb.link_resets;
                reset_counted_ = true;
                event(at, side, LinkEventKind::kLinkReset);
            }
            setup_by_ = side;
            disc_by_.reset();
            break;
        }
        case FrameKind::kDISC:
            disc_by_ = side;
            setup_by_.reset();
            break;
        case FrameKind::kUA:
            for (const Side s : kBothSides)
                busy_end(at, s);
            if (setup_by_ == other) {
                link_up(at, side);
            } else if (disc_by_ == other) {
                ++report_.lapb.link_downs;
                event(at, side, LinkEventKind::kLinkDown);
                state_ = State::kDown;
                disc_by_.reset();
                reset_counted_ = false;
            }
            break;
        case FrameKind::kDM:
            if (disc_by_ == other) {
                ++report_.lapb.link_downs;
                event(at, side, LinkEventKind::kLinkDown);
            } else {
                ++report_.lapb.disconnected_modes;
                event(at, side, LinkEventKind::kDisconnectedMode);
            }
            state_ = State::kDown;
            setup_by_.reset();
            disc_by_.reset();
            reset_counted_ = false;
            break;
        case FrameKind::kFRMR:
            ++report_.lapb.frmr;
            event(at, side, LinkEventKind::kFrmr).frmr = r_.frame.frmr;
            break;
        default:
            break;
    }
}

void LinkAnalysis::link_up(const When& at, Side side) {
    ++report_.lapb.link_ups;
    event(at, side, LinkEventKind::kLinkUp);
    state_ = State::kUp;
    setup_by_.reset();
    reset_counted_ = false;
    for (const Side k : kBothSides) {
        close_gap(k);
        SideState& s = st_[k];
        s.has_vs = true;
        s.vs = s.a = 0;
        s.outstanding = 0;
        s.poll_pending = false;
        s.unacked.fill(false);
        s.carried.fill(false);
    }
}

// The frames from N(S) from up to to were sent, the trace never carried them.
void LinkAnalysis::skip(Side side, unsigned from, unsigned to) {
    SideState& s = st_[side];
    if (s.missing_count == 0) s.gap_base = from;
    for (unsigned i = from; i != to; i = after(i, modulo_)) {
        s.carried[i] = false;
        if (!s.missing[i]) {
            s.missing[i] = true;
            ++s.missing_count;
        }
    }
}

// A missing frame came at last, resent.
void LinkAnalysis::found(Side side, unsigned ns) {
    SideState& s = st_[side];
    if (!s.missing[ns % 128]) return;
    s.missing[ns % 128] = false;
    --s.missing_count;
}

// What is missing will not come: the packets waiting are judged in their order.
void LinkAnalysis::close_gap(Side side) {
    SideState& s = st_[side];
    if (s.missing_count > 0) {
        s.missing.fill(false);
        s.missing_count = 0;
    }
    packets_.release_ps(side);
}

void LinkAnalysis::sequence(const When& at, Side side, unsigned ns) {
    SideState& s = st_[side];
    const unsigned m = modulo_;
    if (!s.has_vs) {  // before the first link up: the first I-frame sets the numbers
        s.has_vs = true;
        s.vs = s.a = ns;
    }
    if (ns == s.vs) {
        r_.flags.is_new = true;
        ++report_.lapb.new_frames[side];
        s.vs = after(ns, m);
    } else if (mod(static_cast<int>(ns) - static_cast<int>(s.a), m) <
               mod(static_cast<int>(s.vs) - static_cast<int>(s.a), m)) {
        r_.flags.retransmission = true;
        ++report_.lapb.retransmissions[side];
        event(at, side, LinkEventKind::kRetransmission).ns.set(true, ns);
        if (!s.carried[ns % 128]) {
            // Sent before, but never in the trace: this is the first the trace has of it.
            r_.flags.recovered = true;
            ++report_.lapb.recovered[side];
            event(at, side, LinkEventKind::kRecoveredFrame).ns.set(true, ns);
            s.carried[ns % 128] = true;
            found(side, ns);
        }
        return window(at, side);
    } else {
        r_.flags.sequence_error = true;
        ++report_.lapb.sequence_errors[side];
        LinkEvent& e = event(at, side, LinkEventKind::kSequenceError);
        e.ns.set(true, ns);
        e.expected.set(true, s.vs);
        skip(side, s.vs, ns);
        s.vs = after(ns, m);
    }
    s.carried[ns % 128] = true;
    // A new frame, or one after a sequence error, waits for its acknowledgement.
    s.unacked[ns % 128] = true;
    s.sent_us[ns % 128] = now_us_;
    window(at, side);
}

// N(R) from side acknowledges the other side's frames up to N(R) - 1.
void LinkAnalysis::acknowledge(const When& at, Side side, unsigned nr) {
    const Side other = other_side(side);
    SideState& o = st_[other];
    if (!o.has_vs) return;  // nothing to judge it by yet
    const unsigned m = modulo_;
    const unsigned a = o.a & (m - 1);
    const bool valid = mod(static_cast<int>(nr) - static_cast<int>(a), m) <=
                       mod(static_cast<int>(o.vs) - static_cast<int>(a), m);
    if (valid) {
        const uint64_t now = now_us_;
        for (unsigned i = a; i != nr; i = after(i, m)) {
            if (o.missing[i]) {  // acknowledged, so received, though never in the trace
                o.missing[i] = false;
                if (--o.missing_count == 0) packets_.release_ps(other);
            }
            if (!o.unacked[i]) continue;
            o.unacked[i] = false;
            if (options_.ack_delays)
                report_.lapb.ack_delay[other].add(now >= o.sent_us[i] ? now - o.sent_us[i] : 0);
        }
    } else {
        r_.flags.invalid_nr = true;
        ++report_.lapb.invalid_nr[side];
        LinkEvent& e = event(at, side, LinkEventKind::kInvalidNr);
        e.nr.set(true, nr);
        e.expected.set(true, o.vs);
        o.unacked.fill(false);  // what it acknowledges is anyone's guess
        close_gap(other);
    }
    o.a = nr;
    window(at, other);
}

// The outstanding count of side; reaching K is "window full", once each time it rises to K.
void LinkAnalysis::window(const When& at, Side side) {
    SideState& s = st_[side];
    const unsigned out =
        s.has_vs ? mod(static_cast<int>(s.vs) - static_cast<int>(s.a), modulo_) : 0;
    if (out > report_.lapb.max_outstanding[side]) report_.lapb.max_outstanding[side] = out;
    if (out >= options_.window && s.outstanding < options_.window) window_full(at, side);
    s.outstanding = out;
}

void LinkAnalysis::window_full(const When& at, Side side) {
    ++report_.lapb.window_full[side];
    event(at, side, LinkEventKind::kWindowFull);
    if (side == r_.side) r_.flags.window_full = true;
}

void LinkAnalysis::busy_start(const When& at, Side side) {
    SideState& s = st_[side];
    if (s.busy) return;  // a second RNR continues the period
    s.busy = true;
    s.busy_from = at;
    ++report_.lapb.busy_periods[side];
    const size_t index = report_.link_events.size();
    event(at, side, LinkEventKind::kBusy);
    s.busy_event = index < report_.link_events.size() ? index : SIZE_MAX;
}

void LinkAnalysis::busy_end(const When& at, Side side, bool at_end) {
    SideState& s = st_[side];
    if (!s.busy) return;
    s.busy = false;
    const double length = at.seconds - s.busy_from.seconds;
    report_.lapb.busy_s[side] += length;
    if (s.busy_event != SIZE_MAX) {
        report_.link_events[s.busy_event].busy_s = length;
        report_.link_events[s.busy_event].busy_until = at_end ? 0 : at.record;
    }
    s.busy_event = SIZE_MAX;
}

// A command with P=1 in an I, RR, RNR or REJ frame is a poll, answered by the next response
// with F=1 from the other side.
void LinkAnalysis::polls(const When& at, Side side) {
    const lapb::Lapb& f = r_.frame;
    if (!f.pf.present || !f.pf.value || !r_.command.present) return;
    if (r_.command.value) {
        const bool pollable = r_.kind == FrameKind::kInfo || r_.kind == FrameKind::kRR ||
                              r_.kind == FrameKind::kRNR || r_.kind == FrameKind::kREJ;
        if (!pollable) return;
        r_.flags.poll = true;
        ++report_.lapb.polls[side];
        SideState& s = st_[side];
        if (s.poll_pending) {
            ++report_.lapb.unanswered_polls[side];
            event(at, side, LinkEventKind::kUnansweredPoll);
        }
        s.poll_pending = true;
    } else {
        r_.flags.final = true;
        st_[other_side(side)].poll_pending = false;
    }
}

void LinkAnalysis::time_went_back(const When& at, bool received) {
    hour_ = &hour(at);
    event(at, side_of(received, dte_received_), LinkEventKind::kTimeWentBack);
}

void LinkAnalysis::finish(const When& last) {
    for (const Side s : kBothSides)
        busy_end(last, s, true);  // a period still open runs on
    packets_.finish(last);
    if (options_.timeline) report_.activity.link_end(last.seconds);
    if (link_state_ >= 0) link_state(last, link_state_);
    // Calls started and failed, by the hour they started.
    for (const Call& c : report_.calls) {
        const When& from = c.start ? *c.start : c.first_seen;
        HourFigures& h = hour(from);
        ++h.calls_started;
        if (call_failed(c)) ++h.calls_failed;
    }
}

}  // namespace analysis
