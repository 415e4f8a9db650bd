// Descriptor I/O for the trace and the listing; see sysio.h.
#include "sysio/sysio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sysio {
namespace {

constexpr size_t kBlock = size_t{256} * 1024;

// A trace is read through one read-ahead block. The program reads one trace at a time, so
// a few slots are plenty; a descriptor without a slot is read directly.
struct InChannel {
    int fd = -1;
    size_t pos = 0;
    size_t end = 0;
    unsigned char block[kBlock];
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
template <typename Channel, size_t N>
Channel* channel_for(Channel (&slots)[N], int fd) {
    Channel* free_slot = nullptr;
    for (Channel& c : slots) {
        if (c.fd == fd) return &c;
        if (c.fd < 0 && free_slot == nullptr) free_slot = &c;
    }
    if (free_slot != nullptr) free_slot->fd = fd;
    return free_slot;
}

template <typename Channel, size_t N>
void release(Channel (&slots)[N], int fd) {
    for (Channel& c : slots) {
        if (c.fd == fd) {
            c.fd = -1;
            c.pos = c.end = 0;
        }
    }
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

// One system read into the block: a pipe hands over what it has, and we come back for more.
long refill(InChannel& c) {
    c.pos = c.end = 0;
    for (;;) {
        ssize_t n = ::read(c.fd, c.block, kBlock);
        if (n < 0 && again(c.fd, POLLIN)) continue;
        if (n < 0) return -1;
        c.end = static_cast<size_t>(n);
        return n;
    }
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
    OutChannel* c = channel_for(out_channels, fd);
    if (c == nullptr) {
        errno = EMFILE;
    } else if (c->failed) {
        errno = c->err;
        c = nullptr;
    }
    return c;
}

}  // namespace

int open_read(const char* name) {
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    release(in_channels, fd);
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
    auto* out = static_cast<unsigned char*>(buf);
    InChannel* c = channel_for(in_channels, fd);
    if (c == nullptr) return read_fully(fd, out, count);

    if (count <= c->end - c->pos) {
        // Most reads are met from the block alone.
        std::memcpy(out, c->block + c->pos, count);
        c->pos += count;
        return static_cast<long>(count);
    }
    size_t got = 0;
    while (got < count) {
        if (c->pos == c->end) {
            // A read larger than the block goes straight to the caller's buffer.
            if (count - got >= kBlock) {
                long n = read_fully(fd, out + got, count - got);
                if (n < 0) return -1;
                got += static_cast<size_t>(n);
                break;
            }
            long n = refill(*c);
            if (n < 0) return -1;
            if (n == 0) break;
        }
        size_t take = std::min(count - got, c->end - c->pos);
        std::memcpy(out + got, c->block + c->pos, take);
        c->pos += take;
        got += take;
    }
    return static_cast<long>(got);
}

long read_some(int fd, void* buf, size_t count) {
    auto* out = static_cast<unsigned char*>(buf);
    InChannel* c = channel_for(in_channels, fd);
    if (c != nullptr && c->pos == c->end && count < kBlock) {
        const long n = refill(*c);
        if (n <= 0) return n;
    }
    if (c != nullptr && c->pos < c->end) {
        const size_t take = std::min(count, c->end - c->pos);
        std::memcpy(out, c->block + c->pos, take);
        c->pos += take;
        return static_cast<long>(take);
    }
    // A block as large as ours or larger goes straight to the caller.
    for (;;) {
        const ssize_t n = ::read(fd, out, count);
        if (n < 0 && again(fd, POLLIN)) continue;
        return n;
    }
}

int at_eof(int fd) {
    InChannel* c = channel_for(in_channels, fd);
    if (c == nullptr) {
        // Without a block to hold a peeked octet, ask where we stand in the file.
        struct stat st;
        off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here < 0 || ::fstat(fd, &st) < 0) return -1;
        return here >= st.st_size ? 1 : 0;
    }
    if (c->pos < c->end) return 0;
    long n = refill(*c);
    if (n < 0) return -1;
    return n == 0 ? 1 : 0;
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
    release(in_channels, fd);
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
