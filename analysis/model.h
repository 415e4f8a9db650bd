// What happened on a line: the model the analysis fills in and every report prints. It holds
// figures and the records they came from, never text for a report: names and layout belong to
// the printers.
//
// Sides are the decoder's Side, and per-side figures a PerSide. On a trace they are the DTE and
// the DCE; a caller that feeds packets without a link level (a TCP connection) puts its two
// ends in those two places as it likes, and names them in Report::side_names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/lapb.h"
#include "decode/side.h"

namespace analysis {

using ::PerSide;
using ::Side;

// A time of day as the listing shows it: "HH:MM:SS.T", zero-terminated.
struct TimeText {
    char text[11];
    const char* c_str() const { return text; }
    operator std::string_view() const { return {text, 10}; }  // NOLINT: it is text
};

// A record of the trace: its number from 1 in file order, its time of day as the listing shows
// it, and the seconds since the first record by the rule of the clock (analysis/clock.h). The
// time of day is kept as tenths of a second from midnight, the printers write its text, so
// that a When costs 16 octets: every call keeps five.
struct When {
    static constexpr uint64_t kMaxRecord = (uint64_t{1} << 44) - 1;  // a trace of 140 TB
    static constexpr uint32_t kTenthsPerDay = 864000;
    uint64_t record : 44 = 0;
    uint64_t tenths : 20 = 0;  // 0 to kTenthsPerDay - 1
    double seconds = 0;

    TimeText time() const;
    // The time of day from its text; a text of another shape gives 0.
    void set_time(std::string_view text);
    void set_record(uint64_t n) { record = n & kMaxRecord; }
    void set_tenths(uint32_t t) { tenths = (t % kTenthsPerDay) & 0xFFFFFu; }
};

// Delays kept as a count per distinct value (microseconds), so the median is exact and the
// memory does not grow with the number of frames; hashed, since a value is added far more often
// than the median is asked for.
struct Delays {
    uint64_t n = 0;
    uint64_t max_us = 0;

    void add(uint64_t us);
    // The median in seconds; of an even count, the mean of the two middle values.
    double median_s() const;
    double max_s() const { return static_cast<double>(max_us) / 1e6; }

   private:
    // {value, count} by open addressing, a power of two slots at most half full; a count of 0
    // marks a free slot. One probe finds most values: an acknowledgement costs no allocation.
    std::vector<std::pair<uint64_t, uint64_t>> slots_;
    size_t used_ = 0;

    size_t slot_of(uint64_t us) const;
    void grow();
};

inline uint64_t record_of(const When& w) {
    return w.record;
}

// A When, or a thing that happened at one, that may be absent, at the cost of the thing alone:
// records count from 1, so record 0 is none. Read as a std::optional<T> is.
template <typename T>
class Recorded {
   public:
    Recorded() = default;
    Recorded(const T& v) : v_(v) {}  // NOLINT: a T is a Recorded<T> that is present
    Recorded& operator=(const T& v) {
        v_ = v;
        return *this;
    }
    explicit operator bool() const { return has_value(); }
    bool has_value() const { return record_of(v_) != 0; }
    const T& operator*() const { return v_; }
    const T* operator->() const { return &v_; }
    void reset() { v_ = T{}; }
    operator std::optional<T>() const {  // NOLINT
        return has_value() ? std::optional<T>(v_) : std::nullopt;
    }

