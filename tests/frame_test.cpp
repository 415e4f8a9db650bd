// LAPB frame entries (-m1): every control-field shape, both moduli, and frames shorter than
// their fields.
#include <gtest/gtest.h>

#include "listing_of.h"

namespace {

constexpr unsigned kRcv = 1;

struct FrameCase {
    const char* what;
    unsigned modulo;  // the record's mode bits
    const char* frame;
    const char* fields;  // the entry after "Rcv 08:30:00.0 SIZE "
};

std::string frame_entry(const FrameCase& c, DisplaySettings s = {1, 0, 0}) {
    return entry_of(hex(c.frame), kRcv, c.modulo, s);
}

std::string expected(const FrameCase& c) {
    char group[32];
    std::snprintf(group, sizeof group, "Rcv 08:30:00.0 %4zu ", hex(c.frame).size());
    return group + std::string(c.fields) + "\r\n";
}

const FrameCase kFrames[] = {
    // Supervisory frames: N(R), no N(S), "1 " only when P/F is set.
    {"rr", 0, "01 21", "01 rr        1     "},
    {"rr poll", 0, "01 31", "01 rr        1     1 "},
    {"rnr", 0, "01 A5", "01 rnr       5     "},
    {"rnr poll", 0, "01 F5", "01 rnr       7     1 "},
    {"rej", 0, "01 49", "01 rej       2     "},
    {"rej poll", 0, "01 B9", "01 rej       5     1 "},
    {"S-frame 0x0D", 0, "01 6D", "01 unknown   3     "},
    {"S-frame 0x0D poll", 0, "01 1D", "01 unknown   0     1 "},
    // Unnumbered frames: both number columns blank.
    {"sabm", 0, "03 2F", "03 sabm            "},
    {"sabm poll", 0, "03 3F", "03 sabm            1 "},
    {"sabme", 0, "03 6F", "03 sabme           "},
    {"sabme poll", 0, "03 7F", "03 sabme           1 "},
    {"disc", 0, "03 43", "03 disc            "},
    {"disc poll", 0, "03 53", "03 disc            1 "},
    {"dm", 0, "01 0F", "01 dm              "},
    {"dm final", 0, "01 1F", "01 dm              1 "},
    {"ua", 0, "01 63", "01 ua              "},
    {"ua final", 0, "01 73", "01 ua              1 "},
    {"unknown U 0x03", 0, "01 03", "01 unknown         "},
    {"unknown U 0x13", 0, "01 13", "01 unknown         1 "},
    {"modulo 128 U-frame of two octets", 1, "03 3F", "03 sabm            1 "},
    // FRMR shows its information field and nothing else, P/F or not.
    {"frmr final", 0, "01 97 3F 2A 01", "01 frmr              3f2a01"},
    {"frmr longer than its field", 0, "01 87 3F 2A 01 FF EE", "01 frmr              3f2a01"},
    {"frmr modulo 128 longer", 1, "01 87 0B C1 2D 00 0F 99", "01 frmr              0bc12d000f"},
    // The address is decimal, two digits at least.
    {"address 0x0F", 0, "0F 01", "15 rr        0     "},
    {"address of three digits", 0, "C8 01", "200 rr        0     "},
    // I-frames: N(R) before N(S), P/F as "1 " or two spaces, then the information field.
    {"I-frame of header length", 0, "01 32", "01 info      1   1 1 "},
    {"I-frame no poll", 0, "01 E4 AA", "01 info      7   2   AA"},
    {"modulo 128 I-frame of header length", 1, "01 0A 12", "01 info      9   5   "},
    {"modulo 128 I-frame top numbers", 1, "01 FE FF 01", "01 info    127 127 1 01"},
    {"modulo 128 rej", 1, "01 09 E5", "01 rej     114     1 "},
    // Frames shorter than their fields: what is missing is blank, nothing is read past them.
    {"one octet", 0, "01", "01 unknown         "},
    {"one octet modulo 128", 1, "03", "03 unknown         "},
    {"modulo 128 I-frame of two octets", 1, "01 0A", "01 info          5   "},
    {"modulo 128 S-frame of two octets", 1, "01 05", "01 rnr             "},
    {"frmr of three octets", 0, "01 87 3F", "01 frmr              3f"},
    {"frmr of two octets", 0, "01 87", "01 frmr              "},
    {"frmr modulo 128 of four octets", 1, "01 97 0B C1", "01 frmr              0bc1"},
};

TEST(FrameEntry, EveryShape) {
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(frame_entry(c), expected(c));
    }
}

TEST(FrameEntry, WorkedExamples) {
    struct Record {
        unsigned modulo, direction;
        const char* stamp;
        const char* frame;
        const char* line;
    };
    const Record records[] = {
        {0, 1, "08:30:00.0", "01 32 10 01 0B", "Rcv 08:30:00.0    5 01 info      1   1 1 10010B"},
        {0, 0, "08:30:00.1", "03 31", "Snd 08:30:00.1    2 03 rr        1     1 "},
        {0, 1, "08:30:00.4", "01 87 3F 2A 01", "Rcv 08:30:00.4    5 01 frmr              3f2a01"},
        {1, 1, "08:30:01.0", "03 7F", "Rcv 08:30:01.0    2 03 sabme           1 "},
        {1, 2, "08:30:01.2", "01 0A 13 10 01 1B",
         "Snd 08:30:01.2    6 01 info      9   5 1 10011B"},
        {1, 1, "08:30:01.3", "03 01 0C", "Rcv 08:30:01.3    3 03 rr        6     "},
        {1, 1, "08:30:01.5", "01 97 0B C1 2D 00 0F",
         "Rcv 08:30:01.5    7 01 frmr              0bc12d000f"},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(entry_of(hex(r.frame), r.direction, r.modulo, {1, 0, 0}, r.stamp),
                  std::string(r.line) + "\r\n");
    }
}

