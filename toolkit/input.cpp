// The tools' input: a file or standard input, gzip data decompressed as it is read, a look at
// the first octets, and the lines of a text; see toolkit.h.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "sysio/sysio.h"
#include "toolkit/toolkit.h"

namespace toolkit {

// ---- gzip ----

// zlib's inflate over the raw descriptor: compressed octets in through one block, decompressed
// ones out through another, so that at_eof() can look ahead without losing anything.
struct Input::Gunzip {
    static constexpr size_t kBlock = size_t{64} * 1024;

    z_stream z{};
    bool live = false;     // inflateInit2 succeeded
    bool ended = false;    // nothing more comes out: the data ended, or fault says why not
    bool raw_eof = false;  // the descriptor has no more octets
    std::string fault;     // becomes the input's fault once the octets before it are read
    unsigned char in[kBlock];
    unsigned char out[kBlock];
    size_t out_pos = 0, out_end = 0;

    ~Gunzip() {
        if (live) inflateEnd(&z);
    }

    // The next compressed octets, when those in hand are used up. False on a read failure.
    bool refill(sysio::Reader& raw) {
        if (z.avail_in > 0 || raw_eof) return true;
        const long n = raw.read_count(in, sizeof in);
        if (n < 0) return false;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(n);
        if (static_cast<size_t>(n) < sizeof in) raw_eof = true;
        return true;
    }

    void stop(std::string why) {
        fault = std::move(why);
        ended = true;
    }

    // Inflates until octets come out or nothing more will (ended). False on a read failure,
    // errno telling why.
    bool more(sysio::Reader& raw) {
        out_pos = out_end = 0;
        while (out_end == 0 && !ended) {
            if (!refill(raw)) return false;
            if (z.avail_in == 0) {
                stop("the gzip data is cut short");
                break;
            }
            const uInt before = z.avail_in;
            z.next_out = out;
            z.avail_out = static_cast<uInt>(sizeof out);
            const int status = inflate(&z, Z_NO_FLUSH);
            out_end = sizeof out - z.avail_out;
            if (status == Z_STREAM_END) {
                if (!next_member(raw)) return false;
            } else if (status == Z_MEM_ERROR) {
                throw std::bad_alloc();
            } else if (status == Z_BUF_ERROR && out_end == 0 && z.avail_in == before) {
                stop("damaged gzip data");
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                stop(z.msg != nullptr ? std::string("damaged gzip data (") + z.msg + ")"
                                      : std::string("damaged gzip data"));
            }
        }
        return true;
    }

