// The companion tools' common conventions, so that every tool (mktrace, lnk2text, lnkstat,
// lnk2json, lnkedit, lnk2pcap, pcap2lnk and any to come) speaks and fails the same way:
//
//   messages   "tool: where: reason" on standard error, every octet that could act on a
//              terminal or is not UTF-8 shown as \xNN, echoed input cut with "..."
//   options    getopt_long with options anywhere among the names (even with POSIXLY_CORRECT),
//              "--" ending them, --help and --version, and a usage error that names the option
//              exactly as it was written
//   statuses   0 success, 1 a bad command line (or a refused file), 2 a read or write failure
//              (running out of memory included)
//   input      a file or "-" for standard input, read through sysio (so a non-blocking pipe
//              is waited on), gzip data decompressed as it comes, with a look at its first
//              octets to name what it is and to refuse what is plainly something else
//   output     a file written whole or not at all (a temporary file beside it, renamed over
//              it), or "-" for standard output; never the input itself, never binary to a
//              terminal
//
// A tool's main is, in outline:
//
//   int main(int argc, char** argv) {
//       return toolkit::run_tool("lnkfoo", LNK_VERSION, argc, argv, parse_command_line, run);
//   }
//   int parse_command_line(int argc, char** argv, Settings& s) {
//       std::vector<std::string> names;
//       int status = toolkit::parse_options(argc, argv, kShort, kOptions, kUsage, take, names);
//       if (status >= 0) return status;             // --help, --version or a usage error
//       return toolkit::file_names(names, {&s.input, &s.output}, 1, "no trace named");
//   }
//   int run(Settings& s) {
//       toolkit::Input in;
//       if (!in.open(s.input, "trace")) return toolkit::kExitIo;
//       toolkit::Output out;
//       if (int status = out.open(s.output, in, toolkit::Output::binary); status != 0) return
//       status;
//       ... out.write(...) ...
//       return out.commit();                        // renames the file into place
//   }
#pragma once

#include <getopt.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sysio/sysio.h"
#include "toolkit/utf8.h"

namespace toolkit {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitIo = 2;

// The program name and version every message and --version use.
void set_program(const char* name, const char* version);
const char* program();

// ---- Messages ----

// Text fit for a terminal: control octets (C0, DEL and the C1 range) and octets that are not
// part of valid UTF-8 become \xNN; everything else, backslash included, is kept.
std::string escape(std::string_view text);

// escape(), piece by piece: put(const char*, size_t) gets each run of octets kept and each
// \xNN in turn, so that a caller can escape into a stream without allocating (lnkshow, whose
// error lines need nothing else of the C++ library).
template <typename Put>
void escape_each(std::string_view text, Put&& put) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto hex = [&](unsigned char c) {
        const char code[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0x0F]};
        put(code, sizeof code);
    };
    size_t kept = 0;  // start of the run of octets kept so far
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = 1;
        bool shown = c >= 0x20 && c != 0x7F;
        if (c >= 0x80) {
            n = utf8_length(text.substr(i));
            // U+0080 to U+009F are the C1 controls, which some terminals obey.
            const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            shown = n != 0 && !c1;
            if (n == 0) n = 1;
        }
        if (!shown) {
            put(text.data() + kept, i - kept);
            for (size_t k = 0; k < n; ++k)
                hex(static_cast<unsigned char>(text[i + k]));
            kept = i + n;
        }
        i += n;
    }
    put(text.data() + kept, text.size() - kept);
}

// At most max characters of text, then "..." when anything was left out; never cuts a UTF-8
// character in two. For echoing a field of the input back in a message.
std::string clip(std::string_view text, size_t max = 60);

// "'text'", clipped: how a message quotes a piece of its input.
std::string quoted(std::string_view text);

// "tool: where: reason" (or "tool: reason" when where is empty), escaped, on standard error.
void message(std::string_view where, std::string_view reason);

// message(), then status: `return toolkit::fail(name, strerror(errno), kExitIo);`
int fail(std::string_view where, std::string_view reason, int status);

// "tool: reason" and a pointer to --help on standard error; returns kExitUsage.
int usage_error(std::string_view reason);

// The name of "-" in messages.
std::string input_name(std::string_view arg);   // "standard input"
std::string output_name(std::string_view arg);  // "standard output"

// ---- The command line ----

// Called for every option with getopt's code and its value (nullptr when it has none).
// Returns -1 to go on, or an exit status to end the run with (after printing its message).
using OptionHandler = std::function<int(int code, const char* value)>;

// Parses argv with getopt_long against the tool's own options, to which it adds -h, --help
// and -V, --version: they print usage or the version. Options may stand anywhere among the
// names, and "--" ends them. Unknown options, missing or unwanted values are usage errors that
// quote the option as written. The names go to names in order. Returns -1 when the tool is to
// run, or the exit status to end with.
int parse_options(int argc, char** argv, std::string_view short_options,
                  std::span<const option> long_options, const char* usage,
                  const OptionHandler& handler, std::vector<std::string>& names);