   private:
    T v_;
};
using MaybeWhen = Recorded<When>;

// ---- the trace --------------------------------------------------------------------------

struct TraceSummary {
    std::string title;  // the octets of the title, as they are
    uint64_t records = 0;
    When first, last;  // valid when records > 0
    double duration_s = 0;
    PerSide<uint64_t> octets{};  // frame octets present in the file
    bool modulo8 = false, modulo128 = false;
    bool cut_short = false;  // the file ends inside a record header or a frame
    // A record of length 0 ends the trace: that record's number, and why; 0 when none.
    uint64_t stopped_at = 0;
    std::string stop_reason;
    uint64_t time_steps_back = 0;
};

// kHeld: no record decided within the hold of a trace that could not be read ahead.
enum class SidesBy { kDefault, kOption, kTrace, kHeld };

struct Sides {
    bool dte_received = false;  // the DTE is the side the trace marks received ("Rcv")
    SidesBy by = SidesBy::kDefault;
    uint64_t decided_by = 0;  // the deciding record; 0 when none decided
};

// ---- the link level ---------------------------------------------------------------------

// The frames table counts frames by the decoder's own kinds, in its order; kUnknown is "other".
using FrameKind = lapb::Frame;
constexpr size_t kFrameKinds = lapb::kFrameCount;

enum class LinkEventKind {
    kLinkUp,
    kLinkDown,
    kLinkReset,
    kDisconnectedMode,
    kFrmr,
    kModuloMismatch,
    kInvalidAddress,
    kRetransmission,
    kRecoveredFrame,  // a retransmission of a frame the trace never carried: its packet counts
    kSequenceError,
    kInvalidNr,
    kRej,
    kBusy,  // a busy period, reported at its start with its length
    kUnansweredPoll,
    kWindowFull,
    kTimeWentBack,
};
constexpr size_t kLinkEventKinds = 16;

struct LinkEvent {
    When at;
    Side side = Side::kDte;
    LinkEventKind kind = LinkEventKind::kLinkUp;
    unsigned modulo = 8;       // the record's modulo (link up, reset, mismatch)
    Field<unsigned> address;   // invalid address
    Field<unsigned> ns, nr;    // the frame's numbers, where the event is about them
    Field<unsigned> expected;  // sequence error: the V(S) expected; invalid N(R): the other
                               // side's V(S)
    lapb::Frmr frmr;           // FRMR
    double busy_s = 0;         // busy: the length of the period
    uint64_t busy_until = 0;   // busy: the record that ended it; 0 at the end of the trace
};

struct LapbFigures {
    uint64_t link_ups = 0, link_downs = 0, link_resets = 0, frmr = 0, modulo_mismatches = 0,
             invalid_addresses = 0, disconnected_modes = 0;
    PerSide<uint64_t> new_frames{}, retransmissions{}, recovered{}, sequence_errors{}, invalid_nr{},
        rej{}, rnr{}, busy_periods{}, unanswered_polls{}, polls{}, window_full{}, max_outstanding{};
    PerSide<double> busy_s{};
    PerSide<Delays> ack_delay;
    // The seconds the link spent up, down and in disconnected mode, from its first change of
    // state to the last record; before the first change the state is unknown.
    std::array<double, 3> state_s{};
};

// One hour of the trace's time (clock hours of the time of day, days counted from the first
// record's): what the hourly table shows.
struct HourFigures {
    PerSide<uint64_t> iframes{}, octets{};  // I-frames, and the octets of every frame
    uint64_t retransmissions = 0, rej = 0;
    uint64_t link_events = 0;  // link ups, downs, resets, disconnected modes and FRMRs
    uint64_t calls_started = 0, calls_failed = 0;
};

// ---- over time: the chart and the ladders of the HTML report -------------------------

// The link's state, as the link lane of the HTML report draws it.
enum class LinkState { kUp, kDown, kDisconnected };
constexpr size_t kLinkStates = 3;

// The trouble the report's timeline marks, counted per time bin.
enum class Trouble {
    kRej,
    kBusy,
    kRetransmission,
    kSequenceError,
    kReset,
    kRestart,
    kLinkReset,
    kFrmr
};
constexpr size_t kTroubles = 8;

// The trace over time in equal bins from the first record on: octets per side, the seconds the
// link spent in each state, and the trouble counted. The bins start one second wide; when the
// trace outlasts them, neighbours merge and the width doubles, so there are never more than
// kMaxBins and the memory does not grow with the trace, however many events the lists drop.
struct Activity {
    static constexpr size_t kMaxBins = 2048;
    double bin_s = 1;
    std::vector<PerSide<uint64_t>> user_octets;            // user data of data packets counted
    std::vector<PerSide<uint64_t>> line_octets;            // frame octets of every record
    std::vector<std::array<double, kLinkStates>> link_s;   // seconds in each state
    std::vector<std::array<uint64_t, kTroubles>> trouble;  // a busy period counts at its start