    // After a member's end: another member, the end of the data, or octets that are neither,
    // which are a fault rather than dropped.
    bool next_member(sysio::Reader& raw) {
        if (!refill(raw)) return false;
        if (z.avail_in == 0) {
            ended = true;
        } else if (z.next_in[0] != 0x1F) {
            stop("octets after the end of the gzip data");
        } else {
            inflateReset(&z);
        }
        return true;
    }
};

// Looks at the first two octets once: the gzip magic sets up the decompression, with those two
// octets as its first input; anything else is handed out as it is.
bool Input::start() {
    if (started_) return true;
    started_ = true;
    const long n = raw_.read_count(magic_, sizeof magic_);
    if (n < 0) {
        errno_ = errno;
        return false;
    }
    magic_end_ = static_cast<size_t>(n);
    if (n < 2 || magic_[0] != 0x1F || magic_[1] != 0x8B) return true;
    gz_ = std::make_unique<Gunzip>();
    // 16 + MAX_WBITS: a gzip wrapper, its header and CRC checked by zlib.
    if (const int status = inflateInit2(&gz_->z, 16 + MAX_WBITS); status != Z_OK) {
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        fault_ = "zlib cannot start";
        return false;
    }
    gz_->live = true;
    std::memcpy(gz_->in, magic_, 2);
    gz_->z.next_in = gz_->in;
    gz_->z.avail_in = 2;
    magic_end_ = 0;
    return true;
}

// Makes decompressed octets ready; false when none will come: at the end (fault_ empty, errno_
// 0) or on a failure, which stays.
bool Input::ready() {
    Gunzip& g = *gz_;
    while (g.out_pos == g.out_end) {
        if (g.ended) {
            fault_ = g.fault;
            return false;
        }
        if (!g.more(raw_)) {
            errno_ = errno;
            return false;
        }
    }
    return true;
}

// The octets after the look ahead: exactly count, or fewer at the end; -1 on a failure, which
// stays. A gzip fault fails the read that reaches it, since fewer octets would mean the end;
// only the look ahead (partial) takes the octets before it, and the next read fails.
long Input::fetch(void* buf, size_t count, bool partial) {
    if (failed() || !start()) return -1;
    auto* out = static_cast<unsigned char*>(buf);
    size_t got = 0;
    if (!gz_) {
        while (magic_pos_ < magic_end_ && got < count)
            out[got++] = magic_[magic_pos_++];
        if (got == count) return static_cast<long>(got);
        const long n = raw_.read_count(out + got, count - got);
        if (n < 0) {
            errno_ = errno;
            return -1;
        }
        return static_cast<long>(got) + n;
    }
    Gunzip& g = *gz_;
    while (got < count && ready()) {
        const size_t n = std::min(count - got, g.out_end - g.out_pos);
        std::memcpy(out + got, g.out + g.out_pos, n);
        g.out_pos += n;
        got += n;
    }
    return failed() && !(partial && got > 0) ? -1 : static_cast<long>(got);
}

// 1 at the end of the octets, 0 when some are left, -1 on a failure.
int Input::fetch_eof() {
    if (failed() || !start()) return -1;
    if (!gz_) {
        if (magic_pos_ < magic_end_) return 0;
        const int eof = raw_.at_eof();
        if (eof < 0) errno_ = errno;
        return eof;
    }
    if (ready()) return 0;
    return failed() ? -1 : 1;
}

// ---- Input ----

Input::Input() = default;

Input::~Input() {
    if (fd_ > 0) ::close(fd_);
}

bool Input::open(const std::string& arg, const char* what) {
    what_ = what;
    if (!open_quiet(arg)) {
        message(name_, error());
        return false;
    }
    if (const char* kind = foreign_kind(sniff())) {
        message(name_, std::string(kind) + ", not a " + what_);
        return false;
    }
    return true;
}

bool Input::open_quiet(const std::string& arg) {
    name_ = input_name(arg);
    fd_ = arg == "-" ? 0 : sysio::open_file(arg.c_str());
    if (fd_ < 0) {
        errno_ = errno;
        return false;
    }
    raw_.reset(fd_);
    id_ = id_of_fd(fd_);
    return true;
}

Sniffed Input::sniff() {
    if (ahead_.empty() && ahead_pos_ == 0) {
        ahead_.resize(kSniffSize);
        const long n = fetch(ahead_.data(), kSniffSize, true);
        ahead_.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n < 0) {
            ahead_pos_ = SIZE_MAX;  // the failure comes back from the first read
            return Sniffed::unknown;
        }
    }
    if (ahead_pos_ == SIZE_MAX) return Sniffed::unknown;
    return toolkit::sniff(ahead_.data() + ahead_pos_, ahead_.size() - ahead_pos_);
}

// The block takes over once the look ahead and the magic are handed out, for a plain descriptor
// that has not failed; gzip data comes through fetch() as before.
bool Input::block_ready() const {
    return !failed() && started_ && !gz_ && magic_pos_ >= magic_end_ && ahead_pos_ != SIZE_MAX &&
           ahead_pos_ >= ahead_.size();
}

// One system read into the block; false at the end of the octets or on a failure, which stays.
bool Input::refill_block() {
    if (!block_) block_ = std::make_unique<unsigned char[]>(kBlock);
    const long n = raw_.read_some(block_.get(), kBlock);
    if (n < 0) errno_ = errno;
    unread_ = {block_.get(), 0, n > 0 ? static_cast<size_t>(n) : 0};
    return n > 0;
}

