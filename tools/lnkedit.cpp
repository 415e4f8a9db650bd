// lnkedit: cuts, filters and anonymises a line trace into a new one: records by number, time,
// side, direction or channel, S-frames thinned out, a new title, and the private fields of a
// trace (addresses, user data, NUI) replaced so that it can be sent to a vendor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/filter_option.h"
#include "tools/line_options.h"
#include "tools/trace_edit.h"
#include "trace/record.h"

namespace {

using toolkit::kExitIo;
using toolkit::kExitOk;
using toolkit::kExitUsage;

// Copies a trace record by record through traceedit::Editor, which applies the selection and the
// changes gathered in Command. parse_command_line collects the options and then checks the
// combinations that make no sense together. run loads the key if one is needed, opens the input
// and refuses what is no trace, opens the output, and settles which side is the DTE when the
// selection depends on it. The editor then gets the title, each record and the reason the reading
// stopped, in that order, and writes through a callback. Only after the commit do the notes and
// counts go to standard error.
constexpr char kUsage[] = R"(usage: lnkedit [OPTION]... IN OUT
Write a new line trace from IN: a selection of its records, a new title, or the
trace anonymised. '-' for IN or OUT is standard input or output.

Selection (records are numbered from 1; selectors combine as AND):
  -r, --records=LIST    records by number, as 100-200,350 (in any order)
      --from=TIME       records at or after this time of day (HH:MM:SS.T)
      --to=TIME         records at or before this time of day
      --side=dte|dce    frames sent by that side (the trace decides which is which)
      --dir=snd|rcv     frames of that direction, as the listing shows it
      --lcn=LIST        I-frames carrying packets on these channels, as 1,5-9
      --with-link       with --lcn, every other frame too, the other channels'
                        packets made filler: the link level stays as it was
      --drop=LIST       leave out these S-frames: rr, rnr, rej
      --filter=EXPR     the records that EXPR keeps (see lnkfilter(7)), such as
                        'x25.lcn == 1 || !x25'
Changes:
      --title=TEXT      the new title
      --anonymise       keep only the protocol fields: addresses become pseudonyms,
                        every other octet filler, the title "anonymised"; counts
                        on standard error
      --keep-prefix=N   keep the first N digits of every address (a DNIC: 4)
      --key=KEY         the key of the pseudonyms (default: a random one)
      --key-file=FILE   the key, read from FILE (kept out of the process list)
  -h, --help            show this help and exit
  -V, --version         show the version and exit

IN must be a trace: a capture or a trace text is refused. OUT is written whole or
not at all. Exit status: 0 written, 1 a bad command line or an input that is no
trace, 2 a read or write failure (a key file without a key included).
)";

// The codes start at 256, above any single-character option code, so that none can collide with
// 'r' in take_option's switch.
enum Long {
    kFrom = 256,
    kTo,
    kSide,
    kDir,
    kLcn,
    kWithLink,
    kDrop,
    kFilter,
    kTitle,
    kAnon,
    kKeepPrefix,
    kKey,
    kKeyFile
};

// A key file holds a key, not a file of any size: more than this is refused.
constexpr size_t kMaxKey = size_t{1} << 20;

// Owns the compiled filter, while settings.select.filter is only a plain pointer to it, so the
// Command must outlive the editor. keep_prefix records that the option was given, which the number
// in settings cannot show, since 0 is a valid value.
struct Command {
    traceedit::Settings settings;
    std::string in, out;
    std::optional<std::string> key, key_file;
    bool keep_prefix = false;
    std::unique_ptr<filter::Filter> filter;
};

// Returns the usage error's status, so that take_option can report a bad value and stop the
// parsing in one return.
int bad_value(const char* option, const std::string& value, const std::string& why) {
    return toolkit::usage_error("bad " + std::string(option) + " " + toolkit::quoted(value) + ": " +
                                why);
}

