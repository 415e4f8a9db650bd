// lnkshow: plays back an X.25 line trace as a listing, one entry per recorded LAPB frame.
//
// The trace format and its reader are in trace/record.h.
#include "driver/lnkshow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "listing/x25dec.h"
#include "sysio/sysio.h"
#include "toolkit/toolkit.h"
#include "trace/record.h"
#include "trace/timestamp.h"

int sfile_handle = 0;
const char* infile = nullptr;
const char* outfile = nullptr;
unsigned char read_buf[trace::kMaxFrame];
char buffer1[trace::kMaxTitle + 1];

void report_file_error(const char* name, int err) {
    // One line built in a fixed buffer, so that it goes out in one write; a name too long for
    // it is cut. Nothing is allocated: lnkshow needs no more of the C++ library than that.
    char line[4096];
    size_t len = 0;
    auto put = [&](const char* p, size_t n) {
        n = std::min(n, sizeof line - 1 - len);
        std::memcpy(line + len, p, n);
        len += n;
    };
    auto text = [&](const char* s) { put(s, std::strlen(s)); };
    text("lnkshow: ");
    if (name[0] == '\0') text("an empty file name");
    std::string_view rest = name;
    for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
        toolkit::escape_each(rest.substr(0, lf), put);
        text("\\n");
    }
    toolkit::escape_each(rest, put);
    text(": ");
    text(std::strerror(err));
    line[len++] = '\n';
    std::fwrite(line, 1, len, stderr);
}

namespace {

// A failed write of the listing, named as the listing was opened.
void report_listing_error(int err) {
    if (outfile != nullptr) {
        report_file_error(outfile, err);
    } else {
        std::fprintf(stderr, "lnkshow: standard output: %s\n", std::strerror(err));
    }
}

int infile_defined, outfile_defined, decode_mode_defined, ascii_mode_defined, length_mode_defined;

constexpr int kExitOptions = 1;
constexpr int kExitIo = 2;

const char kUsage[] = "usage: lnkshow -isrc_file [-odst_file] [-m0,1,2],[-a],[-h],[-c],[-s]\n";

// Messages go to standard output, which is a text channel like the listing.
void message(const char* text) {
    sysio::write_text(1, text, std::strlen(text));
}

// A message of the form "<before>%s<after>" with a file name of any length.
void message(const char* before, const char* name, const char* after) {
    message(before);
    message(name);
    message(after);
}

const char* trace_name() {
    return infile != nullptr ? infile : "standard input";
}

[[noreturn]] void fail(const char* name, int err) {
    report_file_error(name, err);
    std::_Exit(kExitIo);
}

// A read failure keeps the entries listed so far.
[[noreturn]] void trace_failed() {
    const int err = errno;
    if (sysio::flush_all() < 0) listing_failed();
    fail(trace_name(), err);
}

// The trace an -o option must not overwrite: the first -i file, wherever it stands among the
// arguments, or standard input when no -i is given and it is a file.
bool trace_identity(int argc, char** argv, struct stat& st) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' && (a[1] == 'i' || a[1] == 'I')) return ::stat(a + 2, &st) == 0;
    }
    return ::fstat(0, &st) == 0 && S_ISREG(st.st_mode);
}

