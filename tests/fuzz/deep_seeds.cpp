// Writes the deep fuzz target's seeds: each packet of the deep decoder's table behind the
// option octets of both sides, one file each, into the folder named on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "deep_cases.h"
#include "hex.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: deep_seeds FOLDER\n");
        return 1;
    }
    int n = 0;
    for (const deep_cases::Case& c : deep_cases::kCases) {
        const std::vector<unsigned char> octets = hex(c.packet);
        for (int option : {0x00, 0x03}) {
            const std::string name = std::string(argv[1]) + "/packet-" + std::to_string(n++);
            FILE* f = std::fopen(name.c_str(), "wb");
            if (f == nullptr || std::fputc(option, f) == EOF ||
                std::fwrite(octets.data(), 1, octets.size(), f) != octets.size() ||
                std::fclose(f) != 0) {
                std::perror(name.c_str());
                return 2;
            }
        }
    }
    return 0;
}
