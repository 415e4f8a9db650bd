// The whole listing of a few megabytes of realistic trace, in every decode mode and display
// option, against a listing built here the plain way: each entry formatted with snprintf
// straight from the documented column formats, the line ends translated at the very end.
// It keeps the program's fast output path honest: any octet out of place shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/tracegen.h"
#include "tests/run.h"

namespace {

// mode picks both the column header and the layout of each entry, so it must be 0, 1 or 2.
// Together with the two flags it also gives the slot in the fixture's table of twelve cached
// listings.
struct Options {
    int mode;
    bool ascii;
    bool complete;
};

// One pass over the trace: listing() walks the records and hands each to entry(), which writes the
// lead-in and then calls data(), frame() or packet() by mode. They append to out_ with plain line
// feeds, and column positions depend on what was written before, so the order of the appends is
// the format.
class Reference {
   public:
    explicit Reference(Options o) : o_(o) {}

    std::string listing(const std::vector<unsigned char>& trace) {
        static const char* const kHeaders[3] = {
            "Dir Time       Size Raw X.25 Data                      ",
            "Dir Time       Size Ad Frame    Nr  Ns P Data     ",
            "Dir Time       Size  LCN Packet    Pr  Ps QDM Data",
        };
        out_ = std::string(kHeaders[o_.mode]) + "\n";

        const size_t title_length = trace.empty() ? 0 : trace[0];
        // A title cut off by the end of the trace is taken as far as it goes: the octets 5, 'A',
        // 'B' give a length of 5 but an end of 3, so the title is "AB". An empty trace gives an
        // end of 0, and the min below keeps the first iterator from passing it.
        const size_t title_end = std::min(trace.size(), 1 + title_length);
        std::string title(trace.begin() + std::min<size_t>(1, trace.size()),
                          trace.begin() + title_end);
        title = title.substr(0, title.find('\0'));
        out_ += "Play-Back Screen " + title + "\n";

        // A header needs 8 octets, so fewer left over end the listing. The same condition keeps
        // the subtraction for present from wrapping.
        for (size_t pos = title_end; pos + 8 <= trace.size();) {
            const unsigned char* h = &trace[pos];
            // Low octet first: 2C 01 is 300. A last record cut short is listed with the octets
            // that are there, and one with none ends the listing, so entry() can count on at least
            // one octet.
            const size_t length = h[6] | h[7] << 8;
            const size_t present = std::min(length, trace.size() - pos - 8);
            if (present == 0) break;
            // The top octet is widened before its shift, since a value of 0x80 or more shifted by
            // 24 would not fit a signed int.
            const uint32_t ticks = h[2] | h[3] << 8 | h[4] << 16 | uint32_t{h[5]} << 24;
            entry(h[0] & 3, (h[0] & 4) != 0, ticks, h + 8, present);
            // The step is the stated length, not the octets present. After a cut record this
            // passes the end of the trace and the loop stops.
            pos += 8 + length;
        }

        std::string crlf;
        crlf.reserve(out_.size() * 2);
        // Every line feed gets a carriage return, those inside raw-character data included, so
        // data octets 0D 0A come out as 0D 0D 0A. Translating any earlier would need the same care
        // at each append.
        for (char c : out_) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        return crlf;
    }

   private:
    // The text is formatted into 64 octets and appended up to its NUL, so this suits short fields
    // only. The values pass through C varargs and must match the format exactly, hence the
    // unsigned{...} around octets in the callers.
    void add(const char* format, auto... values) {
        char text[64];
        std::snprintf(text, sizeof text, format, values...);
        out_ += text;
    }

    // "Rcv 08:30:00.0    5 "
    void lead_in(unsigned direction, uint32_t ticks, size_t size) {
        // Ticks run at 18.206 a second. For 557104 ticks, 557104000 / 18206 gives 30600 seconds,
        // which is 08:30:00; the remainder of 400, times ten, is under 18206, so the tenths are 0.
        // The products for the tenths pass 32 bits here, but unsigned wrap-around cancels in the
        // subtraction, because the true difference is always below 182060.
        const uint32_t seconds = ticks * 1000u / 18206u;
        const uint32_t tenths = (ticks * 10000u - seconds * 182060u) / 18206u;
        add("%s %02u:%02u:%02u.%u %4zu ", direction == 1 ? "Rcv" : "Snd", seconds / 3600 % 24,
            seconds / 60 % 60, seconds % 60, tenths, size);
    }

