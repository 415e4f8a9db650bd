// gentrace FILE MEGABYTES [SEED]: writes a realistic trace of at least that many megabytes
// (10^6 octets) to FILE, or to standard output when FILE is "-".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/tracegen.h"

// Turns the arguments into a size and a seed, has tracegen write the trace to the chosen stream
// and reports the totals; status 1 means bad arguments, 2 a failed open or write.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: gentrace FILE MEGABYTES [SEED]\n");
        return 1;
    }
    const double megabytes = std::strtod(argv[2], nullptr);
    // Base 0 also takes hex and octal: 0x10 is 16, 010 is 8.
    const uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 0) : 1;
    // Text that is no number parses as 0 and stops here; the negated test also rejects NaN.
    if (!(megabytes > 0)) {
        std::fprintf(stderr, "gentrace: %s: not a size in megabytes\n", argv[2]);
        return 1;
    }
    const bool to_stdout = std::strcmp(argv[1], "-") == 0;
    std::FILE* out = to_stdout ? stdout : std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "gentrace: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    tracegen::Totals totals;
    // fclose flushes buffered octets, so its failure counts as a failed write.
    if (!tracegen::write_trace(out, static_cast<uint64_t>(megabytes * 1e6), seed, totals) ||
        (!to_stdout && std::fclose(out) != 0)) {
        std::fprintf(stderr, "gentrace: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    // Goes to stderr because stdout may carry the trace.
    std::fprintf(stderr, "%llu records, %llu octets\n",
                 static_cast<unsigned long long>(totals.records),
                 static_cast<unsigned long long>(totals.bytes));
    return 0;
}
