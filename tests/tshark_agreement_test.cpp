// Converts the sample trace, has tshark decode the capture, and holds tshark's reading of every
// record against the listing: direction, time and size of every record; LAPB frame type, N(R),
// N(S) and P/F from `lnkshow -m1`; logical channel, packet type, P(R) and P(S) of every packet
// from `lnkshow -m2`. Where the two differ by design, the difference is named in a table below.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "tshark.h"

namespace {

namespace fs = std::filesystem;

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A fixed-width column of a listing line, without its padding; lines end early when their last
// columns are empty.
std::string column(const std::string& line, size_t from, size_t width) {
    return from < line.size() ? trim(line.substr(from, width)) : "";
}

// The entry lines of a listing: not the column header and the title, not the continuation lines
// of wrapped data, which start with blanks.
std::vector<std::string> entries(const std::string& listing) {
    std::vector<std::string> out;
    std::vector<std::string> lines = split(listing, '\n');
    for (size_t i = 2; i < lines.size(); ++i) {
        std::string& line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("Rcv ") || line.starts_with("Snd ")) out.push_back(line);
    }
    return out;
}

// One `-m1` entry: Dir Time Size Ad Frame Nr Ns P.
struct FrameEntry {
    std::string dir, time, size, frame, nr, ns, pf;
};

FrameEntry frame_entry(const std::string& line) {
    return {line.substr(0, 3),   line.substr(4, 10),  column(line, 15, 4), column(line, 23, 7),
            column(line, 31, 3), column(line, 35, 3), column(line, 39, 1)};
}

// One `-m2` entry: Dir Time Size LCN Packet Pr Ps.
struct PacketEntry {
    std::string dir, time, lcn, packet, pr, ps;
};

PacketEntry packet_entry(const std::string& line) {
    return {line.substr(0, 3),   line.substr(4, 10),  column(line, 20, 4),
            column(line, 25, 8), column(line, 34, 3), column(line, 38, 3)};
}

// tshark's fields for one packet, in the order asked for.
const char* const kFields[] = {
    "frame.protocols",
    "frame.time_epoch",
    "frame.len",
    "sita.flags.flags",
    "lapb.address",
    "lapb.control.ftype",
    "lapb.control.s_ftype",
    "lapb.control.u_modifier_cmd",
    "lapb.control.u_modifier_resp",
    "lapb.control.n_r",
    "lapb.control.n_s",
    "lapb.control.p",
    "lapb.control.f",
    "x25.lcn",
    "x25.type",
    "x25.p_r",
    "x25.p_s",
};

struct Decoded {
    std::map<std::string, std::string> field;
    const std::string& operator[](const std::string& name) const { return field.at(name); }
};