    // column is where the caller's data begin, so wrapped lines align under them. The short form
    // stops at 32 octets and therefore never wraps; the complete form breaks before every 40th
    // octet, so 90 octets take lines of 40, 40 and 10.
    void data(const unsigned char* p, size_t n, size_t column) {
        if (!o_.complete && n > 32) n = 32;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && i % 40 == 0) {
                out_ += '\n';
                out_.append(column, ' ');
            }
            if (o_.ascii) {
                // Appended directly, not through add(), which would lose an octet of 0 as the end
                // of its string.
                out_ += static_cast<char>(p[i]);
            } else {
                add("%02X", unsigned{p[i]});
            }
        }
    }

    // "%3d " for a number the frame holds, four spaces for one it has no octet for.
    void number(bool present, unsigned value) {
        if (present) {
            add("%3u ", value);
        } else {
            out_ += "    ";
        }
    }

    void entry(unsigned direction, bool modulo128, uint32_t ticks, const unsigned char* f,
               size_t n) {
        switch (o_.mode) {
            case 0:
                lead_in(direction, ticks, n);
                // The lead-in is 20 characters wide for sizes up to 9999, so these 20 spaces put
                // the data at column 40, as passed to data().
                out_.append(20, ' ');
                data(f, n, 40);
                out_ += "\n";
                break;
            case 1:
                lead_in(direction, ticks, n);
                frame(modulo128, f, n);
                out_ += "\n";
                break;
            case 2: {
                const size_t link_header = modulo128 ? 3 : 2;
                // Only I-frames (lowest control bit 0) carry a packet, and packet() reads three
                // octets without checking. The length test comes first so that f[1] is read only
                // if it exists, and the return comes before lead_in() so that a skipped record
                // leaves no partial line.
                if (n < link_header + 3 || (f[1] & 1) != 0) return;
                lead_in(direction, ticks, n - link_header);
                packet(f + link_header, n - link_header);
                out_ += "\n";
                break;
            }
        }
    }

    void frame(bool modulo128, const unsigned char* f, size_t n) {
        add("%02u ", unsigned{f[0]});
        if (n < 2) {
            out_ += "unknown         ";
            return;
        }
        const unsigned c = f[1];
        // Modulo 128 keeps N(R) and P/F of I- and S-frames in a second control octet.
        const bool has_second = !modulo128 || n > 2;
        // In modulo 8 a control octet of 0x58 gives N(R) 2, N(S) 4 and P set. In modulo 128 the
        // same octet holds only N(S), 44, and a following 0x05 gives N(R) 2 and P set.
        const unsigned nr = modulo128 ? (n > 2 ? f[2] >> 1 : 0) : c >> 5;
        const bool pf = modulo128 ? n > 2 && (f[2] & 1) != 0 : (c & 0x10) != 0;

        if ((c & 1) == 0) {
            const unsigned ns = modulo128 ? c >> 1 : (c >> 1) & 7;
            out_ += "info    ";
            number(has_second, nr);
            number(true, ns);
            out_ += pf ? "1 " : "  ";
            const size_t header = modulo128 ? 3 : 2;
            // A modulo-128 frame of two octets is shorter than its header; without the comparison
            // n - header would wrap to a huge count.
            data(f + header, n > header ? n - header : 0, 41);
            return;
        }
        if ((c & 3) == 1) {
            // The low four bits name the S-frame. In modulo 8 the upper four are N(R) and P/F, so
            // 0x31 is an rr with N(R) 1 and P set.
            const unsigned s = c & 0x0F;
            out_ += s == 0x01   ? "rr      "
                    : s == 0x05 ? "rnr     "
                    : s == 0x09 ? "rej     "
                                : "unknown ";
            number(has_second, nr);
            out_ += "    ";
            if (pf) out_ += "1 ";
            return;
        }
        // Clearing 0x10, the P/F bit, lets one value match both forms: 0x3F and 0x2F are both
        // sabm.
        const unsigned u = c & 0xEF;
        const char* name = u == 0x2F   ? "sabm   "
                           : u == 0x6F ? "sabme  "
                           : u == 0x43 ? "disc   "
                           : u == 0x0F ? "dm     "
                           : u == 0x63 ? "ua     "
                           : u == 0x87 ? "frmr   "
                                       : "unknown";
        // The frmr information field is written in lower-case hexadecimal whatever the ascii
        // option: at most three octets in modulo 8, five in modulo 128. It starts at column 41,
        // like the data of an info frame.
        if (u == 0x87) {
            add("%s           ", name);
            for (size_t i = 2; i < (modulo128 ? 7u : 5u) && i < n; ++i)
                add("%02x", unsigned{f[i]});
            return;
        }
        add("%s         ", name);
        // U-frames have a single control octet in both modulos, so the bit is tested in c; pf
        // would look at f[2] in modulo 128.
        if ((c & 0x10) != 0) out_ += "1 ";
    }

    // Needs n of at least 3, which entry() checks. The octets 10 05 20 are a modulo-8 packet on
    // channel 5, a DATA with P(R) 1 and P(S) 0. Any value but 0x10 in the 0x30 bits is read with
    // the modulo-128 layout.
    void packet(const unsigned char* p, size_t n) {
        const bool q = (p[0] & 0x80) != 0, d = (p[0] & 0x40) != 0;
        const bool modulo8 = (p[0] & 0x30) == 0x10;
        const unsigned lcn = (p[0] & 0x0F) << 8 | p[1];
        const unsigned type = p[2];
        // P(R) and M of a modulo-128 packet are in octet 3, which a short packet lacks.
        const bool has_octet3 = modulo8 || n > 3;
        const unsigned pr = modulo8 ? type >> 5 : n > 3 ? p[3] >> 1 : 0;

        if ((type & 1) == 0) {
            const unsigned ps = modulo8 ? (type >> 1) & 7 : type >> 1;
            // M moves with the modulo: a modulo-8 type octet of 0x5A gives P(R) 2, M set and P(S)
            // 5, while modulo 128 keeps M in the lowest bit of octet 3, beside P(R).
            const bool m = modulo8 ? (type & 0x10) != 0 : n > 3 && (p[3] & 1) != 0;
            add("%4u DATA     ", lcn);
            number(has_octet3, pr);
            add("%3u %s%s%s", ps, q ? "Q" : " ", d ? "D" : " ", m ? "M " : "  ");
            const size_t header = modulo8 ? 3 : 4;
            data(p + header, n > header ? n - header : 0, 46);
            return;
        }
        // The low five bits tell the flow-control packets apart, since the upper three are P(R) in
        // modulo 8: 0x41 is an RR with P(R) 2. The types in the table below are matched on the
        // whole octet.
        const unsigned flow = type & 0x1F;
        if (flow == 0x01 || flow == 0x05 || flow == 0x09) {
            add("%4u %s ", lcn, flow == 0x01 ? "RR      " : flow == 0x05 ? "RNR     " : "REJ     ");
            number(has_octet3, pr);
            return;
        }
        static const struct {
            unsigned type;
            const char* name;
        } kOthers[] = {
            {0x0B, "CALL    "}, {0x0F, "CALL C  "}, {0x13, "CLEAR   "}, {0x17, "CLEAR C "},
            {0x1B, "RESET   "}, {0x1F, "RESET C "}, {0x23, "INTR    "}, {0x27, "INTR C  "},
            {0xF1, "DIAG    "}, {0xF3, "REGIST  "}, {0xF7, "REGIST C"}, {0xFB, "RSTART  "},
            {0xFF, "RSTART C"},
        };
        const char* name = "UNKNOWN ";
        for (const auto& row : kOthers)
            if (row.type == type) name = row.name;
        // The padding puts Q and D in the same columns as on a DATA line and the data at column
        // 46, which data() is told for its wrapped lines.
        add("%4u %s         %s%s", lcn, name, q ? "Q" : " ", d ? "D  " : "   ");
        data(p + 3, n - 3, 46);
    }

    Options o_;
    std::string out_;
};

