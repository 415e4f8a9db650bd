// The companion tools' common conventions; see toolkit.h.
#include "toolkit/toolkit.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "capture/pcapng.h"
#include "sysio/sysio.h"
#include "trace/names.h"

namespace toolkit {
namespace {

const char* program_name = "tool";
const char* program_version = "unknown";

}  // namespace

namespace {

// Standard error through sysio, so that a non-blocking descriptor is waited on.
void to_stderr(const std::string& text) {
    sysio::write_binary(2, text.data(), text.size());
    sysio::flush(2);
}

int to_stdout(const char* text) {
    const size_t n = std::strlen(text);
    if (sysio::write_binary(1, text, n) < 0 || sysio::flush(1) < 0) {
        return fail(output_name("-"), std::strerror(errno), kExitIo);
    }
    return kExitOk;
}

// The option being looked at, as the user wrote it: "--name" without any "=value", or the
// short option's whole character (a UTF-8 letter is more than one octet).
std::string written_option(const char* arg, int optopt_value) {
    if (arg != nullptr && arg[0] == '-' && arg[1] == '-') {
        const char* eq = std::strchr(arg, '=');
        return eq != nullptr ? std::string(arg, static_cast<size_t>(eq - arg)) : std::string(arg);
    }
    const auto c = static_cast<unsigned char>(optopt_value);
    if (c < 0x80 || arg == nullptr) return std::string("-") + static_cast<char>(c);
    const char* at = std::strchr(arg + 1, static_cast<char>(c));
    if (at == nullptr) return std::string("-") + static_cast<char>(c);
    const std::string_view rest(at);
    const size_t n = utf8_length(rest);
    return "-" + std::string(rest.substr(0, n == 0 ? 1 : n));
}

bool has_long_value(const char* arg) {
    return arg != nullptr && arg[0] == '-' && arg[1] == '-' && std::strchr(arg, '=') != nullptr;
}

}  // namespace

void set_program(const char* name, const char* version) {
    program_name = name;
    program_version = version;
}

const char* program() {
    return program_name;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    escape_each(text, [&](const char* p, size_t n) { out.append(p, n); });
    return out;
}

std::string clip(std::string_view text, size_t max) {
    size_t at = 0;
    for (size_t chars = 0; at < text.size() && chars < max; ++chars) {
        const size_t n = utf8_length(text.substr(at));
        at += n == 0 ? 1 : n;
    }
    if (at >= text.size()) return std::string(text);
    return std::string(text.substr(0, at)) + "...";
}

std::string quoted(std::string_view text) {
    return "'" + clip(text) + "'";
}

void message(std::string_view where, std::string_view reason) {
    std::string line = program_name;
    line += ": ";
    if (!where.empty()) {
        line += escape(where);
        line += ": ";
    }
    line += escape(reason);
    line += '\n';
    to_stderr(line);
}

int fail(std::string_view where, std::string_view reason, int status) {
    message(where, reason);
    return status;
}

int usage_error(std::string_view reason) {
    message("", reason);
    to_stderr(std::string("Try '") + program_name + " --help' for more information.\n");
    return kExitUsage;
}

std::string input_name(std::string_view arg) {
    return arg == "-" ? "standard input" : std::string(arg);
}

std::string output_name(std::string_view arg) {
    return arg == "-" ? "standard output" : std::string(arg);
}

int parse_options(int argc, char** argv, std::string_view short_options,
                  std::span<const option> long_options, const char* usage,
                  const OptionHandler& handler, std::vector<std::string>& names) {
    // "-" first: every name comes back in its place, so options may follow names even where
    // POSIXLY_CORRECT would stop at the first name; ":" first after it: a missing value is
    // told apart from an unknown option.
    const std::string optstring = "-:" + std::string(short_options) + "hV";
    std::vector<option> all(long_options.begin(), long_options.end());
    all.push_back({"help", no_argument, nullptr, 'h'});
    all.push_back({"version", no_argument, nullptr, 'V'});
    all.push_back({nullptr, 0, nullptr, 0});
    ::opterr = 0;
    ::optind = 0;  // start afresh, for callers that parse more than once
    for (;;) {
        const int at = ::optind == 0 ? 1 : ::optind;
        const char* arg = at < argc ? argv[at] : nullptr;
        const int c = ::getopt_long(argc, argv, optstring.c_str(), all.data(), nullptr);
        if (c == -1) break;
        if (c == 1) {
            names.emplace_back(::optarg);
            continue;
        }
        if (c == ':')
            return usage_error("option '" + written_option(arg, ::optopt) + "' needs a value");
        if (c == '?') {
            if (::optopt != 0 && has_long_value(arg)) {
                return usage_error("option '" + written_option(arg, 0) + "' takes no value");
            }
            return usage_error("unknown option '" + written_option(arg, ::optopt) + "'");
        }
        if (c == 'h') return to_stdout(usage);
        if (c == 'V') {
            return to_stdout((std::string(program_name) + " " + program_version + "\n").c_str());
        }
        const int status = handler(c, ::optarg);
        if (status >= 0) return status;
    }
    for (int i = ::optind; i < argc; ++i)
        names.emplace_back(argv[i]);  // after "--"
    for (const std::string& name : names) {
        if (name.empty()) return usage_error("an empty file name");
    }
    return -1;
}

int file_names(const std::vector<std::string>& names, std::initializer_list<std::string*> files,
               size_t needed, std::string_view missing) {
    if (names.size() < needed) return usage_error(missing);
    if (names.size() > files.size()) return usage_error("too many arguments");
    auto name = names.begin();
    for (std::string* file : files) {
        if (name == names.end()) break;
        *file = *name++;
    }
    return -1;
}

bool parse_number(std::string_view text, uint64_t min, uint64_t max, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (v > max / 10) return false;
        v *= 10;
        if (digit > max - v) return false;
        v += digit;
    }
    if (v < min) return false;
    value = v;
    return true;
}

