// Calls from their packets. A channel holds at most one call; a call is kept in the report from
// its first packet, and the channel forgets it once it has ended.
#include "analysis/packets.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <utility>

#include "decode/x25.h"
#include "decode/x25_detail.h"

namespace analysis {

namespace {

constexpr size_t kMaxExplanation = 64;
constexpr unsigned kPvcSetupType = 0xF5;  // X.25 over TCP only

// The call's ending and duration once nothing more can come for it; last is the trace's last
// record, the end of a call still open.
void settle(Call& c, const When& last) {
    const When& from = c.start ? *c.start : c.first_seen;
    double to = last.seconds;
    if (c.ended) {
        to = c.ended->seconds;
    } else if (c.clear) {
        c.end = Ending::kCleared;  // cleared, never confirmed before the end
        to = c.clear->at.seconds;
    } else if (c.end == Ending::kSuperseded) {
        to = c.last_s;
    }
    c.duration_s = std::max(0.0, to - from.seconds);
}

}  // namespace

PacketCopy PacketStore::keep(Octets packet) {
    const size_t n = std::min<size_t>(packet.size, kBlock);
    if (n == 0) return {};
    if (used_ + n > kBlock) {
        blocks_.push_back(std::make_unique<unsigned char[]>(kBlock));
        used_ = 0;
    }
    unsigned char* at = blocks_.back().get() + used_;
    std::copy(packet.data, packet.data + n, at);
    used_ += n;
    return PacketCopy{at, static_cast<uint32_t>(n)};
}

Cause cause_of(Octets packet) {
    const x25::Detail d = x25::decode_detail(packet, x25::decode_x25(packet));
    return Cause{d.cause.code, d.diagnostic};
}

PacketAnalysis::PacketAnalysis(Report& report, const Options& options)
    : report_(report), options_(options) {}

uint64_t PacketAnalysis::add(const When& at, Side side, Octets packet,
                             std::optional<unsigned> defer_ps) {
    events_ = 0;
    header_ = x25::decode_x25(packet);
    const x25::X25& h = header_;
    if (!h.type.present) return 0;  // too short to be a packet: the link level counts the frame
    ++report_.packets.packets;
    if (!h.gfi.known_format()) {
        ++report_.packets.unknown_format;
        return 0;
    }
    defer_ = defer_ps;
    const unsigned lcn = h.lcn.value;
    route(lcn, at, side, packet, h);
    // The call the packet belongs to: the channel's, or the one it has just ended.
    if (const Call* c = current(lcn)) return c->id;
    if (ended_ != 0) return std::exchange(ended_, 0);
    return 0;
}

uint64_t PacketAnalysis::call_of(Octets packet) {
    const x25::X25 h = x25::decode_x25(packet);
    if (!h.type.present || !h.gfi.known_format()) return 0;
    const Call* c = current(h.lcn.value);
    return c != nullptr ? c->id : 0;
}

void PacketAnalysis::route(unsigned lcn, const When& at, Side side, Octets packet,
                           const x25::X25& h) {
    ended_ = 0;
    switch (h.packet) {
        case x25::Packet::kCall:
            return start_call(lcn, at, side, packet);
        case x25::Packet::kCallC:
            return connect(lcn, at, side);
        case x25::Packet::kClear:
            return clear(lcn, at, side, packet);
        case x25::Packet::kClearC:
            return clear_confirmed(lcn, at);
        case x25::Packet::kData:
            return data(lcn, at, side, packet, h);
        case x25::Packet::kReset:
            return reset(lcn, at, side, packet);
        case x25::Packet::kRstart:
            return restart(lcn, at, side, packet);
        case x25::Packet::kDiag:
            return diagnostic(lcn, at, side, packet);
        case x25::Packet::kRR:
            if (Call* c = call_on(lcn, at)) ++c->rr[side];
            return;
        case x25::Packet::kRNR:
            if (Call* c = call_on(lcn, at)) ++c->rnr[side];
            return;
        case x25::Packet::kREJ:
            if (Call* c = call_on(lcn, at)) ++c->rej[side];
            return;
        case x25::Packet::kIntr:
            if (Call* c = call_on(lcn, at)) {
                ++c->interrupts[side];
                step(*c, StepKind::kInterrupt, side, at);
            }
            return;
        case x25::Packet::kIntrC:
        case x25::Packet::kResetC:
            call_on(lcn, at);
            return;
        case x25::Packet::kUnknown:
            if (h.type.value == kPvcSetupType) pvc_setup(lcn, at, side, packet);
            return;
        case x25::Packet::kRstartC:
        case x25::Packet::kRegist:
        case x25::Packet::kRegistC:
            return;  // no part in any call
    }
}

Call* PacketAnalysis::current(unsigned lcn) {
    const Channel* ch = find(lcn);
    const int64_t i = ch != nullptr ? ch->call : kNone;
    return i == kNone ? nullptr : &report_.calls[static_cast<size_t>(i)];
}

Call& PacketAnalysis::new_call(unsigned lcn, const When& at, Direction direction) {
    if (!options_.keep_calls && released_ >= 1024 && released_ >= report_.calls.size() / 2)
        forget_ended(at);
    if (const Channel* ch = find(lcn); ch != nullptr && ch->call != kNone)
        ++released_;  // superseded
    Call c;
    c.id = ++calls_numbered_;
    c.lcn = lcn;
    c.direction = direction;
    c.first_seen = at;
    c.last_s = at.seconds;
    c.ladder_kept =
        options_.timeline && options_.keep_calls && ladder_steps_ < options_.ladder_steps;
    report_.calls.push_back(std::move(c));
    channel(lcn) = Channel{static_cast<int64_t>(report_.calls.size() - 1), {kNone, kNone}};
    open_[lcn / 64] |= uint64_t{1} << (lcn % 64);
    return report_.calls.back();
}

// A packet of a call on a channel with no call seen belongs to one made before the trace began,
// or to a permanent circuit; on channel 0 it belongs to none.
Call* PacketAnalysis::call_on(unsigned lcn, const When& at) {
    Call* c = current(lcn);
    if (c == nullptr) {
        if (lcn == 0) return nullptr;
        c = &new_call(lcn, at, Direction::kUnknown);
    }
    c->last_s = at.seconds;
    return c;
}

Ladder* PacketAnalysis::ladder(Call& c) {
    if (!c.ladder_kept) return nullptr;
    if (c.ladder_at == 0) {
        report_.ladders.emplace_back();
        c.ladder_at = static_cast<uint32_t>(report_.ladders.size());
    }
    return &report_.ladders[c.ladder_at - 1];
}

void PacketAnalysis::step(Call& c, StepKind kind, Side side, const When& at) {
    if (Ladder* l = ladder(c)) {
        const size_t before = l->steps.size();
        l->add(kind, side, at);
        ladder_steps_ += l->steps.size() - before;
    }
}

// Where lcn's entry is in channels_, or would go. A packet asks for its channel several times,
// so the entry found last is tried first.
size_t PacketAnalysis::slot(unsigned lcn) {
    if (last_slot_ < channels_.size() && channels_[last_slot_].first == lcn) return last_slot_;
    const auto at = std::lower_bound(channels_.begin(), channels_.end(), lcn,
                                     [](const auto& entry, unsigned n) { return entry.first < n; });
    last_slot_ = static_cast<size_t>(at - channels_.begin());
    return last_slot_;
}

PacketAnalysis::Channel& PacketAnalysis::channel(unsigned lcn) {
    const size_t i = slot(lcn);
    if (i == channels_.size() || channels_[i].first != lcn)
        channels_.insert(channels_.begin() + static_cast<std::ptrdiff_t>(i), {lcn, Channel{}});
    return channels_[i].second;
}

PacketAnalysis::Channel* PacketAnalysis::find(unsigned lcn) {
    const size_t i = slot(lcn);
    return i < channels_.size() && channels_[i].first == lcn ? &channels_[i].second : nullptr;
}

// Without keep_calls, the calls that have ended leave the list, and the channels' indices
// follow the calls still open. Not while a P(S) check waits, since it names its call's index.
void PacketAnalysis::forget_ended(const When& at) {
    if (!pending_ps_[Side::kDte].empty() || !pending_ps_[Side::kDce].empty()) return;
    if (options_.let_go) {
        std::vector<bool> open(report_.calls.size());
        for (const auto& [lcn, ch] : channels_)
            if (ch.call != kNone) open[static_cast<size_t>(ch.call)] = true;
        for (size_t i = 0; i < open.size(); ++i) {
            if (open[i] || report_.calls[i].collided) continue;
            Call c = report_.calls[i];
            settle(c, at);  // ended: at is never its end
            options_.let_go(c);
        }
    }
    std::deque<Call> open;
    for (auto& [lcn, ch] : channels_) {
        if (ch.call == kNone) continue;
        open.push_back(std::move(report_.calls[static_cast<size_t>(ch.call)]));
        ch.call = static_cast<int64_t>(open.size() - 1);
    }
    report_.calls.swap(open);
    released_ = 0;
}

void PacketAnalysis::release(unsigned lcn) {
    ++released_;
    channel(lcn) = Channel{};
    open_[lcn / 64] &= ~(uint64_t{1} << (lcn % 64));
}

void PacketAnalysis::start_call(unsigned lcn, const When& at, Side side, Octets packet) {
    const Direction direction = side == Side::kDte ? Direction::kOutgoing : Direction::kIncoming;
    if (Call* old = current(lcn)) {
        const bool crossing = !old->clear && old->start && old->direction != direction &&
                              old->direction != Direction::kUnknown;
        if (crossing) {
            // A collision goes to the DTE's call: the incoming one is only the event.
            ++report_.packets.collisions;
            event(PacketEvent{at, side, PacketEventKind::kCollision, lcn, {}, {}});
            if (side == Side::kDce) return;
            // The call that wins keeps the number the losing half had: one call, from its
            // first record on.
            const uint64_t id = old->id;
            old->collided = true;
            if (old->ladder_at != 0) {  // it leaves the list: its steps go back to the others
                Ladder& l = report_.ladders[old->ladder_at - 1];
                ladder_steps_ -= l.steps.size();
                l = Ladder{};
            }
            Call& c = new_call(lcn, at, direction);
            --calls_numbered_;
            c.id = id;
            c.start = at;
            if (options_.keep_calls) c.setup = report_.packets_kept->keep(packet);
            step(c, StepKind::kSetup, side, at);
            return;
        } else if (!old->clear) {
            old->end = Ending::kSuperseded;  // a new call with no clear seen for this one
        }
    }
    Call& c = new_call(lcn, at, direction);
    c.start = at;
    if (options_.keep_calls) c.setup = report_.packets_kept->keep(packet);
    step(c, StepKind::kSetup, side, at);
}

void PacketAnalysis::connect(unsigned lcn, const When& at, Side side) {
    Call* c = current(lcn);
    if (c == nullptr || !c->start || c->connected || c->clear) return;
    const Side caller = c->direction == Direction::kOutgoing ? Side::kDte : Side::kDce;
    if (side != other_side(caller)) return;
    c->connected = at;
    c->last_s = at.seconds;
    step(*c, StepKind::kConnected, side, at);
}

void PacketAnalysis::clear(unsigned lcn, const When& at, Side side, Octets packet) {
    Call* c = call_on(lcn, at);
    if (c == nullptr || c->clear) return;  // both ends cleared: the first clear is the call's
    c->clear = Clear{at, side, cause_of(packet)};
    step(*c, StepKind::kClear, side, at);
}

void PacketAnalysis::clear_confirmed(unsigned lcn, const When& at) {
    Call* c = call_on(lcn, at);
    if (c == nullptr) return;
    c->end = Ending::kCleared;
    c->ended = at;
    ended_ = c->id;
    // The confirmation comes from the other end of the clear.
    step(*c, StepKind::kConfirmed, c->clear ? other_side(c->clear->by) : Side::kDte, at);
    release(lcn);
}

void PacketAnalysis::data(unsigned lcn, const When& at, Side side, Octets packet,
                          const x25::X25& h) {
    const unsigned modulo = h.gfi.modulo;
    const uint64_t octets = packet.size > h.data_offset ? packet.size - h.data_offset : 0;
    ++report_.packets.data_packets[side];
    report_.packets.data_octets[side] += octets;
    if (options_.timeline) report_.activity.add_user(at.seconds, side, octets);
    Call* call = call_on(lcn, at);
    if (call == nullptr || !options_.call_figures) return;
    Call& c = *call;
    Channel& ch = channel(lcn);
    ++c.data_packets[side];
    c.data_octets[side] += octets;
    if (Ladder* l = ladder(c)) {
        const size_t before = l->steps.size();
        l->data(side, at, octets);
        ladder_steps_ += l->steps.size() - before;
    }
    if (h.gfi.q) ++c.q_packets[side];
    if (h.m.present && !h.m.value) ++c.sequences[side];
    if (defer_) {
        pending_ps_[side].push_back(PsCheck{*defer_, lcn, h.ps.value, modulo, ch.call});
        return;
    }
    check_ps(ch.call, lcn, side, h.ps.value, modulo);
}

// P(S) counts on from the last data packet of the side on the channel.
void PacketAnalysis::check_ps(int64_t call, unsigned lcn, Side side, unsigned ps, unsigned modulo) {
    Channel& ch = channel(lcn);
    if (call == kNone || ch.call != call) return;  // the call ended while the check waited
    if (ch.next_ps[side] != kNone && static_cast<int>(ps) != ch.next_ps[side])
        ++report_.calls[static_cast<size_t>(call)].ps_errors;
    ch.next_ps[side] = static_cast<int>((ps + 1) % modulo);
}

void PacketAnalysis::release_ps(Side side) {
    std::vector<PsCheck>& pending = pending_ps_[side];
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PsCheck& a, const PsCheck& b) { return a.position < b.position; });
    for (const PsCheck& p : pending)
        check_ps(p.call, p.lcn, side, p.ps, p.modulo);
    pending.clear();
}

