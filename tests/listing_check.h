// Judges a listing against the trace it was made from, without formatting one: the head, the
// line ends and, for hexadecimal listings, each entry's direction, size and octets. Every octet
// an entry shows must be one its record holds in the file, at its place in the frame, so an
// octet left over from an earlier record, or read past the end of the file, is caught.
//
// Shared by the fault tests and fuzz_listing; it needs nothing but the standard library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace listing_check {

struct Record {
    unsigned flags;
    std::string_view octets;  // the frame octets the file holds: the length field or fewer
    size_t end;               // offset in the file just past them
};

struct Trace {
    std::string_view title;       // the title octets the file holds
    size_t head_end = 0;          // offset of the first record header
    std::vector<Record> records;  // the records a playback lists, in file order
};

struct Options {
    int mode = 0;  // 0 raw, 1 LAPB frames, 2 X.25 packets
    bool ascii = false;
    bool complete = false;
};

inline unsigned octet(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The records a playback reaches: it stops at a header cut short, at a length field of 0 and
// at a header with no frame octet after it.
inline Trace parse_trace(std::string_view file) {
    Trace t;
    if (file.empty()) return t;
    t.title = file.substr(1, octet(file, 0));
    size_t pos = 1 + t.title.size();
    t.head_end = pos;
    while (file.size() - pos >= 8) {
        const size_t length = octet(file, pos + 6) | octet(file, pos + 7) << 8;
        const unsigned flags = octet(file, pos);
        pos += 8;
        const std::string_view octets = file.substr(pos, length);
        if (octets.empty()) break;
        pos += octets.size();
        t.records.push_back({flags, octets, pos});
    }
    return t;
}

inline const char* const kColumnHeaders[3] = {
    "Dir Time       Size Raw X.25 Data                      ",
    "Dir Time       Size Ad Frame    Nr  Ns P Data     ",
    "Dir Time       Size  LCN Packet    Pr  Ps QDM Data",
};

// Where continued data lines start, by mode.
constexpr size_t kIndent[3] = {40, 41, 46};

// The listing channel stores a line feed as CR LF, wherever it comes from.
inline std::string text_mode(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline std::string head_of(const Trace& t, int mode) {
    const std::string_view title = t.title.substr(0, t.title.find('\0'));
    return std::string(kColumnHeaders[mode]) + "\r\n" +
           text_mode("Play-Back Screen " + std::string(title)) + "\r\n";
}

inline std::string hex(std::string_view octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(2 * octets.size(), '\0');
    for (size_t i = 0; i < octets.size(); ++i) {
        out[2 * i] = digits[static_cast<unsigned char>(octets[i]) >> 4];
        out[2 * i + 1] = digits[static_cast<unsigned char>(octets[i]) & 0x0F];
    }
    return out;
}

inline std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

inline bool all_of(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";

// One entry of a hexadecimal listing, split into its fields.
struct Entry {
    std::string_view label, time;
    size_t size = 0;
    std::string_view fields;  // from the first field after the size to the end of the line
    std::string data;         // the data digits of every line, joined
    std::string problem;
};

// Reads "Rcv 08:30:00.0    5 " and keeps the rest of the first line in fields.
inline Entry first_line(std::string_view line) {
    Entry e;
    if (line.size() < 20 || line[3] != ' ' || line[14] != ' ') {
        e.problem = "an entry's first group is cut short";
        return e;
    }
    e.label = line.substr(0, 3);
    e.time = line.substr(4, 10);
    const std::string_view t = e.time;
    const bool time_ok = all_of(t.substr(0, 2), kDigits) && t[2] == ':' &&
                         all_of(t.substr(3, 2), kDigits) && t[5] == ':' &&
                         all_of(t.substr(6, 2), kDigits) && t[8] == '.' &&
                         all_of(t.substr(9, 1), kDigits) && t.substr(0, 2) < "24" &&
                         t.substr(3, 2) < "60" && t.substr(6, 2) < "60";
    if (!time_ok) e.problem = "the time stamp is not HH:MM:SS.T in a day";
    const size_t digits_at = line.find_first_not_of(' ', 15);
    const size_t end = line.find(' ', digits_at);
    const std::string_view digits =
        end == std::string_view::npos ? "" : line.substr(digits_at, end - digits_at);
    if (digits.empty() || digits.size() > 5 || !all_of(digits, kDigits) ||
        end - 15 != std::max<size_t>(4, digits.size())) {
        e.problem = "the size column is not a right-aligned number of four columns";
        return e;
    }
    e.size = std::stoul(std::string(digits));
    e.fields = line.substr(end + 1);
    return e;
}

// The data an entry shows are the octets of its record from offset on: all that are left when
// the display is complete, else at most 32 of them.
inline bool shows(std::string_view octets, size_t offset, std::string_view data, bool complete) {
    const std::string_view rest = offset < octets.size() ? octets.substr(offset) : "";
    const std::string_view want = complete ? rest : rest.substr(0, 32);
    return data == hex(want);
}

// The name column of a frame entry: after the address and its blank.
inline std::string_view frame_name(const Entry& e) {
    const size_t blank = e.fields.find(' ');
    return blank == std::string_view::npos ? "" : e.fields.substr(blank + 1, 7);
}

struct Checker {
    const Trace& trace;
    const Options& o;
    size_t next_record = 0;  // records before it are taken by earlier entries

    static size_t link_header(const Record& r) { return (r.flags & 0x04) != 0 ? 3 : 2; }

    // The entry against the record it stands for, field by field. Returns "" or what is wrong.
    std::string judge(const Entry& e, const Record& r) const {
        const std::string_view f = e.fields;
        const std::string_view label = (r.flags & 0x03) == 1 ? "Rcv" : "Snd";
        if (e.label != label) return "the direction label does not match the flags octet";
        const std::string_view octets = r.octets;
        if (o.mode == 0) {
            if (e.size != octets.size()) return "the size is not the octets the file holds";
            if (f.substr(0, 20) != std::string(20, ' ')) return "the data column is misplaced";
            if (!shows(octets, 0, e.data, o.complete)) return "the data are not the frame's";
            return "";
        }
        if (o.mode == 1) {
            if (e.size != octets.size()) return "the size is not the octets the file holds";
            const size_t blank = f.find(' ');
            if (blank == std::string_view::npos ||
                f.substr(0, blank) !=
                    (octet(octets, 0) < 10 ? "0" : "") + std::to_string(octet(octets, 0)))
                return "the address is not octet 0 of the frame";
            const std::string_view name = frame_name(e);
            const std::string_view tail = f.size() > blank + 9 ? f.substr(blank + 9) : "";
            if (name == "info   ") {
                if (!shows(octets, link_header(r), e.data, o.complete))
                    return "the information field is not the frame's";
                return "";
            }
            if (name == "frmr   ") {
                const size_t info = (r.flags & 0x04) != 0 ? 5 : 3;
                if (tail.substr(0, 10) != std::string(10, ' ') ||
                    upper(e.data) != hex(octets.substr(std::min<size_t>(2, octets.size()), info)))
                    return "the rejection field is not octets 2 on of the frame";
                return "";
            }
            static const std::string_view names[] = {"rr     ", "rnr    ", "rej    ",
                                                     "sabm   ", "sabme  ", "disc   ",
                                                     "dm     ", "ua     ", "unknown"};
            bool known = false;
            for (std::string_view n : names)
                known = known || n == name;
            if (!known) return "no frame has this name";
            if (!e.data.empty() || (tail.size() != 8 && tail.size() != 10) ||
                !all_of(tail, " 01234567890") || (tail.size() == 10 && tail.substr(8) != "1 "))
                return "a frame without an information field shows data";
            return "";
        }
        // Packets: the size is the packet's, behind the link header.
        const size_t header = link_header(r);
        if (octets.size() < header + 3 || e.size != octets.size() - header)
            return "the size is not the packet's octets";
        const std::string_view packet = octets.substr(header);
        const std::string lcn = std::to_string((octet(packet, 0) & 0x0F) << 8 | octet(packet, 1));
        if (f.substr(0, 4) != std::string(4 - lcn.size(), ' ') + lcn)
            return "the channel is not the one octets 0 and 1 of the packet give";
        const std::string_view name = f.size() >= 13 ? f.substr(5, 8) : "";
        if (name == "RR      " || name == "RNR     " || name == "REJ     ") {
            if (!e.data.empty() || f.size() > 18) return "a flow-control packet shows data";
            return "";
        }
        // Data behind a three-octet packet header, or four for modulo-128 data packets.
        if (!shows(octets, header + 3, e.data, o.complete) &&
            !(name == "DATA    " && shows(octets, header + 4, e.data, o.complete)))
            return "the packet's data are not the frame's";
        return "";
    }

    // The entry's record: the next one in mode 0 and 1; in mode 2 the first one left that it
    // matches, since frames without a packet have no entry.
    std::string take(const Entry& e) {
        if (!e.problem.empty()) return e.problem;
        if (o.mode != 2) {
            if (next_record >= trace.records.size()) return "an entry beyond the last record";
            return judge(e, trace.records[next_record++]);
        }
        for (size_t i = next_record; i < trace.records.size(); ++i) {
            if (judge(e, trace.records[i]).empty()) {
                next_record = i + 1;
                return "";
            }
        }
        return "no record left holds this packet";
    }
};

// Where the data digits start in an entry's first line.
inline size_t data_column(const Entry& e, int mode, std::string_view line) {
    const size_t fields_at = line.size() - e.fields.size();
    if (mode == 0) return fields_at + 20;
    if (mode == 1) {
        const size_t blank = e.fields.find(' ');
        return blank == std::string_view::npos ? line.size() : fields_at + blank + 19;
    }
    return fields_at + 26;
}

// "" when the listing is one the trace can give with these options, else the first fault.
inline std::string check(std::string_view file, std::string_view listing, const Options& o) {
    const Trace t = parse_trace(file);
    const std::string head = head_of(t, o.mode);
    if (listing.substr(0, head.size()) != head) return "the head of the listing is wrong";
    std::string_view body = listing.substr(head.size());
    if (!body.empty() && body.substr(body.size() - 2) != "\r\n")
        return "the listing does not end with CR LF";

    if (o.ascii) {
        // Raw characters may be anything, but a line feed always comes as CR LF.
        for (size_t i = body.find('\n'); i != std::string_view::npos; i = body.find('\n', i + 1))
            if (i == 0 || body[i - 1] != '\r') return "a line feed without its carriage return";
        return "";
    }

    Checker checker{t, o};
    Entry e;
    bool open = false;
    size_t last_segment = 0;  // data digits on the entry's last line so far
    size_t entries = 0;
    auto close = [&]() -> std::string { return open ? checker.take(e) : ""; };

    while (!body.empty()) {
        const size_t end = body.find("\r\n");
        const std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 2);
        if (line.find_first_of("\r\n") != std::string_view::npos)
            return "a bare CR or LF in a hexadecimal listing";
        if (line.substr(0, 4) == "Rcv " || line.substr(0, 4) == "Snd ") {
            if (std::string why = close(); !why.empty()) return why;
            e = first_line(line);
            if (!e.problem.empty()) return e.problem;
            const size_t at = std::min(line.size(), data_column(e, o.mode, line));
            e.data = std::string(line.substr(at));
            // The rejection field of a frame reject is the one place of lower-case digits.
            const std::string_view digits =
                o.mode == 1 && frame_name(e) == "frmr   " ? kLowerHex : kUpperHex;
            if (!all_of(e.data, digits) || e.data.size() % 2 != 0)
                return "the data column holds more than hexadecimal octets";
            last_segment = e.data.size();
            open = true;
            ++entries;
            continue;
        }
        // A continued data line: only in a complete display, after a full line of 40 octets.
        const std::string_view indent = line.substr(0, kIndent[o.mode]);
        const std::string_view digits = line.substr(indent.size());
        if (!open || !o.complete || last_segment != 80 ||
            indent != std::string(kIndent[o.mode], ' ') || digits.empty() || digits.size() > 80 ||
            digits.size() % 2 != 0 || !all_of(digits, kUpperHex))
            return "a line that is neither an entry nor its continued data";
        e.data += digits;
        last_segment = digits.size();
    }
    if (std::string why = close(); !why.empty()) return why;
    if (o.mode != 2 && entries != t.records.size()) return "a record without its entry";
    return "";
}

// The entries of a hexadecimal listing: its lines that begin with a direction label.
inline size_t count_entries(std::string_view listing) {
    size_t n = 0;
    for (size_t at = 0; at < listing.size();) {
        const std::string_view line = listing.substr(at, listing.find("\r\n", at) - at);
        if (line.substr(0, 4) == "Rcv " || line.substr(0, 4) == "Snd ") ++n;
        at += line.size() + 2;
    }
    return n;
}

}  // namespace listing_check