bool names_the_trace(const char* name, int argc, char** argv) {
    struct stat out, in;
    if (::stat(name, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    return trace_identity(argc, argv, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Standard output that is the trace file itself would have the listing, or the messages,
// written into the trace while it is read: a listing that feeds on itself, or a trace
// overwritten in place. Checked before any option is taken, so nothing is opened or read.
bool standard_output_is_the_trace(int argc, char** argv) {
    struct stat out, in;
    if (::fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    return trace_identity(argc, argv, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Option letters are taken in either case: a code below 'a' gets 32 added.
int option_letter(const char* arg) {
    int c = static_cast<signed char>(arg[1]);
    if (c < 'a') c = static_cast<signed char>(c + 32);
    return c;
}

// Each option group is taken once; a repeat prints its message and changes nothing.
bool first_of_group(int& defined, const char* repeat_message) {
    if (defined) {
        message(repeat_message);
        return false;
    }
    defined = 1;
    return true;
}

// The message keeps its text for the scripts that look for it; why goes to standard error.
bool open_failed(const char* text, const char* name) {
    const int err = errno;
    message(text, name, "\n");
    report_file_error(name, err);
    return false;
}

bool take_input(const char* name) {
    if (!first_of_group(infile_defined, "input file already defined\n")) return false;
    infile = name;
    sfile_handle = sysio::open_read(name);
    return sfile_handle >= 0 || open_failed("Unable to open srce file ", name);
}

bool take_output(const char* name, int argc, char** argv) {
    if (!first_of_group(outfile_defined, "output file already defined\n")) return false;
    outfile = name;
    if (names_the_trace(name, argc, argv)) {
        message("dest file ", name, " is the srce file\n");
        return false;
    }
    dfile_handle = sysio::open_write(name);
    return dfile_handle >= 0 || open_failed("Unable to open dest file ", name);
}

bool take_switch(int& defined, const char* repeat_message, int& setting, int value) {
    if (!first_of_group(defined, repeat_message)) return false;
    setting = value;
    return true;
}

// An invalid -m is no -m at all, so it does not count towards a repeat.
bool take_mode(char digit) {
    if (digit < '0' || digit > '2') {
        message("Invalid decode mode is specifed\n");
        return false;
    }
    decode_mode = digit - '0';
    return first_of_group(decode_mode_defined, "decode mode already defined\n");
}

bool take_option(const char* arg, int argc, char** argv) {
    static const char kLengthTwice[] = "length mode specified twice.\n";
    static const char kAsciiTwice[] = "ascii mode specified twice.\n";
    const char* value = arg + 2;
    switch (option_letter(arg)) {
        case 'i':
            return take_input(value);
        case 'o':
            return take_output(value, argc, argv);
        case 'c':
            return take_switch(length_mode_defined, kLengthTwice, is_complete_display, 1);
        case 's':
            return take_switch(length_mode_defined, kLengthTwice, is_complete_display, 0);
        case 'a':
            return take_switch(ascii_mode_defined, kAsciiTwice, is_ascii_display, 1);
        case 'h':
            return take_switch(ascii_mode_defined, kAsciiTwice, is_ascii_display, 0);
        case 'm':
            return take_mode(value[0]);
        default:
            message("invalid option specified\n");
            return false;
    }
}

// The trace as the reader sees it: the listing layer's descriptor, through sysio.
struct TraceSource {
    long read(void* buf, size_t count) { return sysio::read_count(sfile_handle, buf, count); }
    int at_eof() { return sysio::at_eof(sfile_handle); }
};

void write_head(trace::Reader<TraceSource>& reader) {
    trace::Title title;
    if (!reader.title(title)) trace_failed();
    std::memcpy(buffer1, title.text, title.size + 1);  // a title cut short shows what is there

    if (is_terminal_display)
        to_terminal_glyphs(reinterpret_cast<unsigned char*>(buffer1), std::strlen(buffer1));

    disp_header(decode_mode);
    Line().text(mess_table[kTitle]).chars(" ", 1).text(buffer1).write();
    put_line_end();
}

// A frame cut short by the end of the file is listed with the octets that are there; a header
// cut short, a length of 0 or a frame with no octet ends the listing without a word.
void play_back(trace::Reader<TraceSource>& reader) {
    unsigned char time_stamp[14] = {};
    trace::Record record;
    while (reader.next(record)) {
        GetTimeStampString(record.header.ticks, time_stamp);
        X25Worker(record.octets, record.size, time_stamp, record.header.direction(),
                  record.header.mode_bits());
    }
    if (reader.stop() == trace::Stop::read_failed) trace_failed();
}

}  // namespace

int proc_input(int argc, char** argv) {
    int ret_val = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') continue;  // not an option: passed over
        if (!take_option(argv[i], argc, argv)) ret_val = 1;
    }
    return ret_val;
}

namespace {

// A standard descriptor left closed by whoever started us would be handed to the first file we
// open, and the listing would then be read as the trace, or messages written into a file.
// Each closed one is held on /dev/null the wrong way round, so using it fails as it should.
void hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);  // lowest free: fd
        if (held >= 0 && held != fd) ::close(held);
    }
}

}  // namespace

int lnkshow_main(int argc, char** argv) {
    hold_closed_standard_descriptors();
    report_listing_failure = report_listing_error;
    decode_mode = is_ascii_display = is_complete_display = 0;
    infile_defined = outfile_defined = decode_mode_defined = ascii_mode_defined =
        length_mode_defined = 0;
    infile = outfile = nullptr;
    sfile_handle = 0;
    if (argc <= 1) {
        message(kUsage);
        sysio::flush(1);
        return kExitOptions;
    }
    dfile_handle = 1;
    if (standard_output_is_the_trace(argc, argv)) {
        // Standard output is the trace itself, so the message cannot go there.
        std::fputs("lnkshow: dest file standard output is the srce file\n", stderr);
        return kExitOptions;
    }
    if (proc_input(argc, argv) != 0) {
        sysio::flush(1);
        return kExitOptions;
    }
    is_terminal_display = ::isatty(dfile_handle) == 1;
    TraceSource source;
    trace::Reader<TraceSource> reader(source, read_buf);
    write_head(reader);
    play_back(reader);
    if (sysio::flush_all() < 0) listing_failed();
    return 0;
}
