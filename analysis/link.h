// The link level of the analysis: sides, link state, I-frame sequence, N(R), busy periods,
// polls, the window and acknowledgement delays, one record at a time; the packets of new
// I-frames go on to the packet level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "analysis/clock.h"
#include "analysis/health.h"
#include "analysis/model.h"
#include "analysis/packets.h"
#include "decode/lapb.h"
#include "decode/octets.h"
#include "decode/x25.h"
#include "trace/record.h"

namespace analysis {

// One record as the trace holds it.
struct Input {
    bool received = false;  // direction code 1, the listing's "Rcv"
    unsigned mode_bits = 0;
    uint32_t ticks = 0;
    Octets frame;  // the octets present
};

// A record read from a trace as the analysis takes it.
inline Input input_of(const trace::RecordHeader& h, Octets frame) {
    Input in;
    in.received = h.received();
    in.mode_bits = h.mode_bits();
    in.ticks = h.ticks;
    in.frame = frame;
    return in;
}

// What the rules found on one record, besides its events.
struct RecordFlags {
    bool is_new = false, retransmission = false, recovered = false, sequence_error = false,
         invalid_nr = false, poll = false, final = false, window_full = false;
};

struct RecordResult {
    When at;
    Side side = Side::kDte;
    unsigned modulo = 8;
    lapb::Lapb frame;
    FrameKind kind = FrameKind::kUnknown;
    bool valid_address = false;
    Field<bool> command;  // absent for an invalid address
    RecordFlags flags;
    bool packet_counted = false;  // the I-frame's packet went to the packet level
    Octets packet;                // the information field of an I-frame that can hold a packet
    // The packet's header as the packet level decoded it, valid as long as the result; null
    // when it did not (a frame sent again, or no packet level): a reader decodes it itself.
    const x25::X25* header = nullptr;
    // The events the analysis found at this record, of either side: a bit per LinkEventKind
    // and per PacketEventKind. They are the very events of the report's lists.
    uint32_t link_events = 0, packet_events = 0;
    uint64_t call = 0;  // the number of the call the record's packet belongs to; 0 for none
};

// The side a frame decides, as "the DTE is the received side", when it decides one: SABM,
// SABME and DISC are commands and UA, DM and FRMR responses, and the DTE sends commands with
// address 0x01 and responses with 0x03.
std::optional<bool> decides_sides(const lapb::Lapb& frame, bool received);

// Command or response, as the rules take a frame: an I-frame is a command, an S-frame or an
// unknown frame is told by its address and sender, any other U-frame by its kind. Absent when
// the address is neither A nor B.
inline Field<bool> command_of(const lapb::Lapb& f, Side sender) {
    const unsigned address = f.address.value;
    if (!f.address.present || (address != lapb::kAddressA && address != lapb::kAddressB)) return {};
    if (f.kind == lapb::Kind::kI) return {true, true};
    if (f.kind == lapb::Kind::kS || f.frame == lapb::Frame::kUnknown)
        return {true, lapb::role_of(address, sender) == lapb::Role::kCommand};
    return {true, lapb::role_of_frame(f.frame) == lapb::Role::kCommand};
}

class LinkAnalysis {
   public:
    LinkAnalysis(Report& report, const Options& options, bool dte_received);

    // One record, already numbered and timed (us: its microseconds since the first record, as
    // the clock counts them), and its frame decoded by the record's modulo.
    const RecordResult& add(const When& at, uint64_t us, const Input& in, const lapb::Lapb& frame);
    // The record's time of day went back a little: an event, from the record's side.
    void time_went_back(const When& at, bool received);
    void finish(const When& last);

   private:
    struct SideState {
        bool has_vs = false;  // V(S) known: after a link up, or the side's first I-frame
        unsigned vs = 0, a = 0;
        unsigned outstanding = 0;
        bool busy = false;
        When busy_from;
        size_t busy_event = SIZE_MAX;
        bool poll_pending = false;
        std::array<bool, 128> unacked{};
        std::array<uint64_t, 128> sent_us{};
        // By N(S): the trace carried the frame since it was last new. Those skipped by a
        // sequence error are missing until resent or acknowledged; while any is, the packets
        // of the frames past them wait for their P(S) to be judged in N(S) order.
        std::array<bool, 128> carried{}, missing{};
        unsigned missing_count = 0, gap_base = 0;
    };
    enum class State { kUnknown, kUp, kDown };

    void link_frame(const When& at, Side side);
    void sequence(const When& at, Side side, unsigned ns);
    void acknowledge(const When& at, Side side, unsigned nr);
    void window(const When& at, Side side);
    // Rare, kept out of window(), which runs for every I-frame and acknowledgement.
    [[gnu::noinline, gnu::cold]] void window_full(const When& at, Side side);
    void busy_start(const When& at, Side side);
    void busy_end(const When& at, Side side, bool at_end = false);
    void polls(const When& at, Side side);
    void link_up(const When& at, Side side);
    void skip(Side side, unsigned from, unsigned to);
    void found(Side side, unsigned ns);
    void close_gap(Side side);
    LinkEvent& event(const When& at, Side side, LinkEventKind kind);
    void timeline(const When& at, LinkEventKind kind);

    Report& report_;
    const Options& options_;
    PacketAnalysis packets_;
    bool dte_received_;
    PerSide<SideState> st_;
    State state_ = State::kUnknown;
    std::optional<Side> setup_by_, disc_by_;  // the side whose SABM(E) or DISC awaits an answer
    bool reset_counted_ = false;
    unsigned modulo_ = 8;
    RecordResult r_;       // add() sets every field: a new field needs its line there
    uint64_t now_us_ = 0;  // the record's microseconds, for the frames that time an acknowledgement
    LinkEvent scratch_;    // where an event goes once the list is full
    // The hourly figures: the first record's time of day in seconds, and the link's state
    // (as an index of LapbFigures::state_s) since a time.
    std::optional<double> day_start_;
    HourFigures* hour_ = nullptr;             // the row of the last record
    double hour_from_s_ = 0, hour_to_s_ = 0;  // the seconds surely in that row
    int link_state_ = -1;
    double link_since_ = 0;
    HourFigures& hour(const When& at);
    void link_state(const When& at, int state);
};

}  // namespace analysis
