// Fuzz target: any octets as mktrace's input, read as mktrace reads it (the tool kit's input
// and line reader: LF, CR LF or a CR alone, a UTF-8 byte-order mark skipped, UTF-16 refused)
// and turned into trace octets by the text parser, line by line, in process. Beyond what the
// sanitizers catch:
//   - no line gives a record of more than 65535 frame octets, a title of more than 255 or a
//     raw line of more than 65535;
//   - a record line without len= gets the length field of its octets, never 0, and a title
//     line without length= the length octet of its text;
//   - an error message echoes at most a field's first 60 or so characters;
//   - the empty title put in front of the first record of an untitled text is a single 0;
//   - a text that parses without an error, made of one title (or none) and records whose
//     length fields are their own, is read back by the trace reader record for record.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.h"
#include "tools/trace_text.h"
#include "trace/record.h"

namespace {

// The longest fixed text (the list of packet names) and two clipped fields, with room.
constexpr size_t kMaxReason = 400;

[[noreturn]] void fault(const std::string& what, size_t line) {
    std::fprintf(stderr, "fuzz_mktrace: line %zu: %s\n", line, what.c_str());
    std::abort();
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The line's first word, as the parser picks its directive: up to a blank or a quote.
std::string keyword(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '"' &&
           line[end] != '#')
        ++end;
    return lower(line.substr(0, end));
}

// The input, as a file of its own that the tool kit opens by name like any other.
int memory_file(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("text", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = pwrite(fd, data + at, size - at, static_cast<off_t>(at));
        if (n <= 0) std::abort();
        at += static_cast<size_t>(n);
    }
    return fd;
}

struct Chunk {
    tracetext::Octets octets;
    size_t line;
};

// The trace of one title and whole records, read back through the trace reader.
void check_read_back(const std::vector<Chunk>& chunks, bool has_title) {
    std::vector<uint8_t> trace;
    for (const Chunk& c : chunks)
        trace.insert(trace.end(), c.octets.begin(), c.octets.end());
    trace::MemorySource source(trace.data(), trace.size());
    std::vector<unsigned char> frame(trace::kMaxFrame);
    trace::Reader<trace::MemorySource> reader(source, frame.data());
    trace::Title title;
    if (!reader.title(title)) fault("the trace reader failed on the title", 0);
    size_t k = 0;
    if (has_title) {
        const tracetext::Octets& t = chunks[k++].octets;
        if (title.cut() || title.size != t.size() - 1 ||
            std::memcmp(title.text, t.data() + 1, title.size) != 0) {
            fault("the title read back differs", chunks[0].line);
        }
    }
    trace::Record r;
    for (; k < chunks.size(); ++k) {
        const tracetext::Octets& want = chunks[k].octets;
        if (!reader.next(r)) fault("the trace reader stopped before this record", chunks[k].line);
        unsigned char header[trace::kHeaderSize];
        trace::encode_header(r.header, header);
        if (r.cut() || r.size != want.size() - trace::kHeaderSize ||
            std::memcmp(header, want.data(), trace::kHeaderSize) != 0 ||
            std::memcmp(r.octets, want.data() + trace::kHeaderSize, r.size) != 0) {
            fault("the record read back differs", chunks[k].line);
        }
    }
    if (reader.next(r) || reader.stop() != trace::Stop::end_of_file) {
        fault("the trace reader found more than the records written", 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    toolkit::set_program("fuzz_mktrace", "");
    const int fd = memory_file(data, size);
    toolkit::Input in;
    if (!in.open("/proc/self/fd/" + std::to_string(fd), "text")) {
        // Refused for what it plainly is (a PDF, a ZIP, ...), itself or inside gzip data.
        const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
        if (gzip || toolkit::foreign_kind(toolkit::sniff(data, size)) != nullptr) return 0;
        std::abort();
    }
    const toolkit::Sniffed sniffed = in.sniff();
    if (sniffed == toolkit::Sniffed::utf16) return 0;  // refused before any line is read
    if (sniffed == toolkit::Sniffed::utf8_bom) {
        unsigned char mark[3];
        if (in.read(mark, sizeof mark) != 3) std::abort();
    }

    toolkit::LineReader lines(in);
    tracetext::Parser parser;
    std::vector<Chunk> chunks;  // the octets of each line that gave any, in order
    bool bad = false;
    // Whether the trace is one title (or none) and records with their own length fields.
    bool plain = true, has_title = false;
    std::string line;
    while (lines.next(line)) {
        const size_t number = lines.number();
        tracetext::Octets octets;
        try {
            octets = parser.line(line);
        } catch (const tracetext::Error& e) {
            // A field of the line is echoed cut to about 60 characters, never whole.
            if (e.reason.empty() || e.reason.size() > kMaxReason) {
                fault("an error of " + std::to_string(e.reason.size()) + " octets", number);
            }
            bad = true;
            continue;
        }
        const std::string word = keyword(line);
        const bool given_length =
            lower(line).find(word == "title" ? "length=" : "len=") != std::string::npos;
        if (word == "notitle") plain = false;
        if (octets.empty()) continue;
        const bool first = chunks.empty();
        if (word == "title") {
            if (octets.size() - 1 > trace::kMaxTitle) fault("a title over 255 octets", number);
            if (!given_length && octets[0] != octets.size() - 1) {
                fault("a title's length octet is not its length", number);
            }
            plain = plain && first && !given_length;
            has_title = has_title || first;
            chunks.push_back({octets, number});
            continue;
        }
        // Only the first line with octets of an untitled text gets the empty title.
        if (parser.untitled_line() == number) {
            if (!first || octets[0] != 0) fault("the empty title is not one 0 in front", number);
            octets.erase(octets.begin());
            chunks.push_back({{0}, number});
            has_title = true;
        }
        if (word == "raw") {
            if (octets.size() > trace::kMaxFrame) fault("a raw line over 65535 octets", number);
            plain = false;
            chunks.push_back({octets, number});
            continue;
        }
        if (octets.size() < trace::kHeaderSize) fault("a record shorter than its header", number);
        const size_t frame = octets.size() - trace::kHeaderSize;
        if (frame > trace::kMaxFrame) fault("a record over 65535 octets", number);
        const trace::RecordHeader h = trace::decode_header(octets.data());
        if (!given_length && (h.length != frame || frame == 0)) {
            fault("a length field that is not the record's length", number);
        }
        plain = plain && !given_length;
        chunks.push_back({octets, number});
    }
    // Only damaged gzip data may fail a read of memory, and the fault is named.
    if (lines.failed() && (!in.compressed() || in.error().find("gzip data") == std::string::npos))
        fault("the line reader failed on memory", lines.number());
    if (lines.failed()) return 0;
    if (bad || lines.too_long()) return 0;  // mktrace writes nothing
    const tracetext::Octets tail = parser.finish();
    if (!tail.empty()) {
        if (!chunks.empty() || tail.size() != 1 || tail[0] != 0) {
            fault("the end of the text adds more than an empty title", lines.number());
        }
        chunks.push_back({tail, lines.number()});
        has_title = true;
    }
    if (plain) check_read_back(chunks, has_title);
    return 0;
}