// The files named after the options, in order: each of files takes its name, or keeps what it
// holds (as a rule "-") when fewer were named. -1, or the status of a usage error: missing
// when fewer than needed were named, "too many arguments" when more than files can take.
int file_names(const std::vector<std::string>& names, std::initializer_list<std::string*> files,
               size_t needed = 0, std::string_view missing = {});

// An option's value in decimal digits, from min to max, as in --window=7; false for anything
// else (a sign, blanks, a number out of range).
bool parse_number(std::string_view text, uint64_t min, uint64_t max, uint64_t& value);

// ---- Files ----

// A file's identity: device and inode.
struct FileId {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool regular = false;
    bool operator==(const FileId& o) const {
        return known && o.known && dev == o.dev && ino == o.ino;
    }
};
FileId id_of_fd(int fd);
FileId id_of_path(const std::string& path);  // follows symbolic links

// What the first octets of an input show it to be.
enum class Sniffed {
    unknown,
    pcap,        // a classic pcap capture, any byte order or time resolution
    pcapng,      // a pcapng capture
    trace_text,  // a trace written as text (mktrace's input)
    utf8_bom,    // text that starts with a UTF-8 byte-order mark
    utf16,       // UTF-16 text, with or without a byte-order mark
    // Files that are plainly no input of ours, refused by Input::open():
    pdf,    // "%PDF-"
    zip,    // "PK\3\4", an empty archive's "PK\5\6", a spanned one's "PK\7\8"
    elf,    // "\x7FELF"
    gzip,   // 1F 8B 08 and a flags octet with no reserved bit: inside gzip data, compressed twice
    bzip2,  // "BZh" and a block size 1-9
    xz,     // FD "7zXZ" 00
    zstd,   // 28 B5 2F FD
};
Sniffed sniff(const unsigned char* data, size_t size);
constexpr size_t kSniffSize = 512;  // how many octets sniff() wants to see, when there are so many

// What a kind that no tool reads is called in the refusal ("a PDF document"), or null for the
// kinds that some tool reads (pcap, text, ...).
const char* foreign_kind(Sniffed s);

// An input file or standard input, read through a sysio::Reader of its own: reads of an exact
// count that wait on a non-blocking descriptor. It has the read() and at_eof() of a
// trace::Reader source, so a trace, a text or a capture is read the same way whatever it comes
// from. Inputs share no state: each file, opened with open_quiet(), can be read from a thread
// of its own.
//
// gzip: an input that starts with the gzip magic (1F 8B 08) is decompressed as it is read,
// through zlib, from a file and from a pipe alike; members written one after another (as
// `cat a.gz b.gz` gives) read as one stream. Octets after the last member that start no new
// one, damaged data and data cut short are read failures: read() gives the octets before the
// fault, and -1 from the read that reaches it (a shorter count would mean the end of the
// input); error() names the fault. compressed() tells such an input apart; sniff(), read(),
// at_eof() and file_size() see only the decompressed octets.
//
// open() looks at the first octets: a PDF, a ZIP archive, an ELF file or other compressed
// data (bzip2, xz, zstd, or gzip inside gzip) is refused with a message that names the kind,
// "NAME: a PDF document, not a trace", and false, whose status is kExitIo like any read
// failure. So every tool refuses them alike:
//
//   toolkit::Input in;
//   if (!in.open(name, "trace")) return toolkit::kExitIo;     // message given
//   std::vector<unsigned char> data;
//   if (!toolkit::read_all(in, data)) return toolkit::fail(in.name(), in.error(), kExitIo);
class Input {
   public:
    Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    // Opens arg ("-" is standard input); what names it in messages ("trace", "text").
    // False after a message ("tool: name: reason"): the exit status is then kExitIo.
    bool open(const std::string& arg, const char* what);

    // Opens arg as open() does, but quietly and refusing no kind: for a program that says by
    // itself what it makes of a file (lnkindex, whose workers each read one). False with
    // error() telling why.
    bool open_quiet(const std::string& arg);

    // The first octets (up to kSniffSize), read ahead and still to come from read().
    Sniffed sniff();

    // Most reads of a trace's records are met from the block alone, without a call.
    long read(void* buf, size_t count) {
        return unread_.copy(buf, count) ? static_cast<long>(count) : read_more(buf, count);
    }
    int at_eof() { return unread_.empty() ? at_eof_more() : 0; }
    // count octets lent from the block, valid until the next read; null when it holds fewer
    // (then read() copies them as usual). For trace::Reader.
    const unsigned char* take(size_t count) { return unread_.take(count); }

    // Why the last read() or at_eof() failed: the system's reason, or the gzip data's fault.
    std::string error() const;

    // The input is gzip data, decompressed as it is read.
    bool compressed() const;

