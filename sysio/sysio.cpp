// Descriptor I/O for the trace and the listing; see sysio.h.
#include "sysio/sysio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace sysio {
namespace {

constexpr size_t kBlock = kReadBlock;

// A trace is read through one read-ahead block. The program reads one trace at a time, so
// a few slots are plenty; a descriptor without a slot is read directly.
struct InChannel {
    unsigned char block[kBlock];
    Reader reader{block};
};

struct OutChannel {
    int fd = -1;
    bool failed = false;
    int err = 0;
    size_t used = 0;
    unsigned char block[kBlock];
};

InChannel in_channels[2];
OutChannel out_channels[4];

// Slots are claimed on first use and given back when a descriptor is opened again, since the
// number may then stand for another file.
Reader* reader_for(int fd) {
    Reader* free_slot = nullptr;
    for (InChannel& c : in_channels) {
        if (c.reader.fd() == fd) return &c.reader;
        if (c.reader.fd() < 0 && free_slot == nullptr) free_slot = &c.reader;
    }
    if (free_slot != nullptr) free_slot->reset(fd);
    return free_slot;
}

void release_in(int fd) {
    for (InChannel& c : in_channels)
        if (c.reader.fd() == fd) c.reader.reset(-1);
}

OutChannel* channel_for(int fd) {
    OutChannel* free_slot = nullptr;
    for (OutChannel& c : out_channels) {
        if (c.fd == fd) return &c;
        if (c.fd < 0 && free_slot == nullptr) free_slot = &c;
    }
    if (free_slot != nullptr) free_slot->fd = fd;
    return free_slot;
}

void release_out(int fd) {
    for (OutChannel& c : out_channels) {
        if (c.fd != fd) continue;
        c.fd = -1;
        c.failed = false;
        c.err = 0;
        c.used = 0;
    }
}

// Whether a failed read or write is to be tried again: it was interrupted, or the descriptor
// is one that someone set non-blocking (the flag belongs to a pipe or terminal we may share)
// and is not ready yet, so we wait until it is. Anything else is a failure.
bool again(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// read() that retries interruptions and short reads until count octets or the end of file.
long read_fully(int fd, unsigned char* buf, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd, buf + got, count - got);
        if (n < 0 && again(fd, POLLIN)) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

// One read(), retried only when interrupted or not ready.
long read_once(int fd, unsigned char* buf, size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, count);
        if (n < 0 && again(fd, POLLIN)) continue;
        return n;
    }
}

// Without a block to hold a peeked octet, asks where we stand in the file.
int eof_by_position(int fd) {
    struct stat st;
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ::fstat(fd, &st) < 0) return -1;
    return here >= st.st_size ? 1 : 0;
}

bool write_all(int fd, const unsigned char* buf, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, buf, count);
        if (n < 0 && again(fd, POLLOUT)) continue;
        if (n <= 0) return false;
        buf += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

int drain(OutChannel& c) {
    if (c.failed) {
        errno = c.err;
        return -1;
    }
    if (c.used > 0 && !write_all(c.fd, c.block, c.used)) {
        c.failed = true;
        c.err = errno != 0 ? errno : EIO;
        errno = c.err;
        return -1;
    }
    c.used = 0;
    return 0;
}

// The output slot of fd, or nullptr with errno set when there is no slot for it or an earlier
// write to it failed: a listing with a hole in it must not go on as if it were whole.
OutChannel* writable(int fd) {
    OutChannel* c = channel_for(fd);
    if (c == nullptr) {
        errno = EMFILE;
    } else if (c->failed) {
        errno = c->err;
        c = nullptr;
    }
    return c;
}

}  // namespace

// ---- Reader ----

void Reader::reset(int fd) {
    fd_ = fd;
    pos_ = end_ = 0;
}

bool Reader::has_block() {
    if (block_ != nullptr) return true;
    if (no_memory_) return false;
    own_.reset(new (std::nothrow) unsigned char[kBlock]);
    block_ = own_.get();
    no_memory_ = block_ == nullptr;
    return !no_memory_;
}

// One system read into the block: a pipe hands over what it has, and we come back for more.
long Reader::refill() {
    pos_ = end_ = 0;
    const long n = read_once(fd_, block_, kBlock);
    if (n > 0) end_ = static_cast<size_t>(n);
    return n;
}

long Reader::read_count(void* buf, size_t count) {
    auto* out = static_cast<unsigned char*>(buf);
    if (count <= end_ - pos_) {
        // Most reads are met from the block alone.
        if (count > 0) std::memcpy(out, block_ + pos_, count);
        pos_ += count;
        return static_cast<long>(count);
    }
    if (!has_block()) return read_fully(fd_, out, count);
    size_t got = 0;
    while (got < count) {
        if (pos_ == end_) {
            // A read larger than the block goes straight to the caller's buffer.
            if (count - got >= kBlock) {
                long n = read_fully(fd_, out + got, count - got);
                if (n < 0) return -1;
                got += static_cast<size_t>(n);
                break;
            }
            long n = refill();
            if (n < 0) return -1;
            if (n == 0) break;
        }
        size_t take = std::min(count - got, end_ - pos_);
        std::memcpy(out + got, block_ + pos_, take);
        pos_ += take;
        got += take;
    }
    return static_cast<long>(got);
}

