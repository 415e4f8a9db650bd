// The simulated line of tracegen.h. The DTE is recorded as sent, the network (the DCE) as
// received.
#include "bench/tracegen.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "decode/lapb.h"
#include "decode/x25.h"
#include "trace/record.h"
#include "trace/timestamp.h"

namespace tracegen {
namespace {

namespace control = lapb::control;
namespace type = x25::type;
// The poll/final bit of a U-frame's single control octet, OR-ed in by the callers of uframe(). I-
// and S-frames set theirs through the layout instead, because its place depends on the modulus.
constexpr unsigned kPF = control::kUnnumberedPF;

// Side 0 is the DTE.
unsigned address(Side side, bool command) {
    return lapb::address_of(command, side);
}

// What terminal sessions on the line type and get back.
const std::string_view kPhrases[] = {
    "READY\r\n",
    "LOGON USER0419 PASSWORD ********\r\n",
    "ACCOUNT 4471-0092  BALANCE      12,034.55 CR\r\n",
    "SELECT ORDER, QTY, PRICE FROM STOCK WHERE BIN = 'A7'\r\n",
    "ORDER 000815 QTY   12 PRICE    4.95\r\n",
    "*** END OF REPORT ***\r\n\r\n",
    "TRANSFER COMPLETE, 18 BLOCKS\r\n",
    "\x1b[2J\x1b[H",
    "ENTER COMMAND: ",
    "\r\n",
};

}  // namespace

// The clock starts eight hours in. The division by 1000 comes last, so a tick rate that is not a
// whole number per second loses nothing before the multiplication.
Generator::Generator(uint64_t seed)
    : state_(seed), ticks_(8u * 3600u * trace::kTicksPerKilosecond / 1000u) {
    // The list must hold no more than kChannels numbers, since pick() collects channels in an
    // array of that size. The numbers above 255 also exercise the high bits of the channel number
    // in a packet header.
    for (unsigned lcn : {1u, 2u, 3u, 17u, 100u, 1024u, 2049u, 4095u}) {
        Channel c;
        c.lcn = lcn;
        channels_.push_back(c);
    }
}

// Every random choice draws on this one state, so adding, dropping or reordering a draw anywhere
// changes the rest of the trace for a given seed.
uint64_t Generator::random() {
    // splitmix64: small, fast and the same everywhere.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<unsigned char> Generator::head() const {
    std::vector<unsigned char> h;
    trace::append_title(h, "Line 4 DTE to PSN, mixed session load");
    return h;
}

void Generator::record(std::vector<unsigned char>& out, Side side, const unsigned char* frame,
                       size_t size) {
    record(out, side, frame, size, nullptr, 0);
}

// Every record passes through here, so this is where the count and the clock advance. The link
// header and the packet come separately to spare joining them first; S-frames, U-frames and noise
// have no packet and arrive with size 0.
void Generator::record(std::vector<unsigned char>& out, Side side, const unsigned char* link,
                       size_t link_size, const unsigned char* packet, size_t packet_size) {
    ++records_;
    // Adds 0 to 3 ticks, so neighbouring records may share a time stamp.
    ticks_ += below(4);
    trace::RecordHeader header;
    header.flags =
        trace::make_flags(trace::direction_code(received_of(side, false)), modulo128_ ? 1 : 0);
    header.ticks = ticks_;
    // The cast loses nothing: the longest frame is 256 data octets behind at most 4 octets of
    // packet header and 3 of link header, 263 in all.
    header.length = static_cast<uint16_t>(link_size + packet_size);
    // Encoded on the stack and appended in one copy, as the frame octets are.
    unsigned char at[trace::kHeaderSize];
    trace::encode_header(header, at);
    out.insert(out.end(), at, at + trace::kHeaderSize);
    out.insert(out.end(), link, link + link_size);
    if (packet_size > 0) out.insert(out.end(), packet, packet + packet_size);
}

// Sends one packet and uses up one N(S) of the sending side. N(R) is the other side's next N(S),
// so every I-frame acknowledges all that the other side has sent so far.
void Generator::iframe(std::vector<unsigned char>& out, Side side,
                       const std::vector<unsigned char>& packet) {
    const unsigned ns = vs_[side], nr = vs_[other_side(side)];
    const unsigned p = chance(2) ? 1 : 0;
    const lapb::Layout& m = lapb::layout(modulo128_ ? 128 : 8);
    unsigned char link[3] = {static_cast<unsigned char>(address(side, true))};
    m.ns.put(link, ns);
    m.nr.put(link, nr);
    m.pf.put(link, p);
    // Wraps with the link's modulus: after 7 comes 0 in modulo 8, but 8 in modulo 128.
    vs_[side] = (ns + 1) % (modulo128_ ? 128 : 8);
    record(out, side, link, m.header, packet.data(), packet.size());
}

// Supervisory frames carry only N(R) and leave vs_ alone. The array has room for the longer modulo
// 128 header; m.header decides how many octets are recorded.
void Generator::sframe(std::vector<unsigned char>& out, Side side, unsigned type, bool pf,
                       bool command) {
    const lapb::Layout& m = lapb::layout(modulo128_ ? 128 : 8);
    unsigned char f[3] = {static_cast<unsigned char>(address(side, command)),
                          static_cast<unsigned char>(type), 0};
    m.nr.put(f, vs_[other_side(side)]);
    m.pf.put(f, pf ? 1 : 0);
    record(out, side, f, m.header);
}

// U-frames have one control octet in either modulus, hence the fixed size of 2. They carry no
// sequence numbers, and the caller includes kPF in control where it is wanted.
void Generator::uframe(std::vector<unsigned char>& out, Side side, unsigned control, bool command) {
    const unsigned char f[2] = {static_cast<unsigned char>(address(side, command)),
                                static_cast<unsigned char>(control)};
    record(out, side, f, 2);
}

// Appends to p rather than returning a vector, so data_exchange() can build in its reused buffer;
// packet_header() wraps it for the other packets.
void Generator::put_packet_header(std::vector<unsigned char>& p, unsigned lcn, unsigned type,
                                  bool q, bool d) const {
    namespace gfi = x25::gfi;
    const unsigned format = (q ? gfi::kQ : 0) | (d ? gfi::kD : 0) |
                            (packet_modulo128_ ? gfi::kModulo128 : gfi::kModulo8);
    // The 12-bit channel number is split over two octets: 2049 is 0x801, so 8 goes in the low half
    // of the first octet and 0x01 in the second.
    const unsigned char header[3] = {static_cast<unsigned char>(format | (lcn >> 8 & 0x0F)),
                                     static_cast<unsigned char>(lcn & 0xFF),
                                     static_cast<unsigned char>(type)};
    p.insert(p.end(), header, header + 3);
}

// P(R) is put into an image of the header first, as its place depends on the modulus. In modulo 8
// it shares the type octet, so 5 on an RR turns 0x01 into 0xA1 and nothing is appended below; in
// modulo 128 it takes a fourth octet, which the insert adds.
std::vector<unsigned char> Generator::flow_packet(unsigned lcn, unsigned flow, unsigned pr) const {
    const x25::Layout& m = x25::layout(packet_modulo128_ ? 128 : 8);
    unsigned char numbers[4] = {0, 0, static_cast<unsigned char>(flow)};
    m.pr.put(numbers, pr);
    std::vector<unsigned char> p = packet_header(lcn, numbers[x25::kTypeOctet], false, false);
    p.insert(p.end(), numbers + x25::kTypeOctet + 1, numbers + m.data_header);
    return p;
}

std::vector<unsigned char> Generator::packet_header(unsigned lcn, unsigned type, bool q,
                                                    bool d) const {
    std::vector<unsigned char> p;
    p.reserve(32);  // room for what the control packets add
    put_packet_header(p, lcn, type, q, d);
    return p;
}

// Returns null when no channel is in the wanted state, and callers must handle that. Testing n
// first also keeps below() from dividing by zero.
Generator::Channel* Generator::pick(bool open) {
    Channel* found[kChannels];
    unsigned n = 0;
    for (Channel& c : channels_)
        if (c.open == open) found[n++] = &c;
    return n == 0 ? nullptr : found[below(n)];
}

// Appends exactly n octets to what the packet already holds: session text six times in ten, random
// octets otherwise.
void Generator::fill_data(std::vector<unsigned char>& packet, size_t n) {
    const size_t end = packet.size() + n;
    if (chance(60)) {
        while (packet.size() < end) {
            const std::string_view phrase = kPhrases[below(std::size(kPhrases))];
            // The last phrase is cut to fit. With n = 16, two seven-octet phrases leave room for
            // only two octets of the next.
            const size_t take = std::min(phrase.size(), end - packet.size());
            packet.insert(packet.end(), phrase.begin(), phrase.begin() + take);
        }
        return;
    }
    size_t at = packet.size();
    packet.resize(end);
    while (at < end) {
        // One draw yields eight octets, lowest first. Shifting them out instead of copying memory
        // makes the result independent of the host's byte order.
        uint64_t r = random();
        for (int i = 0; i < 8 && at < end; ++i, r >>= 8)
            packet[at++] = static_cast<unsigned char>(r);
    }
}

void Generator::set_up_link(std::vector<unsigned char>& out) {
    // Both moduli are chosen before the first frame, because record() writes the link modulus into
    // each record's flags and the packet headers below depend on the other.
    modulo128_ = chance(40);
    packet_modulo128_ = chance(25);
    if (chance(30)) uframe(out, Side::kDce, control::kDM | kPF, false);
    uframe(out, Side::kDte, (modulo128_ ? control::kSABME : control::kSABM) | kPF, true);
    uframe(out, Side::kDce, control::kUA | kPF, false);
    // Numbering must restart before the I-frames below: the restart goes out with N(S) 0, and its
    // confirmation with N(S) 0 and N(R) 1.
    vs_ = {};
    link_up_ = true;

    // A restart clears every call on the line.
    std::vector<unsigned char> p = packet_header(0, type::kRstart, false, false);
    p.push_back(0x00);
    p.push_back(static_cast<unsigned char>(below(256)));
    iframe(out, Side::kDte, p);
    iframe(out, Side::kDce, packet_header(0, type::kRstartC, false, false));
    sframe(out, Side::kDte, control::kRR, false);
    // The channels' P(S) counters may stay as they are, since call() zeroes them before a channel
    // carries data again.
    for (Channel& c : channels_)
        c.open = false;
}

// Sends one data packet or, 15 times in 100, a packet and an answer from the other side, then
// perhaps an acknowledgement. With no call up it places one instead.
void Generator::data_exchange(std::vector<unsigned char>& out) {
    Channel* const picked = pick(true);
    if (picked == nullptr) return call(out);
    Channel& c = *picked;

    Side side = chance(55) ? Side::kDce : Side::kDte;
    for (int turn = 0; turn < 2; ++turn) {
        const unsigned r = below(100);
        // A quarter of the packets are 128 octets and a tenth 256; the rest spread evenly over 16
        // to 256.
        const size_t size = r < 25 ? 128 : r < 35 ? 256 : 16 + below(241);
        // Only the full sizes may carry the more-data mark. The even spread can hit 128 or 256
        // too, so the test is on the size and not on r.
        const bool more = (size == 128 || size == 256) && chance(50);
        // Read afresh on each turn, so the P(R) of an answer already acknowledges the packet it
        // answers.
        const unsigned ps = c.ps[side], pr = c.ps[other_side(side)];
        const bool q = chance(1);
        const bool d = chance(2);
        // Data packets are built in one buffer kept for them, the bulk of the work.
        std::vector<unsigned char>& p = data_;
        p.clear();
        const x25::Layout& m = x25::layout(packet_modulo128_ ? 128 : 8);
        unsigned char numbers[4] = {};
        m.ps.put(numbers, ps);
        m.pr.put(numbers, pr);
        m.m.put(numbers, more ? 1 : 0);
        put_packet_header(p, c.lcn, numbers[x25::kTypeOctet], q, d);
        p.insert(p.end(), numbers + x25::kTypeOctet + 1, numbers + m.data_header);
        // The packet layer wraps by its own modulus, which is chosen independently of the link's.
        c.ps[side] = (ps + 1) % (packet_modulo128_ ? 128 : 8);
        fill_data(p, size);
        iframe(out, side, p);
        // Most data draw a link acknowledgement; some an answer that carries it instead.
        if (turn == 0 && chance(15)) {
            side = other_side(side);
            continue;
        }
        break;
    }
    // After an answer side has changed, so other is whoever received the last packet, and the
    // acknowledgement comes from there.
    const Side other = other_side(side);
    if (chance(10)) {
        // A packet-level acknowledgement on the channel, then the link's own.
        const unsigned pr = c.ps[side];
        iframe(out, other, flow_packet(c.lcn, type::kRR, pr));
        sframe(out, side, control::kRR, false);
        return;
    }
    // Without an RR here, the packet is acknowledged by the N(R) of a later frame.
    if (chance(75)) sframe(out, other, control::kRR, false);
}

void Generator::call(std::vector<unsigned char>& out) {
    Channel* const picked = pick(false);
    // No closed channel means all are open, so clear() is sure to find one. Likewise clear() calls
    // back here only when none is open, so the two cannot recurse endlessly.
    if (picked == nullptr) return clear(out);
    Channel& c = *picked;

    const Side caller = chance(70) ? Side::kDte : Side::kDce;
    std::vector<unsigned char> p = packet_header(c.lcn, type::kCall, false, false);
    // Calling and called addresses, four BCD digits a pair of octets.
    p.push_back(0x88);
    // Eight octets hold the sixteen digits announced by 0x88, eight for each address.
    for (int i = 0; i < 8; ++i) {
        // The high digit has its own statement because the operands of | have no fixed order of
        // evaluation; two draws in one expression could come out swapped under another compiler.
        const unsigned high = below(10);
        p.push_back(static_cast<unsigned char>(high << 4 | below(10)));
    }
    // The length octet must match the three facility octets inserted next.
    p.push_back(0x03);  // facilities: packet size negotiation
    p.insert(p.end(), {0x42, 0x07, 0x07});
    p.insert(p.end(), {0x01, 0x00, 0x00, 0x00});  // call user data: protocol identifier
    // Twelve more octets bring the user data to 16, the most an ordinary call request may carry.
    if (chance(30)) fill_data(p, 12);
    iframe(out, caller, p);
    sframe(out, other_side(caller), control::kRR, false);

    if (chance(10)) {
        // Refused: the network clears it with a cause and a diagnostic.
        std::vector<unsigned char> clr = packet_header(c.lcn, type::kClear, false, false);
        clr.insert(clr.end(), {0x05, static_cast<unsigned char>(below(256))});
        iframe(out, Side::kDce, clr);
        iframe(out, Side::kDte, packet_header(c.lcn, type::kClearC, false, false));
        return;
    }
    iframe(out, other_side(caller), packet_header(c.lcn, type::kCallC, false, false));
    sframe(out, caller, control::kRR, false);
    // Set only once the call is accepted; the refusal above returns with the channel still closed.
    // Both directions start at P(S) 0.
    c.open = true;
    c.ps = {};
}

void Generator::clear(std::vector<unsigned char>& out) {
    Channel* const picked = pick(true);
    if (picked == nullptr) return call(out);
    Channel& c = *picked;

    const Side side = kBothSides[below(2)];
    std::vector<unsigned char> p = packet_header(c.lcn, type::kClear, false, false);
    p.insert(p.end(), {0x00, static_cast<unsigned char>(below(256))});
    iframe(out, side, p);
    // The N(R) of the confirmation acknowledges the clear request, so only the confirmation itself
    // needs the RR that follows.
    iframe(out, other_side(side), packet_header(c.lcn, type::kClearC, false, false));
    sframe(out, side, control::kRR, false);
    c.open = false;
}

void Generator::packet_control(std::vector<unsigned char>& out) {
    Channel* const picked = pick(true);
    if (picked == nullptr) return call(out);
    Channel& c = *picked;
    const Side side = kBothSides[below(2)];

    // The first three cases get a fifth of the draws each; flow control, as the default, gets two
    // fifths.
    switch (below(5)) {
        case 0: {
            std::vector<unsigned char> p = packet_header(c.lcn, type::kReset, false, false);
            p.insert(p.end(), {0x07, static_cast<unsigned char>(below(256))});
            iframe(out, side, p);
            iframe(out, other_side(side), packet_header(c.lcn, type::kResetC, false, false));
            // A reset keeps the call up but restarts packet numbering in both directions.
            c.ps = {};
            return;
        }
        case 1: {
            std::vector<unsigned char> p = packet_header(c.lcn, type::kIntr, false, chance(50));
            p.push_back(static_cast<unsigned char>(below(256)));
            iframe(out, side, p);
            iframe(out, other_side(side), packet_header(c.lcn, type::kIntrC, false, false));
            return;
        }
        case 2: {
            // The network reports a packet it could not take.
            std::vector<unsigned char> p = packet_header(0, type::kDiag, false, false);
            p.push_back(static_cast<unsigned char>(below(256)));
            p.insert(p.end(), {0x10, static_cast<unsigned char>(c.lcn), 0x00});
            iframe(out, Side::kDce, p);
            sframe(out, Side::kDte, control::kRR, false);
            return;
        }
        default: {
            // Packet-level flow control: not ready, then ready again.
            for (unsigned flow : {type::kRNR, type::kRR}) {
                // No data passes between the two packets, so both carry the same P(R). Ending the
                // RNR within this call means no later exchange meets a channel that is still not
                // ready.
                iframe(out, side, flow_packet(c.lcn, flow, c.ps[other_side(side)]));
                sframe(out, other_side(side), control::kRR, false);
            }
            return;
        }
    }
}

void Generator::link_trouble(std::vector<unsigned char>& out) {
    const Side side = kBothSides[below(2)];
    switch (below(6)) {
        case 0:
            sframe(out, side, control::kRNR, false);
            sframe(out, side, control::kRR, false);
            return;
        case 1:
            // N(R) is the next number the other side has not used yet, so the reject names no
            // frame already sent and no repeat follows.
            sframe(out, side, control::kREJ, false);
            return;
        case 2: {
            // The DTE polls, the network answers with the final bit.
            sframe(out, Side::kDte, control::kRR, true, true);
            sframe(out, Side::kDce, control::kRR, true);
            return;
        }
        case 3:
            uframe(out, Side::kDte, control::kDISC | kPF, true);
            uframe(out, Side::kDce, control::kUA | kPF, false);
            // With the link down, next() runs set_up_link() before anything else. The channels
            // stay marked open until the restart there.
            link_up_ = false;
            return;
        case 4: {
            // The network rejects a frame: the control field, our V(S) and V(R), the reason.
            unsigned char f[7] = {static_cast<unsigned char>(address(Side::kDce, false)),
                                  control::kFRMR | kPF, static_cast<unsigned char>(below(256))};
            // The information field is 3 octets in modulo 8 and 5 in modulo 128. Its first octet
            // is f[2], filled above, so the loop starts at 3; in modulo 128 the frame fills all 7
            // octets.
            const size_t info = modulo128_ ? 5 : 3;
            for (size_t i = 3; i < 2 + info; ++i)
                f[i] = static_cast<unsigned char>(below(256));
            record(out, Side::kDce, f, 2 + info);
            link_up_ = false;
            return;
        }
        default:
            uframe(out, Side::kDce, control::kDM, false);
            link_up_ = false;
            return;
    }
}

void Generator::noise(std::vector<unsigned char>& out) {
    // What a line hit leaves: frames cut short and control fields no rule names.
    unsigned char f[8];
    // From 1 to 8 octets, so a frame is never empty and may lack a control field.
    const size_t size = 1 + below(8);
    for (size_t i = 0; i < size; ++i)
        f[i] = static_cast<unsigned char>(below(256));
    if (size > 1 && chance(50)) f[1] = static_cast<unsigned char>(chance(50) ? 0x0D : 0x13);
    // Recorded directly, without touching vs_, so the numbering of the real frames carries on
    // across the noise.
    record(out, kBothSides[below(2)], f, size);
}

unsigned Generator::next(std::vector<unsigned char>& out) {
    const uint64_t before = records_;
    // Drawn even when the link is down and the value goes unused. With the link up, the thresholds
    // are in thousandths: 86% data exchanges, 4% calls, down to 0.7% noise.
    const unsigned r = below(1000);
    if (!link_up_) {
        set_up_link(out);
    } else if (r < 860) {
        data_exchange(out);
    } else if (r < 900) {
        call(out);
    } else if (r < 935) {
        clear(out);
    } else if (r < 960) {
        packet_control(out);
    } else if (r < 993) {
        link_trouble(out);
    } else {
        noise(out);
    }
    return static_cast<unsigned>(records_ - before);
}

// Produces the octets make_trace() does for the same arguments, but holds only about a mebibyte at
// a time.
bool write_trace(std::FILE* out, uint64_t min_bytes, uint64_t seed, Totals& totals) {
    Generator gen(seed);
    std::vector<unsigned char> block = gen.head();
    totals = Totals{};
    constexpr size_t kFlushAt = 1 << 20;
    // Counts the octets still waiting in block as well as those written, so flushing has no effect
    // on where the trace ends.
    while (totals.bytes + block.size() < min_bytes) {
        totals.records += gen.next(block);
        if (block.size() >= kFlushAt) {
            if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) return false;
            totals.bytes += block.size();
            block.clear();
        }
    }
    // Writes the remainder, which is empty if the last exchange was just flushed. Even min_bytes
    // of 0 yields the title.
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) return false;
    totals.bytes += block.size();
    // Flushing brings out errors that stdio buffering would otherwise hide until later; closing
    // the file is left to the caller.
    return std::fflush(out) == 0;
}

std::vector<unsigned char> make_trace(uint64_t min_bytes, uint64_t seed, Totals* totals) {
    Generator gen(seed);
    std::vector<unsigned char> trace = gen.head();
    uint64_t records = 0;
    // Checked between exchanges, so the trace ends with a whole exchange and may run past
    // min_bytes.
    while (trace.size() < min_bytes)
        records += gen.next(trace);
    if (totals != nullptr) *totals = Totals{trace.size(), records};
    return trace;
}

}  // namespace tracegen
