// gzip data for the tests, written through zlib: whole members, as gzip(1) writes them.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

// Compresses the octets in a single deflate call, into a buffer sized beforehand for the worst
// case, and throws unless zlib reports the stream complete.
inline std::string gzip(const std::string& octets) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(octets.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(octets.data()));
    z.avail_in = static_cast<uInt>(octets.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Freed before the status is tested, so the throw below leaks nothing.
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}