    void add_line(double seconds, Side side, uint64_t octets);
    void add_user(double seconds, Side side, uint64_t octets);
    void count(double seconds, Trouble kind);
    // The link entered a state; the time from the last change is the last state's. Before the
    // first change the state is unknown, and no bin has that time.
    void link_state(double seconds, LinkState state);
    // The trace ended: the state in force lasts to its last record.
    void link_end(double seconds);

   private:
    std::optional<LinkState> state_;
    double since_ = 0;

    size_t bin(double seconds);
};

// One arrow of a call's ladder diagram. The data packets each side sends between two other
// steps of the call are summed into one burst.
enum class StepKind { kSetup, kConnected, kData, kInterrupt, kReset, kClear, kConfirmed, kRestart };

struct LadderStep {
    StepKind kind = StepKind::kData;
    Side side = Side::kDte;  // the sender
    When at;                 // the first packet of the step
    double last_s = 0;       // a burst: the seconds of its last packet
    uint64_t packets = 1, octets = 0;
};

// A call's ladder: the first kMaxSteps steps; a step past those is only counted, except the
// call's clear, its confirmation and a restart, which always take the last places.
struct Ladder {
    static constexpr size_t kMaxSteps = 64;
    std::vector<LadderStep> steps;
    uint64_t dropped = 0;

    void add(StepKind kind, Side side, const When& at);
    void data(Side side, const When& at, uint64_t octets);
};

// ---- the packet level -------------------------------------------------------------------

enum class Direction : uint8_t { kOutgoing, kIncoming, kUnknown };
// kClosed: the TCP connection that carried the call closed with no clear seen (X.25 over TCP).
enum class Ending : uint8_t { kOpen, kCleared, kRestart, kSuperseded, kClosed };
constexpr size_t kEndings = 5;

// A cause and diagnostic as found: present when the packet had the octet.
struct Cause {
    Field<unsigned> cause, diagnostic;
};

struct Clear {
    When at;
    Side by = Side::kDte;
    Cause cause;
};
inline uint64_t record_of(const Clear& c) {
    return c.at.record;
}

struct Reset {
    When at;
    Side by = Side::kDte;
    Cause cause;
};

// A call packet's octets, kept so a printer can decode its addresses, facilities and user data
// in full. Only the set-up packet is kept, never the data: of the clear, its cause and
// diagnostic say all the reports show. The octets live in the report's PacketStore.
struct PacketCopy {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    Octets view() const { return Octets{data, size}; }
    bool empty() const { return size == 0; }
};

// The set-up packets' octets, end to end in blocks that never move, so that a call costs its
// packet's octets and no allocation of its own.
class PacketStore {
   public:
    PacketCopy keep(Octets packet);