void PacketAnalysis::reset(unsigned lcn, const When& at, Side side, Octets packet) {
    const Cause cause = cause_of(packet);
    Call* c = call_on(lcn, at);
    if (c != nullptr && options_.keep_calls) {
        if (c->resets_at == 0) {
            report_.call_resets.emplace_back();
            c->resets_at = static_cast<uint32_t>(report_.call_resets.size());
        }
        std::vector<Reset>& resets = report_.call_resets[c->resets_at - 1];
        if (resets.size() < options_.max_resets_per_call) resets.push_back(Reset{at, side, cause});
    }
    if (c != nullptr) step(*c, StepKind::kReset, side, at);
    channel(lcn).next_ps = {0, 0};  // both ends count from 0 again
    ++report_.packets.resets;
    event(PacketEvent{at, side, PacketEventKind::kReset, lcn, cause, {}});
}

// A restart on any channel ends every call; one already cleared keeps its clear as its ending.
void PacketAnalysis::restart(unsigned lcn, const When& at, Side side, Octets packet) {
    ++report_.packets.restarts;
    event(PacketEvent{at, side, PacketEventKind::kRestart, lcn, cause_of(packet), {}});
    const size_t kept = report_.packet_events.size();
    const bool listed = kept > 0 &&
                        report_.packet_events.back().kind == PacketEventKind::kRestart &&
                        report_.packet_events.back().at.record == at.record;
    for (size_t word = 0; word < open_.size(); ++word) {
        while (open_[word] != 0) {
            const auto k = static_cast<unsigned>(word * 64 + std::countr_zero(open_[word]));
            Call& c = *current(k);
            c.end = c.clear ? Ending::kCleared : Ending::kRestart;
            c.ended = at;
            if (!c.clear && listed) c.restart_event = static_cast<uint32_t>(kept);
            if (!c.clear) step(c, StepKind::kRestart, side, at);
            release(k);
        }
    }
}