// Stores one option in c and returns -1 to go on, or the status to end with. Rules that involve
// several options are left to parse_command_line, since options may come in any order.
int take_option(int code, const char* raw, Command& c) {
    const std::string v = raw != nullptr ? raw : "";
    traceedit::Selection& s = c.settings.select;
    std::string why;
    uint32_t tenths = 0;
    switch (code) {
        case 'r':
            // The lowest record number allowed is 1, because records are numbered from there.
            if (!traceedit::parse_ranges(v, 1, UINT64_MAX - 1, s.records, why))
                return bad_value("--records", v, why);
            break;
        case kFrom:
        // Both limits share this code; the option's code picks the name in the message and the
        // field that is set.
        case kTo:
            if (!traceedit::parse_time_of_day(v, tenths))
                return bad_value(code == kFrom ? "--from" : "--to", v, "not HH:MM:SS.T");
            (code == kFrom ? s.from : s.to) = tenths;
            break;
        case kSide:
            if (v != "dte" && v != "dce") return bad_value("--side", v, "dte or dce");
            // Setting a side also makes run read ahead for the DTE, as a frame's direction alone
            // does not tell which side sent it.
            s.side = v == "dte" ? Side::kDte : Side::kDce;
            break;
        case kDir:
            if (v != "snd" && v != "rcv") return bad_value("--dir", v, "snd or rcv");
            s.received = v == "rcv";
            break;
        case kLcn:
            // An X.25 logical channel number has 12 bits, hence 4095 as the highest.
            if (!traceedit::parse_ranges(v, 0, 4095, s.lcns, why))
                return bad_value("--lcn", v, why);
            break;
        case kWithLink:
            s.with_link = true;
            break;
        case kDrop:
            // The loop runs while start <= size, so that an empty list or a trailing comma yields
            // an empty name and is refused. With 'rr,rej' start goes 0, 3, 7 and the loop ends;
            // with 'rr,' it reaches 3, finds an empty name and fails.
            for (size_t start = 0; start <= v.size();) {
                size_t comma = v.find(',', start);
                if (comma == std::string::npos) comma = v.size();
                const std::string name = v.substr(start, comma - start);
                // These are the low four bits of the LAPB control octet of RR, RNR and REJ,
                // without P/F and N(R). An S-frame has 01 in its two lowest bits, so 0 is free to
                // mean an unknown name.
                const unsigned bits = name == "rr"    ? 0x01
                                      : name == "rnr" ? 0x05
                                      : name == "rej" ? 0x09
                                                      : 0;
                if (bits == 0) return bad_value("--drop", v, "a list of rr, rnr and rej");
                s.drop.insert(bits);
                start = comma + 1;
            }
            break;
        case kFilter:
            if (const int status = filteropt::compile(v, c.filter); status >= 0) return status;
            // The pointer is taken after compile() has filled c.filter, so a second --filter must
            // refresh it here as well.
            s.filter = c.filter.get();
            break;
        case kTitle:
            // The limit counts octets, not characters, so a title in UTF-8 may reach it earlier.
            // An empty title is accepted and still counts as given.
            if (v.size() > trace::kMaxTitle) {
                return bad_value("--title", v, "longer than 255 octets");
            }
            c.settings.title = v;
            break;
        case kAnon:
            c.settings.anonymise = true;
            break;
        case kKeepPrefix: {
            uint64_t n = 0;
            if (!toolkit::parse_number(v, 0, 40, n))
                return bad_value("--keep-prefix", v, "0 to 40");
            c.settings.keep_prefix = static_cast<size_t>(n);
            c.keep_prefix = true;
            break;
        }
        case kKey:
            // An empty key is refused here, just as load_key refuses a file with no key in it.
            if (v.empty()) return bad_value("--key", v, "empty");
            c.key = v;
            break;
        case kKeyFile:
            // Only the name is kept; load_key reads the file once the whole command line has been
            // accepted, so an unreadable file is a read failure and not a usage error.
            c.key_file = v;
            break;
    }
    return -1;
}

int parse_command_line(int argc, char** argv, Command& c) {
    static const option kOptions[] = {
        {"records", required_argument, nullptr, 'r'},
        {"from", required_argument, nullptr, kFrom},
        {"to", required_argument, nullptr, kTo},
        {"side", required_argument, nullptr, kSide},
        {"dir", required_argument, nullptr, kDir},
        {"lcn", required_argument, nullptr, kLcn},
        {"with-link", no_argument, nullptr, kWithLink},
        {"drop", required_argument, nullptr, kDrop},
        {"filter", required_argument, nullptr, kFilter},
        {"title", required_argument, nullptr, kTitle},
        {"anonymise", no_argument, nullptr, kAnon},
        {"anonymize", no_argument, nullptr, kAnon},
        {"keep-prefix", required_argument, nullptr, kKeepPrefix},
        {"key", required_argument, nullptr, kKey},
        {"key-file", required_argument, nullptr, kKeyFile},
    };
    std::vector<std::string> names;
    int status = toolkit::parse_options(
        argc, argv, "r:", kOptions, kUsage,
        [&](int code, const char* value) { return take_option(code, value, c); }, names);
    if (status >= 0) return status;
    status = toolkit::file_names(names, {&c.in, &c.out}, 2, "IN and OUT are needed");
    if (status >= 0) return status;
    // These checks wait until all options are in, so that --with-link may stand before or after
    // --lcn.
    if (c.settings.select.with_link && c.settings.select.lcns.empty()) {
        return toolkit::usage_error("--with-link needs --lcn");
    }
    // Without --anonymise no key is loaded at all, so a key given alone is refused instead of
    // being silently ignored.
    if ((c.key || c.key_file) && !c.settings.anonymise) {
        return toolkit::usage_error("--key and --key-file go with --anonymise");
    }
    if (c.keep_prefix && !c.settings.anonymise)
        return toolkit::usage_error("--keep-prefix goes with --anonymise");
    if (c.key && c.key_file) return toolkit::usage_error("--key and --key-file together");
    return -1;
}

