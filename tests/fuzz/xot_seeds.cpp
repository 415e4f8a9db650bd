// Writes the XOT fuzz target's seeds: small captures of a call over each link type and IP
// version, with segments cut inside packets, sent again and out of order, and a bad header.
#include <cstdio>
#include <string>

#include "bench/xotcap.h"

using namespace xotcap;

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    const Bytes call = framed("10 01 0B 44 12 34 56 78 00 01 00 00 00");
    const Bytes data = framed("10 01 00 48 49 4A"), clear = framed("10 01 13 05 2A");
    int n = 0;
    auto write = [&](const Capture& c) {
        const Bytes f = c.file();
        const std::string name = std::string(argv[1]) + "/xot-" + std::to_string(++n) + ".pcap";
        FILE* out = std::fopen(name.c_str(), "wb");
        if (out == nullptr || std::fwrite(f.data(), 1, f.size(), out) != f.size()) return false;
        return std::fclose(out) == 0;
    };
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
    return 0;
}