FileId id_of_fd(int fd) {
    struct stat st;
    FileId id;
    if (::fstat(fd, &st) != 0) return id;
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.regular = S_ISREG(st.st_mode);
    return id;
}

FileId id_of_path(const std::string& path) {
    struct stat st;
    FileId id;
    if (::stat(path.c_str(), &st) != 0) return id;
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.regular = S_ISREG(st.st_mode);
    return id;
}

namespace {

// The magics of the files people give a tool by mistake. Each is checked in full, so that a
// trace whose title length and title happen to begin alike is taken for one only when every
// octet of the magic is there.
Sniffed sniff_foreign(const unsigned char* p, size_t n) {
    auto starts = [&](std::string_view magic) {
        return n >= magic.size() && std::memcmp(p, magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (starts("%PDF-"sv)) return Sniffed::pdf;
    if (starts("PK\3\4"sv) || starts("PK\5\6"sv) || starts("PK\7\x08"sv)) return Sniffed::zip;
    if (starts("\x7F"
               "ELF"sv))
        return Sniffed::elf;
    if (starts("\x1F\x8B\x08"sv) && n >= 4 && (p[3] & 0xE0) == 0) return Sniffed::gzip;
    if (starts("BZh"sv) && n >= 4 && p[3] >= '1' && p[3] <= '9') return Sniffed::bzip2;
    if (starts("\xFD"
               "7zXZ\0"sv))
        return Sniffed::xz;
    if (starts("\x28\xB5\x2F\xFD"sv)) return Sniffed::zstd;
    return Sniffed::unknown;
}

// What a file that is plainly no input of ours is; no text for the kinds an input may be.
constexpr auto kForeignKinds = names::table<Sniffed>({
    nullptr,                                                    // unknown
    nullptr,                                                    // pcap
    nullptr,                                                    // pcapng
    nullptr,                                                    // trace_text
    nullptr,                                                    // utf8_bom
    nullptr,                                                    // utf16
    "a PDF document",                                           // pdf
    "a ZIP archive",                                            // zip
    "an ELF file (a program or library)",                       // elf
    "gzip data compressed twice",                               // gzip
    "bzip2 data (decompress it first; gzip is read as it is)",  // bzip2
    "xz data (decompress it first; gzip is read as it is)",     // xz
    "zstd data (decompress it first; gzip is read as it is)",   // zstd
});

}  // namespace

const char* foreign_kind(Sniffed s) {
    return kForeignKinds[s];
}

Sniffed sniff(const unsigned char* p, size_t n) {
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
               static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
    };
    namespace ng = capture::pcapng;
    if (n >= 12 && le32(0) == ng::kSectionHeader) {
        const uint32_t order = le32(8);
        if (order == ng::kByteOrder || order == ng::kByteOrderSwapped) return Sniffed::pcapng;
    }
    if (n >= 8) {
        const uint32_t magic = le32(0);
        const bool little = magic == ng::kPcapMicros || magic == ng::kPcapNanos;
        const bool big = magic == ng::kPcapMicrosSwapped || magic == ng::kPcapNanosSwapped;
        // Version 2.x as well, so a trace whose title happens to start so is not taken for one.
        if ((little && p[4] == 2 && p[5] == 0) || (big && p[4] == 0 && p[5] == 2)) {
            return Sniffed::pcap;
        }
    }
    if (const Sniffed kind = sniff_foreign(p, n); kind != Sniffed::unknown) return kind;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return Sniffed::utf8_bom;
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        return Sniffed::utf16;
    }
    // Without a mark: ASCII letters with a zero octet beside each.
    if (n >= 4 && ((p[0] != 0 && p[1] == 0 && p[2] != 0 && p[3] == 0) ||
                   (p[0] == 0 && p[1] != 0 && p[2] == 0 && p[3] != 0))) {
        return Sniffed::utf16;
    }
    // Trace text: lines of printable text whose first word is one of its keywords or a
    // comment. A binary trace has a record header, with octets below 0x20, soon after its title.
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n'))
        ++i;
    bool lines = false;
    for (size_t k = 0; k < n; ++k) {
        if (p[k] == '\n') lines = true;
        if (p[k] < 0x20 && p[k] != '\t' && p[k] != '\r' && p[k] != '\n') return Sniffed::unknown;
    }
    if (!lines && n >= kSniffSize) return Sniffed::unknown;
    static const char* const kStarts[] = {"#",    "title ", "title\"", "raw ",
                                          "rcv ", "snd ",   "dir=",    "flags="};
    for (const char* start : kStarts) {
        const size_t len = std::strlen(start);
        if (n - i >= len && strncasecmp(reinterpret_cast<const char*>(p + i), start, len) == 0) {
            return Sniffed::trace_text;
        }
    }
    return Sniffed::unknown;
}

