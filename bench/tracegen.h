// A generator of realistic line traces for the benchmark and for whole-listing comparisons:
// a simulated X.25 line between a DTE ("snd") and the network ("rcv"), with link set-up and
// resets, I-frames carrying data packets of 16 to 256 octets on several channels, RR/RNR/REJ
// at both levels, calls and clears, and now and then a frame the line mangled. Links run
// modulo 8 or modulo 128 and change modulo when they are set up again.
//
// The same seed always gives the same trace, octet for octet, on every machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decode/side.h"

namespace tracegen {

struct Totals {
    uint64_t bytes = 0;    // the whole trace, title included
    uint64_t records = 0;  // record headers written
};

class Generator {
   public:
    explicit Generator(uint64_t seed);

    // The title length octet and the title.
    std::vector<unsigned char> head() const;

    // Appends the next records (one exchange of the simulated line: a frame and, often, the
    // reply it draws) to out and returns how many records it appended.
    unsigned next(std::vector<unsigned char>& out);

   private:
    struct Channel {
        unsigned lcn = 0;
        bool open = false;
        PerSide<unsigned> ps{};  // next P(S) sent by each side
    };

    uint64_t random();
    unsigned below(unsigned n) { return static_cast<unsigned>(random() % n); }
    bool chance(unsigned percent) { return below(1000) < percent * 10; }

    void record(std::vector<unsigned char>& out, Side side, const unsigned char* frame,
                size_t size);
    void record(std::vector<unsigned char>& out, Side side, const unsigned char* link,
                size_t link_size, const unsigned char* packet, size_t packet_size);
    void iframe(std::vector<unsigned char>& out, Side side,
                const std::vector<unsigned char>& packet);
    void sframe(std::vector<unsigned char>& out, Side side, unsigned type, bool pf,
                bool command = false);
    void uframe(std::vector<unsigned char>& out, Side side, unsigned control, bool command);
    void put_packet_header(std::vector<unsigned char>& p, unsigned lcn, unsigned type, bool q,
                           bool d) const;
    std::vector<unsigned char> packet_header(unsigned lcn, unsigned type, bool q, bool d) const;
    // An RR or RNR packet acknowledging up to pr.
    std::vector<unsigned char> flow_packet(unsigned lcn, unsigned type, unsigned pr) const;
    Channel* pick(bool open);  // a channel with a call up (or none), chosen at random
    void fill_data(std::vector<unsigned char>& packet, size_t n);

    void set_up_link(std::vector<unsigned char>& out);
    void data_exchange(std::vector<unsigned char>& out);
    void call(std::vector<unsigned char>& out);
    void clear(std::vector<unsigned char>& out);
    void packet_control(std::vector<unsigned char>& out);
    void link_trouble(std::vector<unsigned char>& out);
    void noise(std::vector<unsigned char>& out);

    uint64_t state_;
    uint32_t ticks_;
    uint64_t records_ = 0;
    bool link_up_ = false;
    bool modulo128_ = false;         // LAPB
    bool packet_modulo128_ = false;  // packet layer
    PerSide<unsigned> vs_{};         // next N(S) of each side
    static constexpr unsigned kChannels = 8;
    std::vector<Channel> channels_;
    std::vector<unsigned char> data_;
};

// Writes a whole trace of at least min_bytes octets (whole records only). Returns false when a
// write fails (errno tells why); totals holds what was written so far.
bool write_trace(std::FILE* out, uint64_t min_bytes, uint64_t seed, Totals& totals);

// The same trace in memory.
std::vector<unsigned char> make_trace(uint64_t min_bytes, uint64_t seed, Totals* totals = nullptr);

}  // namespace tracegen