long Reader::read_some(void* buf, size_t count) {
    auto* out = static_cast<unsigned char*>(buf);
    if (pos_ == end_ && count < kBlock && has_block()) {
        const long n = refill();
        if (n <= 0) return n;
    }
    if (pos_ < end_) {
        const size_t take = std::min(count, end_ - pos_);
        std::memcpy(out, block_ + pos_, take);
        pos_ += take;
        return static_cast<long>(take);
    }
    // A block as large as ours or larger goes straight to the caller.
    return read_once(fd_, out, count);
}

int Reader::at_eof() {
    if (pos_ < end_) return 0;
    if (!has_block()) return eof_by_position(fd_);
    long n = refill();
    if (n < 0) return -1;
    return n == 0 ? 1 : 0;
}

// ---- by descriptor ----

int open_file(const char* name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int open_read(const char* name) {
    const int fd = open_file(name);
    if (fd >= 0) release_in(fd);
    return fd;
}

int open_write(const char* name) {
    // Write-only: a listing is never read back, and a read end of a pipe or FIFO held here
    // would keep its reader's departure from ever being seen.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) release_out(fd);
    return fd;
}

long read_count(int fd, void* buf, size_t count) {
    Reader* r = reader_for(fd);
    if (r == nullptr) return read_fully(fd, static_cast<unsigned char*>(buf), count);
    return r->read_count(buf, count);
}

long read_some(int fd, void* buf, size_t count) {
    Reader* r = reader_for(fd);
    if (r == nullptr) return read_once(fd, static_cast<unsigned char*>(buf), count);
    return r->read_some(buf, count);
}

int at_eof(int fd) {
    Reader* r = reader_for(fd);
    if (r == nullptr) return eof_by_position(fd);
    return r->at_eof();
}

long write_text(int fd, const void* buf, size_t count) {
    OutChannel* c = writable(fd);
    if (c == nullptr) return -1;
    const auto* p = static_cast<const unsigned char*>(buf);
    // Line feeds become CR LF as the octets are copied into the block: each run up to a line
    // feed is one copy, and the block always keeps room for the CR LF that ends a run.
    const unsigned char* const end = p + count;
    while (p < end) {
        if (kBlock - c->used < 2 && drain(*c) < 0) return -1;
        const size_t span = std::min(static_cast<size_t>(end - p), kBlock - c->used - 1);
        const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', span));
        const size_t run = lf != nullptr ? static_cast<size_t>(lf - p) : span;
        std::memcpy(c->block + c->used, p, run);
        c->used += run;
        p += run;
        if (lf != nullptr) {
            c->block[c->used++] = '\r';
            c->block[c->used++] = '\n';
            ++p;
        }
    }
    return static_cast<long>(count);
}

namespace {

// Copies count octets into the block as they are, draining it whenever it is full.
bool copy_in(OutChannel& c, const unsigned char* p, size_t count) {
    for (size_t left = count; left > 0;) {
        if (c.used == kBlock && drain(c) < 0) return false;
        const size_t n = std::min(left, kBlock - c.used);
        std::memcpy(c.block + c.used, p, n);
        c.used += n;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

long write_binary(int fd, const void* buf, size_t count) {
    OutChannel* c = writable(fd);
    if (c == nullptr) return -1;
    if (!copy_in(*c, static_cast<const unsigned char*>(buf), count)) return -1;
    return static_cast<long>(count);
}

long write_line(int fd, const void* buf, size_t count) {
    OutChannel* c = writable(fd);
    if (c == nullptr) return -1;
    if (!copy_in(*c, static_cast<const unsigned char*>(buf), count)) return -1;
    if (kBlock - c->used < 2 && drain(*c) < 0) return -1;
    c->block[c->used++] = '\r';
    c->block[c->used++] = '\n';
    return static_cast<long>(count + 1);
}

int flush(int fd) {
    for (OutChannel& c : out_channels) {
        if (c.fd == fd) return drain(c);
    }
    return 0;
}

int close(int fd) {
    const int flushed = flush(fd);
    release_in(fd);
    release_out(fd);
    return ::close(fd) < 0 || flushed < 0 ? -1 : 0;
}

int flush_all() {
    int rc = 0;
    for (OutChannel& c : out_channels) {
        if (c.fd >= 0 && drain(c) < 0) rc = -1;
    }
    return rc;
}

}  // namespace sysio