   private:
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    size_t used_ = kBlock;
};

// A call's figures. Its resets and its ladder are rare or drawn for the first calls only, so
// they live in the report (Report::resets_of, Report::ladder_of), and a call costs 248 octets,
// two to a block of the report's list.
struct Call {
    uint64_t id = 0;  // from 1, in the order of the calls' first records
    unsigned lcn = 0;
    uint32_t restart_event = 0;  // ended by a restart: 1 + its index in Report::packet_events
    uint32_t resets_at = 0;      // its resets: 1 + their index in Report::call_resets; 0: none
    uint32_t ladder_at = 0;      // its ladder: 1 + its index in Report::ladders; 0: none yet
    uint32_t ps_errors = 0;      // data packets whose P(S) did not follow the one before
    Direction direction = Direction::kUnknown;
    Ending end = Ending::kOpen;
    bool collided = false;     // an incoming call that lost a collision: an event, not a call
    bool ladder_kept = false;  // its steps are kept (Options::timeline, Options::ladder_steps)
    MaybeWhen start, connected;
    Recorded<Clear> clear;
    MaybeWhen ended;        // the record that ended it: clear confirmation or restart
    When first_seen;        // the call's first packet; the start when it is known
    double last_s = 0;      // the seconds of the call's last packet
    double duration_s = 0;  // start (or first packet) to end; set when the trace ends
    PacketCopy setup;       // CALL REQUEST or INCOMING CALL, when seen
    // Packet counts in 32 bits: a call's packets are fewer than a trace's records by far.
    PerSide<uint32_t> data_packets{}, q_packets{}, sequences{}, rr{}, rnr{}, rej{}, interrupts{};
    PerSide<uint64_t> data_octets{};
    uint64_t connection = 0;  // X.25 over TCP: the connection that carried it; 0 on a trace
};
// std::deque puts two calls of up to 256 octets in a block, a larger one in a block of its own.
static_assert(sizeof(Call) <= 256, "a call is at most 256 octets");

// The last four come only from X.25 over TCP: the PVC set-up packet, and the faults that end
// the reading of one side of a connection (an XOT header with a version other than 0 or a
// length no packet has; a gap in the TCP stream that the capture never filled, or one with too
// much waiting behind it).
enum class PacketEventKind {
    kRestart,
    kDiagnostic,
    kReset,
    kCollision,
    kPvcSetup,
    kBadXotVersion,
    kBadXotLength,
    kStreamGap,
    kXotCutShort,  // X.25 over TCP: the stream ended inside a packet
};
constexpr size_t kPacketEventKinds = 9;

struct PacketEvent {
    When at;
    Side side = Side::kDte;
    PacketEventKind kind = PacketEventKind::kRestart;
    unsigned lcn = 0;
    Cause cause;  // restart and reset: cause and diagnostic; diagnostic packet: diagnostic
    std::vector<unsigned char> explanation;  // diagnostic packet: the octets after the code
    uint64_t connection = 0;                 // X.25 over TCP: the connection; 0 on a trace
    Field<unsigned> status{};                // PVC set-up: its status octet
    uint64_t value = 0;    // bad XOT version or length: the value; gap, cut short: octets missing
    uint64_t dropped = 0;  // the XOT faults: octets of that side's stream left unread
    uint64_t call = 0;     // the call the packet belongs to; 0 for none (a restart ends them all)
};

struct PacketFigures {
    uint64_t packets = 0;         // packets counted (in new and sequence-error I-frames)
    uint64_t unknown_format = 0;  // GFI modulo bits 00 or 11: no part in calls
    uint64_t restarts = 0, resets = 0, diagnostics = 0, collisions = 0;
    PerSide<uint64_t> data_packets{}, data_octets{};
};

// ---- X.25 over TCP: the capture and its connections -------------------------------------

struct Endpoint {
    std::string address;  // "192.0.2.1", "2001:db8::1"
    unsigned port = 0;
};

// One TCP connection, one virtual circuit: side 0 is the initiator, side 1 the responder.
struct Connection {
    uint64_t number = 0;  // from 1, in the order the capture shows them
    PerSide<Endpoint> sides;
    bool handshake = false;  // the initiator's SYN is in the capture
    When first, last;        // its first and last X.25 packet, or problem
    PerSide<uint64_t> packets{},
        octets{};                // X.25 packets and their octets, XOT headers not counted
    std::optional<When> closed;  // both FINs or a RST, when seen
    bool faulty = false;         // one side's stream was given up (a packet event says why)
};

struct CaptureSummary {
    std::string format;     // "pcap" or "pcapng"
    std::string link_type;  // libpcap's name: "EN10MB", "LINUX_SLL", "RAW", ...
    uint64_t frames = 0, segments = 0, retransmitted = 0, out_of_order = 0, fragments = 0,
             cut_short_frames = 0;
    std::vector<unsigned> ports;  // the XOT ports looked at
};

// ---- the whole report ---------------------------------------------------------------------

struct Report {
    PerSide<const char*> side_names{"dte", "dce"};
    bool has_link_level = true;  // false for packets fed without LAPB
    // When has_link_level is false: the capture and its connections.
    CaptureSummary capture;
    std::vector<Connection> connections;
    TraceSummary trace;
    Sides sides;
    PerSide<std::array<uint64_t, kFrameKinds>> frames{};
    LapbFigures lapb;
    std::vector<LinkEvent> link_events;  // every one, unless Options::max_events says fewer
    uint64_t link_events_total = 0;
    std::deque<Call> calls;  // in the order they started
    PacketFigures packets;
    std::vector<PacketEvent> packet_events;  // every one, unless Options::max_events says fewer
    uint64_t packet_events_total = 0;
    Activity activity;  // octets per side over time; empty unless Options::timeline
    std::shared_ptr<PacketStore> packets_kept = std::make_shared<PacketStore>();  // set-ups
    // By hour from the first record's: hours[0] is the hour first_hour counted from midnight
    // of the first record's day (so first_hour / 24 is always 0 and the day of hours[i] is
    // (first_hour + i) / 24).
    uint64_t first_hour = 0;
    std::vector<HourFigures> hours;
    // The calls' resets and ladders, each found through its call.
    std::deque<std::vector<Reset>> call_resets;
    std::deque<Ladder> ladders;

