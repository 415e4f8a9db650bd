// lnk2pcap: converts a line trace into a classic pcap capture, one packet per record, so that a
// frame the listing only summarises can be taken apart in a packet analyser.
//
// The capture is written little-endian whatever the host, so the same trace always gives the
// same file, octet for octet.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifndef LNK_VERSION
#define LNK_VERSION "unknown"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitIo = 2;

constexpr char kUsage[] =
    "Usage: lnk2pcap [OPTION]... TRACE [OUT.pcap]\n"
    "Convert a line trace into a pcap capture file, one packet per record.\n"
    "\n"
    "TRACE '-' reads the trace from standard input; without OUT, or with '-',\n"
    "the capture goes to standard output.\n"
    "\n"
    "  -l, --linktype=TYPE    sita: LINKTYPE_SITA (196), decoded as LAPB and X.25;\n"
    "                         the default\n"
    "                         lapb-with-dir: LINKTYPE_LAPB_WITH_DIR (207)\n"
    "  -d, --date=YYYY-MM-DD  the day of the first record (default 1970-01-01);\n"
    "                         the day moves on at every midnight the trace passes\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "A summary goes to standard error at the end. Exit status: 0 converted,\n"
    "1 a bad command line, 2 a read or write failure.\n";

// How a record's direction reaches the capture: the link-type code in the file header and the
// pseudo-header written ahead of every frame.
struct LinkType {
    const char* name;
    uint32_t code;
    size_t pseudo_size;
    void (*pseudo)(bool received, unsigned char* out);
};

// Flags, signals, two error octets and the protocol; bit 0 of the flags marks a frame that came
// from the remote end, and protocol 1 hands the frame to the LAPB decoder.
void sita_pseudo(bool received, unsigned char* out) {
    out[0] = received ? 0x01 : 0x00;
    out[1] = out[2] = out[3] = 0x00;
    out[4] = 0x01;
}

void lapb_pseudo(bool received, unsigned char* out) {
    out[0] = received ? 0x00 : 0x01;
}

constexpr LinkType kLinkTypes[] = {
    {"sita", 196, 5, sita_pseudo},
    {"lapb-with-dir", 207, 1, lapb_pseudo},
};

constexpr size_t kMaxFrame = 65535;  // the record's length field is 16 bits
constexpr uint64_t kMicrosPerDay = 86400ull * 1000000ull;
constexpr uint64_t kLastSecond = 0xFFFFFFFFull;  // a pcap time stamp holds 32 bits of seconds

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap_year(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "YYYY-MM-DD" to days since 1970-01-01; false for anything else, or a day whose midnight a
// pcap time stamp cannot hold.
bool parse_date(std::string_view text, int64_t& days) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    unsigned y = 0, m = 0, d = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4 || i == 7) continue;
        if (text[i] < '0' || text[i] > '9') return false;
        unsigned& field = i < 4 ? y : i < 7 ? m : d;
        field = field * 10 + static_cast<unsigned>(text[i] - '0');
    }
    static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    if (d > kMonthDays[m - 1] + (m == 2 && leap_year(y) ? 1 : 0)) return false;
    days = days_from_civil(y, m, d);
    return days >= 0 && static_cast<uint64_t>(days) * 86400 <= kLastSecond;
}

// Microseconds after midnight of the time the listing shows for a tick count (18.206 ticks a
// second). The listing's clock multiplies in 32 bits, so a count past 2^32 / 1000 wraps there;
// wrapping the same way puts every packet inside the tenth of a second its listing entry shows.
uint64_t time_of_day_us(uint32_t ticks) {
    const uint32_t milliticks = ticks * 1000u;
    return static_cast<uint64_t>(milliticks) * 1000000u / 18206u % kMicrosPerDay;
}

void put32(unsigned char* at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<unsigned char>(value >> (8 * k));
}

void put16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

struct Counts {
    unsigned long written = 0, cut_short = 0, midnights = 0;
    bool stopped_at_zero = false;    // a length field of 0 ended the conversion
    bool incomplete_at_end = false;  // a header cut short, or a header with no frame after it
};

