// X.25 packet entries (-m2): which frames carry a packet, how every type identifier is named,
// and the fields of each packet kind in both moduli.
#include <gtest/gtest.h>

#include <map>

#include "listing_of.h"

namespace {

// Passed as entry_of's direction: 1 makes an entry begin with "Rcv", 0 with "Snd".
constexpr unsigned kRcv = 1, kSnd = 0;
constexpr DisplaySettings kPacketMode{2, 0, 0};

// A packet behind a modulo-8 LAPB I-frame header.
std::string packet_entry(const std::string& packet, DisplaySettings s = kPacketMode,
                         unsigned direction = kRcv, const char* stamp = "08:30:00.0") {
    // The prefix is address 01 and control 00; the even control octet makes it an I-frame. The
    // caller's string therefore starts at the packet's own octet 0, and the size column counts
    // from there, without these two octets.
    return entry_of(hex("01 00 " + packet), direction, 0, s, stamp);
}

// Whole entries are compared, so blanks at the end of a line count too. In the third row A1 2C
// gives channel 0x12C = 300, with Q from bit 0x80 and modulo 128 from bit 0x20. Type 0A gives P(S)
// 0x0A >> 1 = 5, and octet 3, 0F, gives P(R) 7 and M.
TEST(PacketEntry, WorkedExamples) {
    struct Case {
        unsigned direction;
        const char* stamp;
        const char* packet;
        const char* line;
    };
    const Case cases[] = {
        {kRcv, "10:15:30.5", "10 05 20 41 42 43 44",
         "Rcv 10:15:30.5    7    5 DATA       1   0     41424344"},
        {kSnd, "10:15:30.7", "10 05 C1", "Snd 10:15:30.7    3    5 RR         6 "},
        {kSnd, "08:00:01.0", "A1 2C 0A 0F 01 02",
         "Snd 08:00:01.0    6  300 DATA       7   5 Q M 0102"},
        {kRcv, "08:00:01.2", "21 2C 05 0E", "Rcv 08:00:01.2    4  300 RNR        7 "},
        {kRcv, "09:30:00.0", "50 00 13 00 0D",
         "Rcv 09:30:00.0    5    0 CLEAR             D  000D"},
        {kRcv, "09:30:00.3", "10 01 03", "Rcv 09:30:00.3    3    1 UNKNOWN              "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(packet_entry(c.packet, kPacketMode, c.direction, c.stamp),
                  std::string(c.line) + "\r\n");
    }
}

TEST(PacketEntry, OverviewRecordThroughModulo128Link) {
    // Received, LAPB modulo 128: the packet starts after the three-octet link header.
    EXPECT_EQ(entry_of(hex("01 00 02 10 05 20 41 42 43"), kRcv, 1, kPacketMode, "00:09:09.2"),
              "Rcv 00:09:09.2    6    5 DATA       1   0     414243\r\n");
}

// Only I-frames long enough for a link header and a three-octet packet header are listed.
TEST(PacketEntry, WhichFramesCarryAPacket) {
    // The shortest listed frame is 2 + 3 = 5 octets on a modulo-8 link and 3 + 3 = 6 on a
    // modulo-128 link. Each limit is tested from both sides, and the frames with an odd control
    // octet are long enough, so that length cannot be why they are left out.
    struct Case {
        const char* what;
        unsigned modulo;
        const char* frame;
        bool listed;
    };
    const Case cases[] = {
        {"modulo 8, 4 octets", 0, "01 00 10 01", false},
        {"modulo 8, 5 octets", 0, "01 00 10 01 C1", true},
        {"modulo 8, odd control octet", 0, "01 01 10 01 C1 00", false},
        {"modulo 8, U-frame", 0, "01 03 10 01 C1 00", false},
        {"modulo 128, 5 octets", 1, "01 00 00 10 01", false},
        {"modulo 128, 6 octets", 1, "01 00 00 10 01 C1", true},
        {"modulo 128, odd control octet", 1, "01 01 00 10 01 C1", false},
        {"one octet", 0, "01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = entry_of(hex(c.frame), kRcv, c.modulo, kPacketMode);
        if (c.listed) {
            // One text serves both listed rows, since the same packet 10 01 C1 follows either link
            // header; P(R) is 0xC1 >> 5 = 6.
            EXPECT_EQ(entry, "Rcv 08:30:00.0    3    1 RR         6 \r\n");
        } else {
            EXPECT_EQ(entry, "");
        }
    }
}

// The name an entry shows, from its Packet column.
std::string packet_name(unsigned gfi, unsigned type) {
    char packet[16];
    // The fourth octet, 00, gives modulo-128 RR, RNR and REJ the octet that holds their P(R). The
    // text takes 11 characters and a terminator, provided gfi and type each fit in two hex digits.
    std::snprintf(packet, sizeof packet, "%02X 01 %02X 00", gfi, type);
    // The name starts at column 25, after direction (4), time (10), and size and channel (5 each)
    // and a blank. It is padded to 8 characters, so expected names need their trailing blanks.
    return packet_entry(packet).substr(25, 8);
}

TEST(PacketEntry, EveryTypeIdentifierIsNamed) {
    for (unsigned gfi : {0x10u, 0x20u}) {
        SCOPED_TRACE(gfi);
        std::map<std::string, int> count;
        for (unsigned type = 0; type < 256; ++type) {
            const std::string name = packet_name(gfi, type);
            ++count[name];
            if (type % 2 == 0) {
                EXPECT_EQ(name, "DATA    ") << type;
            }
        }
        // Of the 256 types, 128 are even and so data. RR, RNR and REJ are told by their low five
        // bits, which leaves 8 values each.
        EXPECT_EQ(count["DATA    "], 128);
        EXPECT_EQ(count["RR      "], 8);
        EXPECT_EQ(count["RNR     "], 8);
        EXPECT_EQ(count["REJ     "], 8);
        EXPECT_EQ(count["UNKNOWN "], 91);
        // The 18 names are these five and 13 others. The types left for those are 256 - 128 - 24 -
        // 91 = 13, so none of them can occur twice. A new packet name changes both this count and
        // UNKNOWN's.
        EXPECT_EQ(count.size(), 18u);  // every other name exactly once
    }
    // The counts above cannot show which type has which name; these pairs do. 0x11 and 0x2B differ
    // from RR's 0x01 and CALL's 0x0B only in upper bits, yet must stay unknown.
    const std::pair<unsigned, const char*> named[] = {
        {0x0B, "CALL    "}, {0x0F, "CALL C  "}, {0x13, "CLEAR   "}, {0x17, "CLEAR C "},
        {0x1B, "RESET   "}, {0x1F, "RESET C "}, {0x23, "INTR    "}, {0x27, "INTR C  "},
        {0xF1, "DIAG    "}, {0xF3, "REGIST  "}, {0xF7, "REGIST C"}, {0xFB, "RSTART  "},
        {0xFF, "RSTART C"}, {0x21, "RR      "}, {0xE1, "RR      "}, {0x25, "RNR     "},
        {0x29, "REJ     "}, {0xC9, "REJ     "}, {0x03, "UNKNOWN "}, {0x0D, "UNKNOWN "},
        {0x11, "UNKNOWN "}, {0x2B, "UNKNOWN "}, {0x33, "UNKNOWN "},
    };
    for (const auto& [type, name] : named)
        EXPECT_EQ(packet_name(0x10, type), name) << type;
}

struct FieldCase {
    const char* what;
    const char* packet;
    const char* fields;  // after "Rcv 08:30:00.0 SIZE "
};

// Taking the array by reference lets N be deduced from the table, so rows can be added without a
// count to update.
template <size_t N>
void expect_fields(const FieldCase (&cases)[N]) {
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        char group[32];
        // The size column is worked out from the packet's octets, padded to four places, which is
        // why the tables leave it out.
        std::snprintf(group, sizeof group, "Rcv 08:30:00.0 %4zu ", hex(c.packet).size());
        EXPECT_EQ(packet_entry(c.packet), group + std::string(c.fields) + "\r\n");
    }
}

// Only 0x10 alone selects modulo 8; 0x00, 0x20 and 0x30 all read as modulo 128. So type E1 gives
// P(R) 0xE1 >> 5 = 7 under 10, but under 20 the P(R) comes from octet 3: 0x0A >> 1 = 5.
TEST(PacketEntry, ModuloFromTheGeneralFormatIdentifier) {
    // Type 0x0A, octet 3 0x0F: modulo 8 reads P(S) 5 from the type and shows octet 3 as data;
    // modulo 128 takes M 1 and P(R) 7 from octet 3 and shows data from octet 4.
    const FieldCase cases[] = {
        {"bits 0x10: modulo 8", "10 01 0A 0F 01", "   1 DATA       0   5     0F01"},
        {"bits 0x00: modulo 128", "00 01 0A 0F 01", "   1 DATA       7   5   M 01"},
        {"bits 0x20: modulo 128", "20 01 0A 0F 01", "   1 DATA       7   5   M 01"},
        {"bits 0x30: modulo 128", "30 01 0A 0F 01", "   1 DATA       7   5   M 01"},
        {"modulo 128 P(S) 127", "20 01 FE 00", "   1 DATA       0 127     "},
        {"modulo 8 type 0x00", "10 01 00", "   1 DATA       0   0     "},
        {"modulo 8 RR upper bits are P(R)", "10 01 E1", "   1 RR         7 "},
        {"modulo 128 RR upper bits ignored", "20 01 E1 0A", "   1 RR         5 "},
        {"modulo 128 REJ upper bits ignored", "20 01 C9 FF", "   1 REJ      127 "},
    };
    expect_fields(cases);
}

// In octet 0, 0x80 is Q, 0x40 is D and the low four bits are the top of the channel number: 1F FF
// is 4095, 11 00 is 256. RR and RNR entries stop after P(R), with neither marks nor the octets
// past the header.
TEST(PacketEntry, MarksAndChannels) {
    const FieldCase cases[] = {
        {"data with Q, D and M", "D0 05 F0 41", "   5 DATA       7   0 QDM 41"},
        {"data with D only", "50 05 00", "   5 DATA       0   0  D  "},
        {"other packet with Q and D", "D0 05 13 00 0D", "   5 CLEAR            QD  000D"},
        {"other packet with Q only", "90 05 0B", "   5 CALL             Q   "},
        {"RR never shows Q or D", "D0 05 21", "   5 RR         1 "},
        {"RNR longer than its header", "10 05 A5 41 42 43", "   5 RNR        5 "},
        {"channel 4095", "1F FF 00", "4095 DATA       0   0     "},
        {"channel 256", "11 00 0B", " 256 CALL                 "},
    };
    expect_fields(cases);
}

// In modulo 8 three octets are a whole header: type 3A is P(R) 1, M and P(S) 5. In modulo 128 P(S)
// still comes from the type, so 0A shows 5 beside a blank P(R).
TEST(PacketEntry, ThreeOctetPacketsOfEveryKind) {
    // A modulo-128 data or flow-control packet of three octets has no octet 3: its P(R) and
    // M columns stay blank and no data follow.
    const FieldCase cases[] = {
        {"modulo 8 data", "10 01 3A", "   1 DATA       1   5   M "},
        {"modulo 8 RR", "10 01 41", "   1 RR         2 "},
        {"modulo 8 other", "10 01 0F", "   1 CALL C               "},
        {"modulo 128 data", "A0 01 0A", "   1 DATA           5 Q   "},
        {"modulo 128 RR", "20 01 01", "   1 RR           "},
        {"modulo 128 RNR", "20 01 05", "   1 RNR          "},
        {"modulo 128 REJ", "60 01 09", "   1 REJ          "},
        {"modulo 128 other", "60 01 FB", "   1 RSTART            D  "},
        {"modulo 128 unknown", "20 01 03", "   1 UNKNOWN              "},
    };
    expect_fields(cases);
}

TEST(PacketEntry, NinetyOctetsWrapUnderTheDataColumn) {
    std::string packet = "10 01 00";
    for (int i = 0; i < 90; ++i)
        packet += " C3";
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += "C3";
    // Continuation lines are indented 46 columns, where the first line's data begin. The 90 octets
    // fill rows of 40, 40 and 10; the last is 20 hex digits, hence substr(0, 20). The size is 93
    // with the three header octets.
    const std::string indent(46, ' ');
    EXPECT_EQ(packet_entry(packet, {2, 0, 1}), "Rcv 08:30:00.0   93    1 DATA       0   0     " +
                                                   forty + "\r\n" + indent + forty + "\r\n" +
                                                   indent + forty.substr(0, 20) + "\r\n");
}

}  // namespace