void PacketAnalysis::diagnostic(unsigned lcn, const When& at, Side side, Octets packet) {
    ++report_.packets.diagnostics;
    PacketEvent e{at, side, PacketEventKind::kDiagnostic, lcn, {}, {}};
    const x25::Detail d = x25::decode_detail(packet, x25::decode_x25(packet));
    e.cause.diagnostic = d.diagnostic;
    const Octets explanation = d.user_data.in(packet).first(kMaxExplanation);
    e.explanation.assign(explanation.data, explanation.data + explanation.size);
    event(std::move(e));
}

// A PVC is set up on its channel with no call; the event carries the status the packet gives.
void PacketAnalysis::pvc_setup(unsigned lcn, const When& at, Side side, Octets packet) {
    PacketEvent e{at, side, PacketEventKind::kPvcSetup, lcn, {}, {}};
    e.status = x25::decode_detail(packet, x25::decode_x25(packet)).pvc.status;
    event(std::move(e));
}

void PacketAnalysis::event(PacketEvent e) {
    ++report_.packet_events_total;
    events_ |= 1u << static_cast<unsigned>(e.kind);
    if (e.lcn != 0 && e.kind != PacketEventKind::kRestart) {
        if (const Call* c = current(e.lcn)) e.call = c->id;
    }
    if (options_.timeline &&
        (e.kind == PacketEventKind::kReset || e.kind == PacketEventKind::kRestart))
        report_.activity.count(
            e.at.seconds, e.kind == PacketEventKind::kReset ? Trouble::kReset : Trouble::kRestart);
    if (report_.packet_events.size() < options_.max_events)
        report_.packet_events.push_back(std::move(e));
}

void PacketAnalysis::finish(const When& last) {
    for (const Side s : kBothSides)
        release_ps(s);
    for (Call& c : report_.calls)
        settle(c, last);
    std::erase_if(report_.calls, [](const Call& c) { return c.collided; });
    channels_.clear();
    open_.fill(0);
}

}  // namespace analysis