// The key: given, read whole from a file (without a last line feed), or 32 random octets. It is
// never shown anywhere, and the buffers that held it are cleared.
int load_key(const Command& c, std::vector<uint8_t>& key) {
    if (c.key) {
        key.assign(c.key->begin(), c.key->end());
        return kExitOk;
    }
    // Without a key, each run draws its own, so pseudonyms are not meant to match between runs;
    // traces that must agree need the same --key or --key-file.
    const std::string path = c.key_file.value_or("/dev/urandom");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return toolkit::fail(path, std::strerror(errno), kExitIo);
    // One octet more than the limit is asked for, which tells a file of exactly 1 MiB from a
    // longer one without reading the rest.
    const size_t want = c.key_file ? kMaxKey + 1 : 32;
    std::vector<uint8_t> buf(want);
    size_t got = 0;
    // read() may return fewer octets than asked for, so the loop goes on until the buffer is full
    // or the file ends. A call interrupted by a signal is simply repeated.
    while (got < want) {
        const ssize_t n = ::read(fd, buf.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close() may change errno, so the read's error is saved first.
            const int e = errno;
            ::close(fd);
            return toolkit::fail(path, std::strerror(e), kExitIo);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // The size is tested before the line feed is dropped, so a last line feed counts towards the 1
    // MiB.
    if (c.key_file && got > kMaxKey) {
        std::fill(buf.begin(), buf.end(), 0);
        return toolkit::fail(path, "more than 1 MiB: no key is so long", kExitIo);
    }
    // Only a file's last line feed goes; in a random key an octet of that value is part of the
    // key. Just one octet is dropped, so a file ending in CR LF keeps its CR.
    if (c.key_file && got > 0 && buf[got - 1] == '\n') --got;
    // A file that is empty or holds a single line feed ends here.
    if (got == 0) return toolkit::fail(path, "no key in it", kExitIo);
    key.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
    std::fill(buf.begin(), buf.end(), 0);
    return kExitOk;
}

// A capture or a trace text read as a trace would be taken for records of garbage, and its
// private octets would pass through: refused, saying what it is.
int check_trace(toolkit::Input& in) {
    const char* what = nullptr;
    switch (in.sniff()) {
        case toolkit::Sniffed::pcap:
            what = "a pcap capture, not a trace (pcap2lnk turns a capture of LAPB frames into one)";
            break;
        case toolkit::Sniffed::pcapng:
            what =
                "a pcapng capture, not a trace (pcap2lnk turns a capture of LAPB frames into one)";
            break;
        case toolkit::Sniffed::trace_text:
        case toolkit::Sniffed::utf8_bom:
        case toolkit::Sniffed::utf16:
            what = "trace text, not a trace: make the trace with mktrace first";
            break;
        // Whatever sniff() does not recognise as one of the kinds above is taken for a trace and
        // read as one.
        default:
            return kExitOk;
    }
    // The status is that of a usage error, though the command line itself was well formed; the
    // help text promises 1 for an input that is no trace.
    return toolkit::fail(in.name(), what, kExitUsage);
}

// Builds the report from the editor's counts, so it is to be called after finish(), which can
// still write records. The settings serve only to tell whether the new title was given.
std::string summary(const traceedit::Editor& e, const traceedit::Settings& s) {
    const traceedit::Counts& c = e.counts();
    std::string t = "lnkedit: " + std::to_string(c.written) + " of " + std::to_string(c.read) +
                    " records written";
    // Only an end that left something out of the copy is mentioned; any other adds nothing to the
    // line.
    switch (c.stop) {
        case trace::Stop::zero_length:
            t += "; the trace ends at a record of length 0, what follows it was left out";
            break;
        case trace::Stop::header_cut:
        case trace::Stop::frame_missing:
            t += "; an incomplete record at the end was left out";
            break;
        default:
            break;
    }
    t += "\n";
    if (c.blanked > 0) {
        t += "lnkedit: " + std::to_string(c.blanked) +
             " packets of other channels made filler, their frames kept\n";
    }
    // The editor has an anonymiser only when the trace is anonymised; otherwise the pointer is
    // null and this line is left out.
    if (const traceedit::Anonymiser* a = e.anonymiser()) {
        const traceedit::AnonymiseCounts& n = a->counts();
        t += "lnkedit: anonymised: " + std::to_string(n.addresses) + " addresses (" +
             std::to_string(n.distinct()) + " distinct), " + std::to_string(n.data_packets) +
             " data packets (" + std::to_string(n.data_octets) + " octets), " +
             std::to_string(n.call_user_data) + " call user data, " +
             std::to_string(n.clear_user_data) + " clear user data, " +
             std::to_string(n.interrupts) + " interrupts, " + std::to_string(n.nui) +
             " NUI facilities, " + std::to_string(n.other_octets) + " other octets, " +
             std::to_string(n.foreign_frames) + " frames not LAPB, the title" +
             (s.title ? " as given" : " as 'anonymised'") + "\n";
    }
    return t;
}

int run(Command& c) {
    int status = kExitOk;
    // The key comes first, so that a missing or oversized key file ends the run before the input
    // or the output is opened.
    if (c.settings.anonymise && (status = load_key(c, c.settings.key)) != kExitOk) return status;

    toolkit::Input in;
    if (!in.open(c.in, "trace")) return kExitIo;
    if ((status = check_trace(in)) != kExitOk) return status;
    toolkit::Output out;
    if ((status = out.open(c.out, in, toolkit::Output::binary, "trace")) != kExitOk) return status;

    // Only these two selectors may depend on which side is the DTE. For a pipe the read-ahead
    // yields nothing, dte_received is left alone, and the editor may hold records back, which
    // held_out() reports on below.
    if (c.settings.select.side || c.settings.select.filter) {
        if (const auto d = lineopts::read_ahead(c.in, in))
            c.settings.dte_received = d->dte_received;
    }
    traceedit::Editor editor(
        c.settings, [&](const uint8_t* data, size_t size) { return out.write(data, size); });
    // The reader is given this one buffer for its records, so octets needed after the next call of
    // next() have to be copied.
    std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::Reader<toolkit::Input> reader(in, frame.data());
    trace::Title title;
    // The title stands before the first record, so it has to be read and passed on before the loop
    // starts.
    if (!reader.title(title)) return toolkit::fail(in.name(), in.error(), kExitIo);
    if (!editor.title(title)) return out.write_failed();
    trace::Record r;
    bool warned = false;
    while (reader.next(r)) {
        if (!editor.record(r)) return out.write_failed();
        // held_out() is asked after each record, and warned keeps the message to a single one.
        if (!warned && editor.held_out()) {
            toolkit::message(in.name(), analysis::hold_warning());
            warned = true;
        }
    }
    // next() returns false both at the end and on a failed read. A failure has to be caught before
    // finish() and commit(), or a shortened copy would pass for a whole one.
    if (reader.stop() == trace::Stop::read_failed) {
        return toolkit::fail(in.name(), in.error(), kExitIo);
    }
    // finish() may still write, so it comes before the commit. It also gets the reason for the
    // stop, which the summary reports.
    if (!editor.finish(reader.stop())) return out.write_failed();
    if ((status = out.commit()) != kExitOk) return status;
    // Dropping the other frames leaves gaps in the link level, so figures drawn from the new trace
    // differ; the note is needed only when --lcn was used without --with-link.
    if (!c.settings.select.lcns.empty() && !c.settings.select.with_link) {
        toolkit::message("",
                         "only the chosen channels' I-frames were kept, so the cut's link "
                         "figures are not the original's (--with-link keeps every frame)");
    }
    const std::string s = summary(editor, c.settings);
    // The report goes to standard error because OUT may be standard output, where it would end up
    // inside the trace.
    std::fputs(s.c_str(), stderr);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    return toolkit::run_tool("lnkedit", LNK_VERSION, argc, argv, parse_command_line, run);
}
