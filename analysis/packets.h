// The packet level of the analysis: calls, their data and their endings, and the packet events.
// It takes one X.25 packet at a time with the side that sent it, so it serves a trace's
// I-frames and packets that come without a link level alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/model.h"
#include "decode/octets.h"
#include "decode/x25.h"

namespace analysis {

class PacketAnalysis {
   public:
    // Fills report.calls, report.packets and report.packet_events.
    PacketAnalysis(Report& report, const Options& options);

    // One packet, sent by side (0 or 1), in the record at: the number of the call it belongs
    // to, 0 for none. With a position (defer_ps), its P(S) is judged only at release_ps(),
    // with the other deferred packets of that side in the order of their positions: the link
    // level holds the order of frames that arrived past a gap the trace never carried.
    uint64_t add(const When& at, Side side, Octets packet,
                 std::optional<unsigned> defer_ps = std::nullopt);
    void release_ps(Side side);

    // The number of the call that holds the packet's channel now, 0 for none, the packet
    // neither counted nor routed: a frame sent again carries a packet of that call.
    uint64_t call_of(Octets packet);

    // The packet events of the last add(), a bit per PacketEventKind.
    uint32_t events() const { return events_; }
    // The header of the last add()'s packet.
    const x25::X25& header() const { return header_; }

    // The end of the input: open calls stay open, durations are worked out, and calls that
    // were only the losing half of a collision leave the list. last is the last record.
    void finish(const When& last);

   private:
    static constexpr unsigned kChannels = 4096;
    static constexpr int kNone = -1;

    // What a channel knows between packets: its call, and the P(S) each side is to send next
    // (kNone before the side's first data packet of the call).
    struct Channel {
        int64_t call = kNone;
        PerSide<int> next_ps{kNone, kNone};
    };

    void route(unsigned lcn, const When& at, Side side, Octets packet, const x25::X25& h);
    size_t slot(unsigned lcn);
    Channel& channel(unsigned lcn);               // its entry, made when there is none
    Channel* find(unsigned lcn);                  // its entry, or null
    Call* call_on(unsigned lcn, const When& at);  // the channel's call, or one of unknown start
    Call* current(unsigned lcn);
    void start_call(unsigned lcn, const When& at, Side side, Octets packet);
    void connect(unsigned lcn, const When& at, Side side);
    void clear(unsigned lcn, const When& at, Side side, Octets packet);
    void clear_confirmed(unsigned lcn, const When& at);
    void data(unsigned lcn, const When& at, Side side, Octets packet, const x25::X25& h);
    void reset(unsigned lcn, const When& at, Side side, Octets packet);
    void restart(unsigned lcn, const When& at, Side side, Octets packet);
    void diagnostic(unsigned lcn, const When& at, Side side, Octets packet);
    void pvc_setup(unsigned lcn, const When& at, Side side, Octets packet);
    void event(PacketEvent e);
    void check_ps(int64_t call, unsigned lcn, Side side, unsigned ps, unsigned modulo);
    void forget_ended(const When& at);
    Call& new_call(unsigned lcn, const When& at, Direction direction);
    void step(Call& c, StepKind kind, Side side, const When& at);  // on its ladder
    Ladder* ladder(Call& c);  // its ladder, made at its first step; null when not kept
    void release(unsigned lcn);

    Report& report_;
    const Options& options_;
    // The channels used, in channel order: a connection of X.25 over TCP carries one call or a
    // few, on any channel up to 4095, and a capture holds many connections at once.
    std::vector<std::pair<unsigned, Channel>> channels_;
    size_t last_slot_ = 0;  // of the channel looked up last
    // A bit per channel that holds a call, so a restart visits those channels alone.
    std::array<uint64_t, kChannels / 64> open_{};
    uint64_t calls_numbered_ = 0;
    size_t ladder_steps_ = 0;  // steps in the ladders kept
    uint32_t events_ = 0;
    x25::X25 header_;
    uint64_t ended_ = 0;   // the call the packet being added ended, when it did
    size_t released_ = 0;  // calls ended since the ended ones were last let go (keep_calls off)
    struct PsCheck {
        unsigned position, lcn, ps, modulo;
        int64_t call;
    };
    PerSide<std::vector<PsCheck>> pending_ps_;
    std::optional<unsigned> defer_;  // the position of the packet being added, when deferred
};

// The cause and diagnostic of a clear, reset or restart packet, each when the packet has it.
Cause cause_of(Octets packet);

}  // namespace analysis