// Where two listings part, as the line of each, so a failure reads as a diff.
std::string first_difference(const std::string& got, const std::string& want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    if (at == got.size() && at == want.size()) return "";
    const size_t line_start = want.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    const auto line_of = [from](const std::string& s) {
        return s.substr(from, std::min(s.find('\n', from), s.size()) - from);
    };
    size_t line = 1;
    for (size_t i = 0; i < from; ++i)
        line += want[i] == '\n';
    return "listing line " + std::to_string(line) + ", column " + std::to_string(at - from) +
           "\n  got:  " + line_of(got) + "\n  want: " + line_of(want);
}

// The trace and its file are made once for the suite and only read by the tests, which run the
// program in the scratch directory and compare its output with the cached plain listings.
class WholeListing : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        trace_ = new std::vector<unsigned char>(tracegen::make_trace(3'000'000, 20240605));
        write_file(*scratch_ / "line.trc", std::string(trace_->begin(), trace_->end()));
    }
    static void TearDownTestSuite() {
        delete trace_;
        delete scratch_;
        trace_ = nullptr;
        scratch_ = nullptr;
        for (std::string& r : references_)
            r.clear();
    }

    static std::string listed(const std::vector<std::string>& args) {
        const Outcome r = run_in(scratch_->dir(), LNKSHOW_BIN, args);
        // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The plain listing of the trace with these options, built once for all the tests.
    static const std::string& reference(Options o) {
        // Mode 2, hexadecimal and complete is slot 2 * 4 + 0 + 1 = 9; the highest is 11. An empty
        // string means not built yet, which is unambiguous because every listing has at least its
        // header lines.
        std::string& r = references_[o.mode * 4 + o.ascii * 2 + o.complete];
        if (r.empty()) r = Reference(o).listing(*trace_);
        return r;
    }

    static Scratch* scratch_;
    static std::vector<unsigned char>* trace_;
    static std::string references_[12];
};