unsigned hex_number(const std::string& text) {
    return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

// tshark gives a U-frame the modifier bits of its control octet, (control & 0xEC) >> 2, and
// names it from its command table or its response table.
constexpr unsigned modifier(unsigned control) {
    return (control & 0xEC) >> 2;
}
const std::map<unsigned, std::string> kCommands = {
    {modifier(0x2F), "sabm"}, {modifier(0x6F), "sabme"}, {modifier(0x43), "disc"},
    {modifier(0x63), "ua"},   {modifier(0x87), "frmr"},  {modifier(0x0F), "sarm"},
};
const std::map<unsigned, std::string> kResponses = {
    {modifier(0x63), "ua"}, {modifier(0x0F), "dm"}, {modifier(0x87), "frmr"}};
// S-frames by the two supervisory bits, (control & 0x0C) >> 2.
const std::map<unsigned, std::string> kSupervisory = {{0, "rr"}, {1, "rnr"}, {2, "rej"}};

// The listing's packet names by tshark's packet type: data packets are 0, flow-control packets
// their low five bits, every other packet its whole type octet.
const std::map<std::string, unsigned> kPacketTypes = {
    {"DATA", 0x00},   {"RR", 0x01},       {"RNR", 0x05},     {"REJ", 0x09},    {"CALL", 0x0B},
    {"CALL C", 0x0F}, {"CLEAR", 0x13},    {"CLEAR C", 0x17}, {"RESET", 0x1B},  {"RESET C", 0x1F},
    {"INTR", 0x23},   {"INTR C", 0x27},   {"DIAG", 0xF1},    {"REGIST", 0xF3}, {"REGIST C", 0xF7},
    {"RSTART", 0xFB}, {"RSTART C", 0xFF},
};

std::string frame_name(const Decoded& d) {
    const std::string& ftype = d["lapb.control.ftype"];
    if (ftype.empty()) return "<no LAPB>";
    if (hex_number(ftype) == 0) return "info";
    const std::map<unsigned, std::string>* table = &kSupervisory;
    std::string code = d["lapb.control.s_ftype"];
    if (hex_number(ftype) == 3) {
        const bool command = !d["lapb.control.u_modifier_cmd"].empty();
        table = command ? &kCommands : &kResponses;
        code = command ? d["lapb.control.u_modifier_cmd"] : d["lapb.control.u_modifier_resp"];
    }
    const auto it = table->find(hex_number(code));
    return it != table->end() ? it->second : "<tshark code " + code + ">";
}

// Where tshark's reading and the listing differ by design. Each difference is applied only
// where it holds and must show up in the sample, so one that stops happening is noticed.
enum DifferenceId { kModulo128, kPollOnResponses, kDmAsSarm, kRestartChannel };
const Difference kDifferences[] = {
    {"modulo 128",
     "a capture has no place for a frame's LAPB modulo and tshark reads every control field as "
     "modulo 8: records marked modulo 128 are held against the listing of the same trace with "
     "that mark cleared, which is the listing's own modulo-8 reading of the same octets; the "
     "packets that reading finds start an octet early, so their format identifier names no "
     "valid modulo and the two read P(R) and P(S) from different octets: those two are not "
     "compared there"},
    {"P/F named Poll on responses",
     "tshark does not carry the direction of the SITA pseudo-header into LAPB and takes every "
     "frame for a command, so it names the P/F bit Poll on responses too; the bit is compared "
     "under either name"},
    {"DM read as SARM",
     "for the same reason a DM response comes out as SARM, the command with DM's code"},
    {"restart packets without a channel",
     "a restart concerns every channel: tshark shows no logical channel for it, the listing the "
     "0 of its header"},
};

// The trace with the modulo-128 mark cleared in every record header.
std::string as_modulo_8(const std::string& trace) {
    std::string out = trace;
    size_t at = 1 + static_cast<unsigned char>(out[0]);
    while (at + 8 <= out.size()) {
        out[at] = static_cast<char>(out[at] & ~0x04);
        const size_t length = static_cast<unsigned char>(out[at + 6]) |
                              static_cast<size_t>(static_cast<unsigned char>(out[at + 7])) << 8;
        at += 8 + length;
    }
    return out;
}

// Which records are marked modulo 128, in record order.
std::vector<bool> modulo_128_marks(const std::string& trace) {
    std::vector<bool> out;
    size_t at = 1 + static_cast<unsigned char>(trace[0]);
    while (at + 8 <= trace.size()) {
        out.push_back((trace[at] & 0x04) != 0);
        at += 8 + (static_cast<unsigned char>(trace[at + 6]) |
                   static_cast<size_t>(static_cast<unsigned char>(trace[at + 7])) << 8);
    }
    return out;
}

// "29642.150939000" to the listing's "08:14:02.1".
std::string time_of_day(const std::string& epoch) {
    const size_t dot = epoch.find('.');
    const unsigned long s = std::stoul(epoch.substr(0, dot)) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lu:%02lu:%02lu.%c", s / 3600, s / 60 % 60, s % 60,
                  dot != std::string::npos ? epoch[dot + 1] : '0');
    return text;
}

struct Listings {
    std::vector<FrameEntry> frames;
    std::vector<std::optional<PacketEntry>> packets;  // by record; empty where none is listed
};

// Lists a trace in modes 1 and 2 and puts every packet entry with the record it came from: the
// next record, in order, with the same direction and time.
Listings list(const Scratch& dir, const std::string& trace_name) {
    Listings l;
    const Outcome m1 = run_in(dir.dir(), LNKSHOW_BIN, {"-i" + trace_name, "-m1", "-c"});
    const Outcome m2 = run_in(dir.dir(), LNKSHOW_BIN, {"-i" + trace_name, "-m2", "-c"});
    EXPECT_EQ(m1.status, 0);
    EXPECT_EQ(m2.status, 0);
    for (const std::string& line : entries(m1.out))
        l.frames.push_back(frame_entry(line));
    l.packets.resize(l.frames.size());
    size_t record = 0;
    for (const std::string& line : entries(m2.out)) {
        const PacketEntry p = packet_entry(line);
        while (record < l.frames.size() &&
               (l.frames[record].dir != p.dir || l.frames[record].time != p.time))
            ++record;
        if (record == l.frames.size()) {
            ADD_FAILURE() << "packet entry with no record: " << line;
            break;
        }
        l.packets[record++] = p;
    }
    return l;
}

