// Descriptor I/O for the trace and the listing: reads of an exact count, an end-of-file test
// that works on pipes, and text-mode writes that store every line feed as CR LF.
//
// Reads go through a read-ahead block and writes through an output block per descriptor, so a
// large trace costs a few system calls per megabyte however small its records are.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace sysio {

// The octets that one read-ahead block holds.
constexpr size_t kReadBlock = size_t{256} * 1024;

// What a read-ahead block still holds, for a reader whose reads are mostly met from it without
// a call: the octets from at to end of data.
struct Unread {
    const unsigned char* data = nullptr;
    size_t at = 0, end = 0;

    bool empty() const { return at >= end; }
    size_t size() const { return end - at; }
    // count octets into buf, when the block holds them all (and count is not 0).
    bool copy(void* buf, size_t count) {
        if (count == 0 || count > end - at) return false;
        std::memcpy(buf, data + at, count);
        at += count;
        return true;
    }
    // count octets lent from the block, valid until it is filled again; null when it holds
    // fewer (or count is 0).
    const unsigned char* take(size_t count) {
        if (count == 0 || count > end - at) return nullptr;
        const unsigned char* lent = data + at;
        at += count;
        return lent;
    }
};

// A descriptor read through a read-ahead block of this object's own: the reads below for one
// file, held by whoever reads it, so that files can be read side by side from any thread. The
// functions by descriptor keep a few of these for a program that reads one trace at a time.
class Reader {
   public:
    // Reads through a block of its own, allocated at the first read; should there be no memory
    // for it, each read goes to the descriptor.
    Reader() = default;
    // Reads through the caller's block of kReadBlock octets, which outlives the reader.
    explicit Reader(unsigned char* block) : block_(block) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads fd from now on, with nothing read ahead (the number may stand for another file).
    // The descriptor stays the caller's to close.
    void reset(int fd);
    int fd() const { return fd_; }

    // As read_count(), read_some() and at_eof() below.
    long read_count(void* buf, size_t count);
    long read_some(void* buf, size_t count);
    int at_eof();

   private:
    bool has_block();
    long refill();

    int fd_ = -1;
    unsigned char* block_ = nullptr;
    std::unique_ptr<unsigned char[]> own_;
    bool no_memory_ = false;  // the block could not be allocated
    size_t pos_ = 0, end_ = 0;
};

// Opens a trace for reading, octet for octet. Directories are refused. -1 on failure.
int open_read(const char* name);

// Opens a listing for writing only: created with permission to write when missing, truncated
// when present. A FIFO waits for its reader. -1 on failure.
int open_write(const char* name);

// Reads count octets, or as many as are left before the end of the file: short reads from
// pipes and slow devices are retried until the count is met. Returns the octets read (0 at the
// end of the file) or -1 on failure.
long read_count(int fd, void* buf, size_t count);

// Reads what one system read gives, up to count octets: those left in the read-ahead block,
// or else one read, which a pipe answers with what it has. Returns the octets read (0 at the end
// of the file) or -1 on failure. For a reader that keeps a block of its own.
long read_some(int fd, void* buf, size_t count);

// 1 when the next read would find the end of the file, 0 when octets are left, -1 on failure.
int at_eof(int fd);

// Opens a file for reading as open_read() does, for a Reader: directories are refused. -1 on
// failure.
int open_file(const char* name);

// Writes count octets in text mode: each line feed is stored as CR LF. Returns count, or -1
// when the descriptor has failed (the failure is sticky; errno tells why).
long write_text(int fd, const void* buf, size_t count);

// Writes count octets that hold no line feed, then a line end (stored as CR LF): a listing line
// whose writer knows it has no line feed inside is copied without being searched. Returns
// count + 1, or -1 as write_text does.
long write_line(int fd, const void* buf, size_t count);

// Writes count octets as they are, for the binary files the tools write (a trace, a capture).
// Returns count, or -1 as write_text does.
long write_binary(int fd, const void* buf, size_t count);

// Writes out what is buffered for fd. 0, or -1 on failure.
int flush(int fd);

// Flushes what is buffered for fd and closes it. 0, or -1 if the flush or the close failed.
int close(int fd);

// Flushes every descriptor that has buffered output. 0, or -1 if any failed.
int flush_all();

}  // namespace sysio