Scratch* WholeListing::scratch_ = nullptr;
std::vector<unsigned char>* WholeListing::trace_ = nullptr;
std::string WholeListing::references_[12];

// The comparisons below are only as strong as the generated trace: a change to the generator
// that changes its trace must be seen, and the trace checked again for what it reaches (the
// last test) before this value is changed.
TEST_F(WholeListing, TheGeneratorGivesThePinnedTrace) {
    uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a, 64 bits
    for (unsigned char c : *trace_)
        hash = (hash ^ c) * 0x100000001b3u;
    EXPECT_EQ(trace_->size(), 3000099u);
    EXPECT_EQ(hash, 0x4e6053e31466e69du) << std::hex << hash;
}

TEST_F(WholeListing, EveryModeAndDisplayOptionMatchesThePlainFormatting) {
    for (int mode = 0; mode <= 2; ++mode) {
        for (bool ascii : {false, true}) {
            for (bool complete : {false, true}) {
                const std::vector<std::string> args = {"-iline.trc", "-m" + std::to_string(mode),
                                                       ascii ? "-a" : "-h", complete ? "-c" : "-s"};
                SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
                const std::string& want = reference({mode, ascii, complete});
                const std::string got = listed(args);
                // Comparing the difference with "" keeps a failure to the one line that parts,
                // instead of printing megabytes of listing.
                EXPECT_EQ(first_difference(got, want), "");
            }
        }
    }
}

TEST_F(WholeListing, TheSameFromStandardInputAndToAFile) {
    const std::string& want = reference({2, false, true});
    // No -h is given here, so matching the hexadecimal reference also holds the program to that
    // default.
    const Outcome piped =
        run_in(scratch_->dir(), LNKSHOW_BIN, {"-m2", "-c"}, (*scratch_ / "line.trc").string());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(first_difference(piped.out, want), "");

    const Outcome to_file =
        run_in(scratch_->dir(), LNKSHOW_BIN, {"-iline.trc", "-m2", "-c", "-oline.lst"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(first_difference(read_file(*scratch_ / "line.lst"), want), "");
}

// The comparison is only as strong as the trace is varied: it must reach every frame and
// packet kind, wrapped data, the marks, and line-feed octets in raw-character data.
TEST_F(WholeListing, TheTraceReachesEveryKindOfEntry) {
    // The complete form is needed: the short one stops at 32 octets and would never show the
    // wrapped lines looked for below. Entries start with Rcv or Snd, so a line starting with 41
    // spaces is wrapped data.
    const std::string& frames = reference({1, false, true});
    for (const char* name : {" info ", " rr ", " rnr ", " rej ", " sabm ", " sabme ", " disc ",
                             " dm ", " ua ", " frmr ", " unknown"})
        EXPECT_NE(frames.find(name), std::string::npos) << name;
    EXPECT_NE(frames.find("\r\n" + std::string(41, ' ')), std::string::npos);

    // Hexadecimal data hold no spaces and no Q or M, so a mark found is a mark.
    const std::string& packets = reference({2, false, true});
    for (const char* name : {" DATA ", " RR ", " RNR ", " CALL ", " CALL C ", " CLEAR ",
                             " CLEAR C ", " RESET ", " RESET C ", " INTR ", " INTR C ", " DIAG ",
                             " RSTART ", " RSTART C", " UNKNOWN ", " Q", "  D", "M "})
        EXPECT_NE(packets.find(name), std::string::npos) << name;
    EXPECT_NE(packets.find("\r\n" + std::string(46, ' ')), std::string::npos);
    const std::string& text = reference({2, true, true});
    EXPECT_NE(text.find("\r\r\n"), std::string::npos);  // a CR LF inside the data
}

}  // namespace