// ---- Output ----

namespace {

// The folder part of a path, for the temporary file beside it.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Output::~Output() {
    if (fd_ > 1) sysio::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

int Output::open(const std::string& arg, const Input& input, Kind kind, const char* what) {
    name_ = output_name(arg);
    if (arg == "-") {
        const FileId out = id_of_fd(1);
        if (out.regular && out == input.id()) {
            return usage_error(std::string("standard output is the ") + input.what() + " itself");
        }
        if (kind == binary && ::isatty(1)) {
            return usage_error(std::string("the ") + what +
                               " is binary: name an output file or redirect the output");
        }
        fd_ = 1;
        return kExitOk;
    }
    if (id_of_path(arg) == input.id()) {
        return usage_error("output " + quoted(arg) + " is the " + input.what() + " itself");
    }
    struct stat st;
    const bool exists = ::stat(arg.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: there is no whole file to keep, so it is written as it goes.
        fd_ = ::open(arg.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) return fail(name_, std::strerror(errno), kExitIo);
        return kExitOk;
    }
    // Through a symbolic link the file it names is the one replaced, and the link stays.
    target_ = arg;
    if (exists) {
        char* real = ::realpath(arg.c_str(), nullptr);
        if (real != nullptr) {
            target_ = real;
            std::free(real);
        }
    }
    std::string templ = folder_of(target_) + "/." + base_of(target_) + ".XXXXXX";
    fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd_ < 0) return fail(name_, std::strerror(errno), kExitIo);
    temp_ = templ;
    // The new file gets the old one's permissions, or those a new file would get.
    if (::fchmod(fd_, exists ? st.st_mode & 07777 : new_file_mode()) != 0) {
        return fail(name_, std::strerror(errno), kExitIo);
    }
    return kExitOk;
}

bool Output::write(const void* buf, size_t count) {
    return sysio::write_binary(fd_, buf, count) >= 0;
}

int Output::write_failed() {
    return fail(name_, std::strerror(errno), kExitIo);
}

int Output::commit() {
    if (sysio::flush(fd_) < 0) return write_failed();
    if (temp_.empty()) {
        if (fd_ > 1) {
            const int fd = fd_;
            fd_ = -1;
            if (sysio::close(fd) < 0) return write_failed();
        }
        return kExitOk;
    }
    // Only once the octets are on the disk may the name point at them.
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int err = errno;
        sysio::close(fd);
        errno = err;
        return write_failed();
    }
    if (sysio::close(fd) < 0) return write_failed();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return write_failed();
    temp_.clear();
    return kExitOk;
}

int guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail("", "out of memory", kExitIo);
    }
}

}  // namespace toolkit
