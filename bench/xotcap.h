// XOT captures built to order, for the tests and the benchmark: TCP segments with the payloads
// and sequence numbers the caller chooses, over Ethernet, Linux cooked or raw IP, IPv4 or IPv6,
// written by the capture layer, a tenth of a second apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace xotcap {

using Bytes = std::vector<unsigned char>;

enum class Link { kEthernet, kLinuxSll, kRaw };

inline Bytes hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (const char c : text) {
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// An X.25 packet behind its XOT header.
inline Bytes framed(const std::string& packet_hex, unsigned version = 0) {
    const Bytes p = hex(packet_hex);
    Bytes out{static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version),
              static_cast<unsigned char>(p.size() >> 8), static_cast<unsigned char>(p.size())};
    for (const unsigned char o : p)
        out.push_back(o);
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr unsigned kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

// One TCP connection's two ends; segments are written in the order the test adds them.
class Capture {
   public:
    explicit Capture(Link link = Link::kEthernet, bool v6 = false) : link_(link), v6_(v6) {}

    // The initiator is A (port 40001), the responder B (port 1998) unless set.
    uint16_t port_a = 40001, port_b = 1998;
    // Added to both initial sequence numbers: a new connection on the same ports has others.
    uint32_t isn_shift = 0;

    // A segment from A (from_a) or B with seq relative to that side's initial number + 1.
    void segment(bool from_a, uint32_t rel_seq, const Bytes& payload,
                 unsigned flags = kAck | kPsh) {
        const uint32_t isn = (from_a ? kIsnA : kIsnB) + isn_shift;
        const uint32_t seq = (flags & kSyn) ? isn : isn + 1 + rel_seq;
        frames_.push_back(frame(from_a, seq, flags, payload));
    }
    void handshake() {
        segment(true, 0, {}, kSyn);
        segment(false, 0, {}, kSyn | kAck);
        segment(true, 0, {}, kAck);
    }
    // Payload from one side appended at that side's current position.
    void send(bool from_a, const Bytes& payload) {
        uint32_t& at = from_a ? sent_a_ : sent_b_;
        segment(from_a, at, payload);
        at += static_cast<uint32_t>(payload.size());
    }
    void close() {
        segment(true, sent_a_, {}, kFin | kAck);
        segment(false, sent_b_, {}, kFin | kAck);
    }
    uint32_t sent(bool from_a) const { return from_a ? sent_a_ : sent_b_; }

    Bytes file() const { return file_of({this}); }

    // One capture of several connections, each one's segments after the one before.
    static Bytes file_of(const std::vector<const Capture*>& in_turn,
                         capture::Format format = capture::Format::pcap) {
        capture::Setup setup;
        setup.format = format;
        setup.link = &in_turn.front()->link_type();
        setup.max_frame = 262144;
        capture::Writer w(setup);
        Bytes out;
        w.header(out);
        uint64_t tenths = 0;
        for (const Capture* c : in_turn)
            for (const Bytes& f : c->frames_) {
                capture::Frame fr;
                fr.seconds = 1700000000 + tenths / 10;  // from 2023-11-14 22:13:20 UTC
                fr.micros = static_cast<uint32_t>(tenths % 10 * 100000);
                ++tenths;
                fr.octets = f.data();
                fr.present = fr.length = f.size();
                w.frame(out, fr);
            }
        return out;
    }

   private:
    static constexpr uint32_t kIsnA = 0xFFFFFF00u, kIsnB = 1000;  // A's wraps past 2^32

    const capture::LinkType& link_type() const {
        static const capture::LinkType kEth{"en10mb", 1, 0}, kSll{"linux-sll", 113, 0},
            kRaw{"raw", 101, 0};
        return link_ == Link::kEthernet ? kEth : link_ == Link::kLinuxSll ? kSll : kRaw;
    }

    static void put16(Bytes& b, unsigned v) {
        b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
    }
    static void put32(Bytes& b, uint32_t v) {
        put16(b, v >> 16);
        put16(b, v & 0xFFFF);
    }

    Bytes frame(bool from_a, uint32_t seq, unsigned flags, const Bytes& payload) const {
        Bytes tcp;
        put16(tcp, from_a ? port_a : port_b);
        put16(tcp, from_a ? port_b : port_a);
        put32(tcp, seq);
        put32(tcp, 0);
        tcp.push_back(0x50);
        tcp.push_back(static_cast<unsigned char>(flags));
        put16(tcp, 65535);
        put32(tcp, 0);  // checksum (not checked) and urgent pointer
        tcp.insert(tcp.end(), payload.begin(), payload.end());
        Bytes ip;
        const unsigned char a = from_a ? 1 : 2, b = from_a ? 2 : 1;
        if (!v6_) {
            ip = {0x45, 0};
            put16(ip, static_cast<unsigned>(20 + tcp.size()));
            put32(ip, 0x40000000u);  // id 0, don't fragment
            ip.insert(ip.end(), {64, 6, 0, 0, 192, 0, 2, a, 192, 0, 2, b});
        } else {
            ip = {0x60, 0, 0, 0};
            put16(ip, static_cast<unsigned>(tcp.size()));
            ip.insert(ip.end(), {6, 64});
            for (const unsigned char end : {a, b}) {
                ip.insert(ip.end(), {0x20, 0x01, 0x0d, 0xb8});
                ip.insert(ip.end(), 11, 0);
                ip.push_back(end);
            }
        }
        ip.insert(ip.end(), tcp.begin(), tcp.end());
        Bytes f;
        const unsigned type = v6_ ? 0x86DD : 0x0800;
        if (link_ == Link::kEthernet) {
            f = {2, 0, 0, 0, 0, b, 2, 0, 0, 0, 0, a};
            put16(f, type);
        } else if (link_ == Link::kLinuxSll) {
            f = {0, static_cast<unsigned char>(from_a ? 4 : 0), 0, 1, 0, 6, 2, 0, 0, 0, 0, a, 0, 0};
            put16(f, type);
        }
        f.insert(f.end(), ip.begin(), ip.end());
        if (link_ == Link::kEthernet)
            while (f.size() < 60)
                f.push_back(0);  // Ethernet pads short frames
        return f;
    }

    Link link_;
    bool v6_;
    std::vector<Bytes> frames_;
    uint32_t sent_a_ = 0, sent_b_ = 0;
};

}  // namespace xotcap