TEST(TsharkAgreement, SampleTrace) {
    const std::optional<std::string> tshark = find_tshark();
    if (!tshark) GTEST_SKIP() << "tshark is not installed";

    Scratch dir;
    make_trace(dir / "sample.trc",
               read_file(fs::path(TEST_DATA_DIR) / ".." / "examples" / "sample.trc.txt"));
    const std::string trace = read_file(dir / "sample.trc");
    write_file(dir / "modulo8.trc", as_modulo_8(trace));
    const std::vector<bool> modulo_128 = modulo_128_marks(trace);

    const Outcome conv = run_in(dir.dir(), LNK2PCAP_BIN, {"sample.trc", "sample.pcap"});
    ASSERT_EQ(conv.status, 0) << conv.err;

    const Outcome decoded = tshark_fields(*tshark, dir.dir(), "sample.pcap",
                                          {"-E", "separator=/t", "-E", "occurrence=f"},
                                          {std::begin(kFields), std::end(kFields)});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    std::vector<Decoded> packets;
    for (std::vector<std::string> values : field_rows(decoded.out)) {
        values.resize(std::size(kFields));  // trailing empty fields
        Decoded d;
        for (size_t i = 0; i < std::size(kFields); ++i)
            d.field[kFields[i]] = values[i];
        packets.push_back(d);
    }

    const Listings as_marked = list(dir, "sample.trc");
    const Listings as_8 = list(dir, "modulo8.trc");
    ASSERT_EQ(modulo_128.size(), as_marked.frames.size());
    ASSERT_EQ(packets.size(), as_marked.frames.size());
    ASSERT_EQ(as_8.frames.size(), as_marked.frames.size());

    bool seen[std::size(kDifferences)] = {};
    size_t compared_packets = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Decoded& d = packets[i];
        const bool marked = modulo_128[i];
        if (marked) seen[kModulo128] = true;
        const Listings& l = marked ? as_8 : as_marked;
        const FrameEntry& f = l.frames[i];
        SCOPED_TRACE("record " + std::to_string(i + 1) + (marked ? ", modulo 128" : "") + ": " +
                     f.dir + " " + f.time + " " + f.frame);

        // Every record: LAPB decoded and nothing malformed; direction, time and size as listed.
        EXPECT_NE(d["frame.protocols"].find("sita:lapb"), std::string::npos)
            << d["frame.protocols"];
        EXPECT_EQ(d["frame.protocols"].find("malformed"), std::string::npos)
            << d["frame.protocols"];
        EXPECT_EQ(d["sita.flags.flags"], f.dir == "Rcv" ? "1" : "0");
        EXPECT_EQ(time_of_day(d["frame.time_epoch"]), f.time);
        EXPECT_EQ(d["frame.len"], f.size);  // tshark counts the frame without the pseudo-header

        // LAPB fields.
        std::string name = frame_name(d);
        if (name == "sarm" && f.frame == "dm") {
            seen[kDmAsSarm] = true;
            name = "dm";
        }
        EXPECT_EQ(name, f.frame);
        EXPECT_EQ(d["lapb.control.n_r"], f.nr);
        EXPECT_EQ(d["lapb.control.n_s"], f.ns);
        const bool poll = d["lapb.control.p"] == "1", final = d["lapb.control.f"] == "1";
        EXPECT_EQ(poll || final, f.pf == "1");
        const unsigned address = hex_number(d["lapb.address"]);
        const bool response = (f.dir == "Rcv") == (address == 0x01);
        if (poll && response) seen[kPollOnResponses] = true;

        // The packet, where the listing shows one.
        const std::optional<PacketEntry>& p = l.packets[i];
        EXPECT_EQ(!d["x25.type"].empty(), p.has_value())
            << "tshark " << (p ? "found no" : "found a") << " packet";
        if (!p || d["x25.type"].empty()) continue;
        ++compared_packets;
        ASSERT_TRUE(kPacketTypes.count(p->packet)) << p->packet;
        EXPECT_EQ(hex_number(d["x25.type"]), kPacketTypes.at(p->packet)) << p->packet;
        if (d["x25.lcn"].empty() && p->packet.starts_with("RSTART") && p->lcn == "0") {
            seen[kRestartChannel] = true;
        } else {
            EXPECT_EQ(d["x25.lcn"], p->lcn);
        }
        if (!marked) {
            EXPECT_EQ(d["x25.p_r"], p->pr);
            EXPECT_EQ(d["x25.p_s"], p->ps);
        }
    }
    EXPECT_GT(compared_packets, 0u);
    expect_every_difference_seen(kDifferences, seen);
}

}  // namespace