// A read the block cannot meet alone: what it has, then more blocks, or the long way.
long Input::read_more(void* buf, size_t count) {
    auto* out = static_cast<unsigned char*>(buf);
    size_t got = unread_.size();  // fewer than count
    if (got > 0) std::memcpy(out, unread_.data + unread_.at, got);
    unread_.at = unread_.end;
    if (!block_ready()) {
        const long n = read_through(out + got, count - got);
        return n < 0 ? -1 : static_cast<long>(got) + n;
    }
    while (got < count) {
        if (count - got >= kBlock) {  // as large as a block: straight to the caller
            const long n = fetch(out + got, count - got);
            return n < 0 ? -1 : static_cast<long>(got) + n;
        }
        if (!refill_block()) return failed() ? -1 : static_cast<long>(got);
        const size_t n = std::min(count - got, unread_.end);
        std::memcpy(out + got, block_.get(), n);
        unread_.at = n;
        got += n;
    }
    return static_cast<long>(got);
}

int Input::at_eof_more() {
    if (!block_ready()) return at_eof_through();
    if (refill_block()) return 0;
    return failed() ? -1 : 1;
}

long Input::read_through(void* buf, size_t count) {
    if (ahead_pos_ == SIZE_MAX) return -1;
    auto* out = static_cast<unsigned char*>(buf);
    size_t got = 0;
    if (ahead_pos_ < ahead_.size()) {
        got = std::min(count, ahead_.size() - ahead_pos_);
        std::memcpy(out, ahead_.data() + ahead_pos_, got);
        ahead_pos_ += got;
        if (got == count) return static_cast<long>(got);
    }
    const long n = fetch(out + got, count - got);
    if (n < 0) return -1;
    return static_cast<long>(got) + n;
}

int Input::at_eof_through() {
    if (ahead_pos_ == SIZE_MAX) return -1;
    if (ahead_pos_ < ahead_.size()) return 0;
    return fetch_eof();
}

std::string Input::error() const {
    if (!fault_.empty()) return fault_;
    return std::strerror(errno_);
}

bool Input::compressed() const {
    return gz_ != nullptr;
}

size_t Input::file_size() const {
    struct stat st {};
    if (gz_ || fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return 0;
    return static_cast<size_t>(st.st_size);
}

bool read_all(Input& in, std::vector<unsigned char>& data) {
    constexpr size_t kChunk = 1 << 20;
    // A file's octets go into room made for all of them at once: grown as they come, the buffer
    // would be copied each time it doubles, the old and the new one held together at the peak.
    if (const size_t size = in.file_size(); size > 0) data.reserve(data.size() + size + 1);
    for (;;) {
        const size_t at = data.size();
        const size_t room = data.capacity() > at ? data.capacity() - at : kChunk;
        data.resize(at + room);
        const long got = in.read(data.data() + at, room);
        if (got < 0) return false;
        data.resize(at + static_cast<size_t>(got));
        if (static_cast<size_t>(got) < room) return true;
    }
}

// ---- LineReader ----

bool LineReader::fill() {
    if (eof_ || failed_) return false;
    const long n = in_.read(block_, sizeof block_);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<size_t>(n);
    if (end_ < sizeof block_) eof_ = true;
    return end_ > 0;
}

bool LineReader::next(std::string& line) {
    line.clear();
    if (too_long_ || failed_) return false;
    bool any = false;  // a line that ends at the end of the input without a line end
    for (;;) {
        if (pos_ == end_ && !fill()) {
            if (failed_ || !any) return false;
            ++number_;
            return true;
        }
        if (after_cr_) {
            after_cr_ = false;
            if (block_[pos_] == '\n') ++pos_;
            continue;
        }
        const unsigned char* start = block_ + pos_;
        size_t run = 0;
        while (pos_ + run < end_ && start[run] != '\n' && start[run] != '\r')
            ++run;
        if (line.size() + run > max_) {
            ++number_;
            too_long_ = true;
            return false;
        }
        line.append(reinterpret_cast<const char*>(start), run);
        pos_ += run;
        any = true;
        if (pos_ < end_) {
            after_cr_ = block_[pos_] == '\r';
            ++pos_;
            ++number_;
            return true;
        }
    }
}

}  // namespace toolkit
