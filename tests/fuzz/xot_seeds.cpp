// Writes the XOT fuzz target's seeds: small captures of a call over each link type and IP
// version, with segments cut inside packets, sent again and out of order, and a bad header; a
// close ahead of a gap, an RST outside the window, overlaps of every kind, a new SYN over an
// open gap and a stream that ends inside a packet.
#include <cstdio>
#include <string>

#include "bench/xotcap.h"

using namespace xotcap;

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    const Bytes call = framed("10 01 0B 44 12 34 56 78 00 01 00 00 00");
    const Bytes data = framed("10 01 00 48 49 4A"), clear = framed("10 01 13 05 2A");
    int n = 0;
    auto write_file = [&](const Bytes& f) {
        const std::string name = std::string(argv[1]) + "/xot-" + std::to_string(++n) + ".pcap";
        FILE* out = std::fopen(name.c_str(), "wb");
        if (out == nullptr || std::fwrite(f.data(), 1, f.size(), out) != f.size()) return false;
        return std::fclose(out) == 0;
    };
    auto write = [&](const Capture& c) { return write_file(c.file()); };
    for (const Link link : {Link::kEthernet, Link::kLinuxSll, Link::kRaw}) {
        for (const bool v6 : {false, true}) {
            Capture c(link, v6);
            c.handshake();
            c.send(true, cat({call, Bytes(data.begin(), data.begin() + 3)}));
            c.send(true, Bytes(data.begin() + 3, data.end()));
            c.send(false, framed("10 01 0F"));
            c.segment(true, c.sent(true) + static_cast<uint32_t>(clear.size()), framed("10 01 17"));
            c.send(true, clear);
            c.send(true, clear);
            c.send(false, framed("10 01 0F", 3));
            c.close();
            if (!write(c)) return 2;
        }
    }
    // A FIN ahead of a gap, the gap filled after it; an RST outside the window.
    {
        Capture c;
        c.handshake();
        c.send(true, call);
        const uint32_t gap = c.sent(true);
        c.segment(true, gap + static_cast<uint32_t>(data.size()), clear);
        c.segment(true, gap + static_cast<uint32_t>(data.size() + clear.size()), {}, kFin | kAck);
        c.segment(false, 0, {}, kFin | kAck);
        c.segment(true, 1000000, {}, kRst | kAck);
        c.segment(true, gap, data);
        if (!write(c)) return 2;
    }
    // Overlaps: an in-order segment over a waiting one, two waiting at one start, one lower.
    {
        Capture c;
        c.handshake();
        const uint32_t at = static_cast<uint32_t>(call.size());
        c.segment(true, at + static_cast<uint32_t>(data.size()), clear);
        c.segment(true, at, cat({data, framed("10 01 13 00 00")}));
        c.segment(true, at, Bytes(data.begin(), data.begin() + 5));
        c.segment(true, 0, cat({call, data}));
        if (!write(c)) return 2;
    }
    // A new SYN on the ports of a connection with an open gap, and a stream that ends inside a
    // packet.
    {
        Capture first, second;
        second.isn_shift = 5000;
        first.handshake();
        first.send(true, call);
        first.segment(true, first.sent(true) + 10, data);
        second.handshake();
        Bytes half = {0, 0, 0, 64, 0x10, 0x01, 0x00};
        half.resize(26, 0x41);
        second.send(true, half);
        second.close();
        if (!write_file(Capture::file_of({&first, &second}))) return 2;
    }
    return 0;
}