    // The size of a regular file that is not compressed, 0 for anything else: what is left to
    // read when none has been.
    size_t file_size() const;

    const std::string& name() const { return name_; }  // for messages
    const char* what() const { return what_; }
    const FileId& id() const { return id_; }

   private:
    struct Gunzip;  // zlib's stream and its blocks, only for gzip input
    long read_more(void* buf, size_t count);
    int at_eof_more();
    long read_through(void* buf, size_t count);  // the look ahead, then fetch()
    int at_eof_through();
    bool block_ready() const;
    bool refill_block();
    long fetch(void* buf, size_t count, bool partial = false);  // the octets after the look ahead
    int fetch_eof();
    bool start();  // looks for the gzip magic, once
    bool ready();  // gzip: decompressed octets in hand, or false at the end or on a failure
    bool failed() const { return errno_ != 0 || !fault_.empty(); }

    int fd_ = -1;
    sysio::Reader raw_;  // the descriptor's octets, through a read-ahead block of this input's
    std::string name_;
    const char* what_ = "input";
    FileId id_;
    bool started_ = false;
    unsigned char magic_[2] = {0, 0};  // the first octets, when they are no gzip magic
    size_t magic_pos_ = 0, magic_end_ = 0;
    std::unique_ptr<Gunzip> gz_;
    std::vector<unsigned char> ahead_;  // octets read by sniff() and not yet handed out
    size_t ahead_pos_ = 0;              // SIZE_MAX: the look ahead failed, with the error kept
    int errno_ = 0;                     // the reason of the last failure, or
    std::string fault_;                 // the gzip data's fault, when not empty
    // A plain descriptor's octets past the look ahead, a system read at a time, so that the
    // small reads of a trace's headers and frames cost a copy each. As large as the reader's
    // own block, which a refill then passes by.
    static constexpr size_t kBlock = sysio::kReadBlock;
    std::unique_ptr<unsigned char[]> block_;
    sysio::Unread unread_;  // what block_ still holds
};

// Appends the rest of the input to data. False on a read failure, in.error() telling why.
bool read_all(Input& in, std::vector<unsigned char>& data);

// The lines of a text input, whatever ends them: LF, CR LF or a CR alone. A line longer than
// max_line octets stops the reading (too_long()), so that no input makes a line fill memory.
class LineReader {
   public:
    explicit LineReader(Input& in, size_t max_line = size_t{1} << 20) : in_(in), max_(max_line) {}

    // The next line without its end, or false at the end of the input, on a read failure
    // (failed(), the input's error() telling why) or at a line that is too long.
    bool next(std::string& line);

    size_t number() const { return number_; }  // of the line last given, or the one refused
    bool failed() const { return failed_; }
    bool too_long() const { return too_long_; }
    size_t max_line() const { return max_; }

   private:
    bool fill();

    Input& in_;
    size_t max_;
    size_t number_ = 0;
    unsigned char block_[65536];
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false, too_long_ = false;
    bool after_cr_ = false;  // a CR ended the last line: an LF right after it belongs to it
};

// The output: a named file or standard output ("-"). A regular file (or a new one) is written
// to a temporary file in the same folder and renamed over the name by commit(), so a failed
// run leaves the old file as it was; a device or FIFO is written directly.
class Output {
   public:
    enum Kind { text, binary };

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();  // removes the temporary file of an output that was never committed

    // 0, or the exit status after a message: kExitUsage when arg is the input itself (by
    // device and inode, through links and standard output included) or when binary would go
    // to a terminal; kExitIo when the file cannot be made.
    // what names the output in the terminal refusal ("the capture is binary: ...").
    int open(const std::string& arg, const Input& input, Kind kind, const char* what = "output");

    // False when the write failed; errno tells why. Octets go out as they are.
    bool write(const void* buf, size_t count);

    // Writes out the rest and puts the file in place. 0, or kExitIo after a message.
    int commit();

    // The message and status for a failed write(): kExitIo.
    int write_failed();

    const std::string& name() const { return name_; }

   private:
    int fd_ = -1;
    std::string name_;    // for messages
    std::string target_;  // the file the temporary one becomes
    std::string temp_;    // empty when writing directly
};

// ---- Running out of memory ----

// Runs body and returns its status; std::bad_alloc from it ends in "tool: out of memory" and
// kExitIo, after the destructors on the way have removed any temporary file.
int guarded(const std::function<int()>& body);

// A tool's main: names the program for messages and --version, parses the command line into
// its settings (parse returns -1 to go on, or the status to end with) and runs, running out of
// memory included (guarded).
template <typename Settings>
int run_tool(const char* name, const char* version, int argc, char** argv,
             int (*parse)(int, char**, Settings&), int (*run)(Settings&)) {
    set_program(name, version);
    return guarded([&] {
        Settings settings;
        const int status = parse(argc, argv, settings);
        return status >= 0 ? status : run(settings);
    });
}

}  // namespace toolkit
