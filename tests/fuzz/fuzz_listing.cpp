// Fuzz target: the whole road from trace octets to listing, in process. The first input octet
// picks the options, the rest is the trace. Beyond what the sanitizers catch, every listing
// must come with status 0 and pass the listing check: only octets of the file, at their place.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "listing/x25dec.h"
#include "driver/lnkshow.h"
#include "listing_check.h"
#include "sysio/sysio.h"

namespace {

// The trace and the listing live in memory files, reached by name like any other file.
struct Files {
    int trace = ::memfd_create("trace", 0);
    int listing = ::memfd_create("listing", 0);
    std::string trace_arg = "-i/proc/self/fd/" + std::to_string(trace);
    std::string listing_arg = "-o/proc/self/fd/" + std::to_string(listing);
};

[[noreturn]] void fault(const char* what, const std::string& listing) {
    std::fprintf(stderr, "fuzz_listing: %s\n--- listing ---\n%s\n", what, listing.c_str());
    std::abort();
}

// Option octet: bits 0-1 mode (3: no -m, the default), bits 2-3 none/-a/-h/-A, bits 4-5
// none/-c/-s/-C, bit 6 upper-case letters, bit 7 the options before -i.
listing_check::Options pick(unsigned bits, std::vector<std::string>& args) {
    listing_check::Options o;
    const bool upper = (bits & 0x40) != 0;
    auto option = [&](char letter, const std::string& value = "") {
        args.push_back(std::string("-") + static_cast<char>(upper ? letter - 32 : letter) + value);
    };
    if ((bits & 3) != 3) {
        o.mode = static_cast<int>(bits & 3);
        option('m', std::to_string(o.mode));
    }
    // Two bits choose between two switches: 1 and 3 the first, which the options record, 2 the
    // other, 0 neither.
    auto either = [&](unsigned two_bits, bool& first_set, char first, char other) {
        if (two_bits == 2) option(other);
        if (two_bits % 2 == 0) return;
        first_set = true;
        option(first);
    };
    either((bits >> 2) & 3, o.ascii, 'a', 'h');
    either((bits >> 4) & 3, o.complete, 'c', 's');
    return o;
}

std::string contents(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    std::string s(static_cast<size_t>(st.st_size), '\0');
    if (::pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) s.clear();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Files files;
    if (files.trace < 0 || files.listing < 0) fault("no memory file", "");
    const unsigned bits = size > 0 ? data[0] : 0;
    const std::string trace(reinterpret_cast<const char*>(data) + (size > 0), size - (size > 0));

    if (::ftruncate(files.trace, 0) != 0 ||
        ::pwrite(files.trace, trace.data(), trace.size(), 0) != static_cast<ssize_t>(trace.size()))
        fault("cannot store the trace", "");

    std::vector<std::string> options;
    const listing_check::Options o = pick(bits, options);
    std::vector<std::string> args{"lnkshow"};
    if ((bits & 0x80) != 0) args.insert(args.end(), options.begin(), options.end());
    args.push_back(files.trace_arg);
    args.push_back(files.listing_arg);
    if ((bits & 0x80) == 0) args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const int status = lnkshow_main(static_cast<int>(args.size()), argv.data());
    // The program leaves its files open for the process's end; this process goes on.
    sysio::close(sfile_handle);
    sysio::close(dfile_handle);

    const std::string listing = contents(files.listing);
    if (status != 0) fault("a readable trace did not list with status 0", listing);
    const std::string why = listing_check::check(trace, listing, o);
    if (!why.empty()) fault(why.c_str(), listing);
    return 0;
}