    std::span<const Reset> resets_of(const Call& c) const {
        if (c.resets_at == 0) return {};
        return call_resets[c.resets_at - 1];
    }
    // Null when the call's steps were not kept; a call with no steps has an empty ladder.
    const Ladder* ladder_of(const Call& c) const {
        static const Ladder empty;
        if (!c.ladder_kept) return nullptr;
        return c.ladder_at == 0 ? &empty : &ladders[c.ladder_at - 1];
    }
};

// ---- options ------------------------------------------------------------------------------

struct Options {
    std::optional<bool> dte_received;  // --dte: given, the trace decides nothing
    // With dte_received: the record that decided it, found by reading the trace ahead
    // (analysis/sides.h); 0 when the user gave it.
    uint64_t decided_by = 0;
    bool read_ahead = false;  // dte_received came from reading the trace ahead, not from --dte
    // Records analysed both ways while no record decides the sides; then Snd is the DTE, and
    // held_out() says so. Only a trace that cannot be read ahead comes to this.
    size_t side_hold = 10000;
    unsigned window = 7;           // K: the outstanding count that is "window full"
    size_t max_events = SIZE_MAX;  // events kept in each list; the rest are only counted
    size_t max_resets_per_call = 1000;
    // The packet level: calls and packet events. A caller that wants only each record's flags
    // (lnk2json) turns it off, and with max_events 0 keeps nothing that grows.
    bool packet_level = true;
    // Calls kept in Report::calls once ended. A caller that wants only each record's call
    // (lnk2json) turns it off, and keeps only the calls still open.
    bool keep_calls = true;
    // Without keep_calls: each call as it leaves the list, ended, its ending and duration worked
    // out as at the end of the trace; the rest are in Report::calls at the end. Together they
    // are the calls keep_calls keeps, once each, in the order of their first records.
    std::function<void(const Call&)> let_go;
    // The octets over time and each call's ladder, which only the HTML page draws: a caller
    // that prints no page turns them off and keeps a call's memory to its figures.
    bool timeline = true;
    // The acknowledgement delays, which only the reports print: a caller that prints none turns
    // them off and spares a lookup for every frame acknowledged.
    bool ack_delays = true;
    // A call's packet counts and octets and the P(S) check of its data packets, which only the
    // reports print: a caller that prints none turns them off and spares a lookup of the channel
    // for every data packet. The calls, their endings and every event stay the same.
    bool call_figures = true;
    // The steps kept over all ladders: a call set up once there are as many keeps no steps of
    // its own. The page draws the ladders of fewer calls than this keeps (page/data.cpp).
    size_t ladder_steps = 100000;
};

}  // namespace analysis