TEST(FrameEntry, InformationFieldWrapsUnderTheDataColumn) {
    std::string frame = "01 00";
    for (int i = 0; i < 41; ++i)
        frame += " 5A";
    const std::string entry = entry_of(hex(frame), kRcv, 0, {1, 0, 1});
    std::string digits;
    for (int i = 0; i < 40; ++i)
        digits += "5A";
    EXPECT_EQ(entry, "Rcv 08:30:00.0   43 01 info      0   0   " + digits + "\r\n" +
                         std::string(41, ' ') + "5A\r\n");
}

TEST(FrameEntry, InformationFieldAsCharactersAndCut) {
    // 33 octets of information, cut to 32 and shown as the octets themselves; a line feed in
    // the data reaches the listing as CR LF.
    std::string frame = "01 10 0A";
    for (int i = 0; i < 32; ++i)
        frame += " 41";
    const std::string entry = entry_of(hex(frame), kRcv, 0, {1, 1, 0});
    EXPECT_EQ(entry,
              "Rcv 08:30:00.0   35 01 info      0   0 1 \r\n" + std::string(31, 'A') + "\r\n");
}

// Every control value in both moduli, frames of 1 to 8 octets: each gives exactly one line,
// and the sanitizer build sees any read past the frame (each frame is a heap copy of its size).
TEST(FrameEntry, AnyControlValueAndLength) {
    for (unsigned modulo = 0; modulo < 2; ++modulo) {
        for (unsigned control = 0; control < 256; ++control) {
            for (size_t size = 1; size <= 8; ++size) {
                std::vector<unsigned char> frame(size, 0xFF);
                frame[0] = 0x01;
                if (size > 1) frame[1] = static_cast<unsigned char>(control);
                const std::string entry = entry_of(frame, kRcv, modulo, {1, 0, 1});
                ASSERT_GE(entry.size(), 22u);
                ASSERT_EQ(entry.find("\r\n"), entry.size() - 2)
                    << "modulo " << modulo << " control " << control << " size " << size;
                ASSERT_EQ(entry.compare(0, 23,
                                        "Rcv 08:30:00.0 " + std::string(3, ' ') +
                                            std::to_string(size) + " 01 "),
                          0);
            }
        }
    }
}

}  // namespace

namespace {

// Every piece of a line is cut at the end of the line buffer, numbers as texts and octets are.
TEST(ListingLine, EveryPieceIsCutAtTheBufferEnd) {
    const unsigned char octets3[] = {0xAB, 0xCD, 0xEF};
    struct Case {
        const char* what;
        size_t room;  // left in the buffer before the piece
        void (*add)(Line&, const unsigned char*);
        const char* tail;  // what the piece leaves at the end of the line
    };
    const Case cases[] = {
        {"a number that fits", 8, [](Line& l, const unsigned char*) { l.dec(123456, 8); },
         "  123456"},
        {"a number cut in its blanks", 1, [](Line& l, const unsigned char*) { l.dec(42, 4); }, " "},
        {"a number cut in its digits", 5, [](Line& l, const unsigned char*) { l.dec(123456, 8); },
         "  123"},
        {"a number with no room", 0, [](Line& l, const unsigned char*) { l.dec(7, 3); }, ""},
        {"octets cut to whole pairs", 5, [](Line& l, const unsigned char* o) { l.hex(o, 3); },
         "ABCD"},
        {"a text", 2, [](Line& l, const unsigned char*) { l.text("Rcv"); }, "Rc"},
        {"a sequence number cut", 2, [](Line& l, const unsigned char*) { l.number(true, 127); },
         "12"},
        {"a sequence number past three digits", 5,
         [](Line& l, const unsigned char*) { l.number(true, 1234); }, "1234 "},
        {"a first group cut", 6,
         [](Line& l, const unsigned char*) {
             first_group(l, reinterpret_cast<const unsigned char*>("08:30:00.0"), 5, kColorRcv);
         },
         "Rcv 08"},
        {"a first group with a five-digit length", 21,
         [](Line& l, const unsigned char*) {
             first_group(l, reinterpret_cast<const unsigned char*>("08:30:00.0"), 65535, kColorSnd);
         },
         "Snd 08:30:00.0 65535 "},
    };
    for (const Case& c : cases) {
        const std::string written = listing_of([&] {
            Line line;
            line.spaces(sizeof display_buffer - c.room);
            c.add(line, octets3);
            line.write_line();
        });
        const std::string body = written.substr(0, written.size() - 2);
        const std::string expect = std::string(sizeof display_buffer - c.room, ' ') + c.tail;
        EXPECT_EQ(body, expect) << c.what;
        EXPECT_EQ(written.substr(written.size() - 2), "\r\n") << c.what;
    }
}

}  // namespace