std::string plural(unsigned long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary(const Counts& c) {
    std::string s = "lnk2pcap: " + plural(c.written, "record", "records") + " written, " +
                    std::to_string(c.cut_short) + " cut short, " +
                    plural(c.midnights, "midnight", "midnights") + " crossed";
    if (c.stopped_at_zero) s += ", stopped at a record of length 0";
    if (c.incomplete_at_end) s += ", an incomplete record at the end left out";
    return s + "\n";
}

int report(const std::string& where, const std::string& reason, int status) {
    std::fprintf(stderr, "lnk2pcap: %s: %s\n", where.c_str(), reason.c_str());
    return status;
}

int usage_error(const std::string& reason) {
    std::fprintf(stderr, "lnk2pcap: %s\nTry 'lnk2pcap --help' for more information.\n",
                 reason.c_str());
    return kExitUsage;
}

// The trace an output name must not overwrite: a trace named on the command line, or standard
// input when it is a file.
bool same_file(const std::string& out_name, FILE* trace) {
    struct stat in, out;
    if (::stat(out_name.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    return ::fstat(::fileno(trace), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

class Converter {
   public:
    Converter(FILE* in, FILE* out, const LinkType& link, int64_t first_day)
        : in_(in), out_(out), link_(link), day_(first_day), frame_(link.pseudo_size + kMaxFrame) {}

    // False when a read or a write fails; errno and read_failed() tell which and why.
    bool run() {
        if (!file_header()) return false;
        if (!skip_title()) return !read_failed_;
        for (;;) {
            unsigned char header[8];
            const size_t got = read(header, sizeof header);
            if (read_failed_) return false;
            if (got < sizeof header) {
                counts_.incomplete_at_end = got > 0;
                return true;
            }
            const size_t length = header[6] | static_cast<size_t>(header[7]) << 8;
            if (length == 0) {
                counts_.stopped_at_zero = true;
                return true;
            }
            const size_t present = read(frame_.data() + link_.pseudo_size, length);
            if (read_failed_) return false;
            if (present == 0) {  // the listing shows no entry for it either
                counts_.incomplete_at_end = true;
                return true;
            }
            uint32_t ticks = 0;
            for (int k = 3; k >= 0; --k)
                ticks = ticks << 8 | header[2 + k];
            if (!packet((header[0] & 0x03) == 1, ticks, present, length)) return false;
            if (present < length) {
                ++counts_.cut_short;
                return true;
            }
        }
    }

    bool read_failed() const { return read_failed_; }
    const Counts& counts() const { return counts_; }
    unsigned long record_number() const { return counts_.written + 1; }
    bool time_overflow() const { return time_overflow_; }

   private:
    size_t read(void* buf, size_t n) {
        const size_t got = std::fread(buf, 1, n, in_);
        if (got < n && std::ferror(in_)) read_failed_ = true;
        return got;
    }

    bool write(const void* buf, size_t n) { return std::fwrite(buf, 1, n, out_) == n; }

    bool file_header() {
        unsigned char h[24];
        put32(h, 0xA1B2C3D4);  // microsecond time stamps
        put16(h + 4, 2);
        put16(h + 6, 4);
        put32(h + 8, 0);   // time stamps are UTC: the trace knows no time zone
        put32(h + 12, 0);  // accuracy not stated
        put32(h + 16, static_cast<uint32_t>(link_.pseudo_size + kMaxFrame));
        put32(h + 20, link_.code);
        return write(h, sizeof h);
    }

    bool skip_title() {
        unsigned char length = 0;
        if (read(&length, 1) != 1) return false;
        unsigned char title[255];
        return read(title, length) == length;
    }

    bool packet(bool received, uint32_t ticks, size_t present, size_t length) {
        const uint64_t us = time_of_day_us(ticks);
        if (counts_.written > 0 && us < previous_us_) {
            ++day_;
            ++counts_.midnights;
        }
        previous_us_ = us;
        const uint64_t seconds = static_cast<uint64_t>(day_) * 86400 + us / 1000000;
        if (seconds > kLastSecond) {
            time_overflow_ = true;
            errno = EOVERFLOW;
            return false;
        }

        unsigned char h[16];
        put32(h, static_cast<uint32_t>(seconds));
        put32(h + 4, static_cast<uint32_t>(us % 1000000));
        put32(h + 8, static_cast<uint32_t>(link_.pseudo_size + present));
        put32(h + 12, static_cast<uint32_t>(link_.pseudo_size + length));
        link_.pseudo(received, frame_.data());
        if (!write(h, sizeof h) || !write(frame_.data(), link_.pseudo_size + present)) {
            return false;
        }
        ++counts_.written;
        return true;
    }

    FILE* in_;
    FILE* out_;
    const LinkType& link_;
    int64_t day_;
    uint64_t previous_us_ = 0;
    std::vector<unsigned char> frame_;  // the pseudo-header, then the frame octets
    Counts counts_;
    bool read_failed_ = false;
    bool time_overflow_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    static const option kOptions[] = {
        {"linktype", required_argument, nullptr, 'l'},
        {"date", required_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const LinkType* link = &kLinkTypes[0];
    int64_t first_day = 0;
    ::opterr = 0;  // our own messages, in the same shape as every other error
    for (int c; (c = ::getopt_long(argc, argv, ":l:d:hV", kOptions, nullptr)) != -1;) {
        const std::string value = ::optarg != nullptr ? ::optarg : "";
        switch (c) {
            case 'l':
                link = nullptr;
                for (const LinkType& t : kLinkTypes) {
                    if (value == t.name) link = &t;
                }
                if (link == nullptr) {
                    return usage_error("unknown link type '" + value + "' (sita or lapb-with-dir)");
                }
                break;
            case 'd':
                if (!parse_date(value, first_day)) {
                    return usage_error("bad date '" + value +
                                       "' (YYYY-MM-DD, from 1970-01-01 to 2106-02-07)");
                }
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return std::fflush(stdout) == 0 ? kExitOk : kExitIo;
            case 'V':
                std::fputs("lnk2pcap " LNK_VERSION "\n", stdout);
                return std::fflush(stdout) == 0 ? kExitOk : kExitIo;
            case ':':
                return usage_error(std::string("option '") + argv[::optind - 1] +
                                   "' needs a value");
            default:
                return usage_error("unknown option '" +
                                   (::optopt != 0 ? std::string("-") + static_cast<char>(::optopt)
                                                  : std::string(argv[::optind - 1])) +
                                   "'");
        }
    }
    const int operands = argc - ::optind;
    if (operands < 1) return usage_error("no trace named");
    if (operands > 2) return usage_error("too many arguments");
    const std::string trace_arg = argv[::optind];
    const std::string out_arg = operands == 2 ? argv[::optind + 1] : "-";
    const std::string trace_name = trace_arg == "-" ? "standard input" : trace_arg;
    const std::string out_name = out_arg == "-" ? "standard output" : out_arg;

    FILE* in = trace_arg == "-" ? stdin : std::fopen(trace_arg.c_str(), "rb");
    if (in == nullptr) return report(trace_name, std::strerror(errno), kExitIo);
    struct stat in_stat;
    if (::fstat(::fileno(in), &in_stat) == 0 && S_ISDIR(in_stat.st_mode)) {
        return report(trace_name, std::strerror(EISDIR), kExitIo);  // before OUT is created
    }
    if (out_arg != "-" && same_file(out_arg, in)) {
        return usage_error("output '" + out_arg + "' is the trace itself");
    }
    if (out_arg == "-" && ::isatty(1)) {
        return usage_error("the capture is binary: name an output file or redirect the output");
    }
    FILE* out = out_arg == "-" ? stdout : std::fopen(out_arg.c_str(), "wb");
    if (out == nullptr) return report(out_name, std::strerror(errno), kExitIo);

    static char in_buffer[1 << 20], out_buffer[1 << 20];
    std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer);
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);

    Converter converter(in, out, *link, first_day);
    const bool converted = converter.run();
    const int err = errno;
    if (converted) {
        if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
            return report(out_name, std::strerror(errno), kExitIo);
        }
        std::fputs(summary(converter.counts()).c_str(), stderr);
        return kExitOk;
    }
    std::fflush(out);  // keep the packets written so far
    if (converter.read_failed()) return report(trace_name, std::strerror(err), kExitIo);
    if (converter.time_overflow()) {
        return report(out_name,
                      "record " + std::to_string(converter.record_number()) +
                          " falls after 2106-02-07 06:28:15, the last time a pcap file can hold",
                      kExitIo);
    }
    return report(out_name, std::strerror(err), kExitIo);
}
