// The capture layer: the octets lnk2pcap's writer puts in pcap and pcapng files, what the
// reader gets back from them and from captures other tools wrote, and the comment escaping
// that lets any title travel as a pcapng comment.
#include "capture/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/reader.h"
#include "hex.h"
#include "run.h"
#include "tshark.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Upper-case hex digits, for failures that show where two files part.
std::string to_hex(const Bytes& b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
    }
    return s;
}

const unsigned char kRr[] = {0x01, 0x21};                            // RR, N(R) 1
const unsigned char kInfo[] = {0x03, 0x00, 0x02, 0x10, 0x05, 0x20};  // I-frame, modulo 128

Bytes two_frames(const capture::Setup& setup) {
    const capture::Writer w(setup);
    Bytes out;
    w.header(out);
    w.frame(out, {86399, 999999, true, kRr, 2, 2, false});
    w.frame(out, {86400, 7, false, kInfo, 4, 6, true});  // cut short: 4 of 6 octets
    return out;
}

capture::Setup pcapng_setup(const capture::LinkType& link, const std::string& comment) {
    capture::Setup s;
    s.format = capture::Format::pcapng;
    s.link = &link;
    s.section_comment = comment;
    s.application = "lnk2pcap 1.0.0";
    return s;
}

// The whole file, block by block, as the pcapng format lays it out (little-endian).
TEST(CaptureWriter, PcapngOctets) {
    const Bytes expected = hex(
        // section header: type, length 64, byte-order magic, version 1.0, length unknown,
        // comment "Line 2", user application "lnk2pcap 1.0.0", end of options
        "0A0D0D0A 40000000 4D3C2B1A 0100 0000 FFFFFFFF FFFFFFFF"
        " 0100 0600 4C696E652032 0000"
        " 0400 0E00 6C6E6B3270636170 20312E302E30 0000"
        " 0000 0000 40000000"
        // interface: LAPB_WITH_DIR (207), snapshot length 1 + 65535
        " 01000000 14000000 CF00 0000 00000100 14000000"
        // enhanced packet: interface 0, 86399.999999 s in microseconds (high and low 32 bits),
        // 3 of 3 octets
        // (received: direction octet 0), flags inbound, end of options
        " 06000000 30000000 00000000 14000000 FF5FD71D 03000000 03000000 000121 00"
        " 0200 0400 01000000 0000 0000 30000000"
        // enhanced packet: 86400.000007 s, 5 of 7 octets (sent: 1), flags outbound, comment
        // "LAPB modulo 128"
        " 06000000 48000000 00000000 14000000 0760D71D 05000000 07000000 0103000210 000000"
        " 0200 0400 02000000 0100 0F00 4C415042206D6F64756C6F20313238 00 0000 0000"
        " 48000000");
    EXPECT_EQ(to_hex(two_frames(pcapng_setup(capture::kLapbWithDir, "Line 2"))), to_hex(expected));
}

TEST(CaptureWriter, ClassicPcapOctets) {
    capture::Setup s;
    s.link = &capture::kSita;
    const Bytes expected =
        hex("D4C3B2A1 0200 0400 00000000 00000000 04000100 C4000000"
            " 7F510100 3F420F00 07000000 07000000 0100000001 0121"
            " 80510100 07000000 09000000 0B000000 0000000001 03000210");
    EXPECT_EQ(to_hex(two_frames(s)), to_hex(expected));
}

// Written by the writer and read back by the reader, in both formats and both link types.
TEST(CaptureReader, ReadsWhatTheWriterWrote) {
    for (const capture::Format format : {capture::Format::pcap, capture::Format::pcapng}) {
        for (const capture::LinkType& link : capture::kLinkTypes) {
            SCOPED_TRACE(std::string(link.name) +
                         (format == capture::Format::pcap ? " pcap" : " pcapng"));
            capture::Setup s = pcapng_setup(link, "T\\\\x");
            s.format = format;
            const Bytes file = two_frames(s);
            capture::Reader r;
            ASSERT_TRUE(r.open(file.data(), file.size())) << r.error();
            const bool ng = format == capture::Format::pcapng;
            EXPECT_EQ(r.format(), format);
            EXPECT_EQ(r.link_code(), link.code);
            EXPECT_EQ(r.ours(), ng);
            EXPECT_EQ(r.has_section_comment(), ng);
            EXPECT_EQ(r.section_comment(), ng ? "T\\\\x" : "");

            capture::Packet p;
            ASSERT_TRUE(r.next(p));
            EXPECT_EQ(p.seconds, 86399);
            EXPECT_EQ(p.nanos, 999999000u);
            EXPECT_EQ(p.captured, link.pseudo_size + 2);
            EXPECT_EQ(p.length, link.pseudo_size + 2);
            EXPECT_TRUE(capture::pseudo_header_received(link, p.data));
            EXPECT_EQ(Bytes(p.data + link.pseudo_size, p.data + p.captured), Bytes(kRr, kRr + 2));
            EXPECT_EQ(p.has_flags, ng);
            EXPECT_EQ(p.flags, ng ? capture::kInbound : 0u);
            EXPECT_FALSE(p.modulo128_mark);
            EXPECT_EQ(p.ours, ng);

            ASSERT_TRUE(r.next(p));
            EXPECT_EQ(p.seconds, 86400);
            EXPECT_EQ(p.nanos, 7000u);
            EXPECT_EQ(p.captured, link.pseudo_size + 4);
            EXPECT_EQ(p.length, link.pseudo_size + 6);
            EXPECT_FALSE(capture::pseudo_header_received(link, p.data));
            EXPECT_EQ(p.flags, ng ? capture::kOutbound : 0u);
            EXPECT_EQ(p.modulo128_mark, ng);

            EXPECT_FALSE(r.next(p));
            EXPECT_EQ(r.error(), "");
        }
    }
}

// A pcap file's seconds are 32 unsigned bits: the times past 2038-01-19 that lnk2pcap writes
// come back as written, up to the last second the field holds.
TEST(CaptureReader, TimesPast2038) {
    const uint64_t kSeconds[] = {0x7FFFFFFF, 0x80000000, 4102444800 /* 2100-01-01 */, 0xFFFFFFFF};
    for (const capture::Format format : {capture::Format::pcap, capture::Format::pcapng}) {
        SCOPED_TRACE(format == capture::Format::pcap ? "pcap" : "pcapng");
        capture::Setup s = pcapng_setup(capture::kSita, "");
        s.format = format;
        const capture::Writer w(s);
        Bytes file;
        w.header(file);
        for (const uint64_t seconds : kSeconds)
            w.frame(file, {seconds, 5, true, kRr, 2, 2, false});
        capture::Reader r;
        ASSERT_TRUE(r.open(file.data(), file.size())) << r.error();
        capture::Packet p;
        for (const uint64_t seconds : kSeconds) {
            ASSERT_TRUE(r.next(p));
            EXPECT_EQ(p.seconds, static_cast<int64_t>(seconds));
            EXPECT_EQ(p.nanos, 5000u);
        }
        EXPECT_FALSE(r.next(p));
    }
}

// tshark, an independent reader, sees the comment, the direction flags and the packet comment.
TEST(CaptureWriter, TsharkReadsThePcapng) {
    const std::optional<std::string> tshark = find_tshark();
    if (!tshark) GTEST_SKIP() << "tshark is not installed";
    Scratch dir;
    const Bytes file = two_frames(pcapng_setup(capture::kSita, "Line 2"));
    write_file(dir / "t.pcapng", std::string(file.begin(), file.end()));
    const Outcome r =
        run_in(dir.dir(), *tshark,
               {"-r", "t.pcapng", "-T", "fields", "-e", "frame.packet_flags_direction", "-e",
                "frame.comment", "-e", "sita.flags.flags", "-e", "lapb.address"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "0x00000001\t\t1\t0x01\n"
              "0x00000002\tLAPB modulo 128\t0\t0x03\n");
    const std::optional<std::string> capinfos = find_program("capinfos");
    ASSERT_TRUE(capinfos) << "capinfos, which comes with tshark, is not on PATH";
    const Outcome info = run_in(dir.dir(), *capinfos, {"-k", "t.pcapng"});
    EXPECT_NE(info.out.find("Capture comment:     Line 2\n"), std::string::npos) << info.out;
}

// A little-endian or big-endian pcapng block with its body.
Bytes block(bool big, uint32_t type, const Bytes& body) {
    auto u32 = [&](Bytes& out, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<unsigned char>(v >> (big ? 24 - 8 * k : 8 * k)));
    };
    Bytes out;
    u32(out, type);
    u32(out, static_cast<uint32_t>(body.size() + 12));
    out.insert(out.end(), body.begin(), body.end());
    u32(out, static_cast<uint32_t>(body.size() + 12));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Captures that other tools write: big-endian pcapng with a comment that is not ours and a
// simple packet block, nanosecond and big-endian classic pcap.
TEST(CaptureReader, CapturesOfOtherTools) {
    // Section: comment "cap", application "other"; interface SITA; EPB with flags and a
    // comment "LAPB modulo 128" (a mark, though not in our section); a simple packet block.
    const Bytes big_ng =
        block(true, 0x0A0D0D0A,
              hex("1A2B3C4D 0001 0000 FFFFFFFF FFFFFFFF 0001 0003 636170 00 0004 0005 6F74686572"
                  " 000000 0000 0000")) +
        block(true, 1, hex("00C4 0000 00000100")) +
        block(true, 6,
              hex("00000000 00000000 3B9ACA01 00000007 00000007 0100000001 0121 00"
                  " 0002 0004 00000001 0001 000F 4C415042206D6F64756C6F20313238 00 0000 0000")) +
        block(true, 3, hex("00000007 0000000001013F 00"));
    // Nanosecond magic, 1.5 s.
    const Bytes nano =
        hex("4D3CB2A1 0200 0400 00000000 00000000 FFFF0000 CF000000"
            " 01000000 0065CD1D 03000000 03000000 010121");
    const Bytes big_pcap =
        hex("A1B2C3D4 0002 0004 00000000 00000000 0000FFFF 000000C4"
            " 00000002 00000003 00000007 00000009 0100000001 0121");

    struct Case {
        const char* what;
        Bytes file;
        uint32_t link;
        bool has_comment;
        size_t packets;
        int64_t first_seconds;
        uint32_t first_nanos;
        bool first_mark;
    };
    const Case cases[] = {
        {"big-endian pcapng", big_ng, 196, true, 2, 1000, 1000, true},
        {"nanosecond pcap", nano, 207, false, 1, 1, 500000000, false},
        {"big-endian pcap", big_pcap, 196, false, 1, 2, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture::Reader r;
        ASSERT_TRUE(r.open(c.file.data(), c.file.size())) << r.error();
        EXPECT_EQ(r.link_code(), c.link);
        EXPECT_FALSE(r.ours());
        EXPECT_EQ(r.has_section_comment(), c.has_comment);
        capture::Packet p;
        size_t n = 0;
        while (r.next(p)) {
            if (n == 0) {
                // libpcap carries whole seconds over from the fraction.
                EXPECT_EQ(p.seconds * 1000000000 + p.nanos,
                          c.first_seconds * 1000000000 + c.first_nanos);
                EXPECT_EQ(p.modulo128_mark, c.first_mark);
                EXPECT_FALSE(p.ours);
            }
            ++n;
        }
        EXPECT_EQ(r.error(), "");
        EXPECT_EQ(n, c.packets);
    }
    capture::Reader r;
    ASSERT_TRUE(r.open(big_ng.data(), big_ng.size()));
    EXPECT_EQ(r.section_comment(), "cap");
    capture::Packet p;
    ASSERT_TRUE(r.next(p));
    EXPECT_EQ(p.flags, 1u);
    EXPECT_EQ(p.length, 7u);
    ASSERT_TRUE(r.next(p));  // simple packet block: no options
    EXPECT_FALSE(p.has_flags);
    EXPECT_EQ(p.captured, 7u);
}

TEST(CaptureReader, NotACaptureOrCutShort) {
    capture::Reader empty;
    EXPECT_FALSE(empty.open(nullptr, 0));
    EXPECT_EQ(empty.error(), "empty file");

    const Bytes text = hex("7469746C6520225422 0A");  // mktrace text: title "T"
    capture::Reader junk;
    EXPECT_FALSE(junk.open(text.data(), text.size()));
    EXPECT_NE(junk.error(), "");

    // Both formats, cut inside the second packet: the first comes back whole.
    for (const capture::Format format : {capture::Format::pcap, capture::Format::pcapng}) {
        capture::Setup s = pcapng_setup(capture::kSita, "");
        s.format = format;
        const Bytes file = two_frames(s);
        const Bytes cut(file.begin(), file.end() - 6);
        capture::Reader r;
        ASSERT_TRUE(r.open(cut.data(), cut.size())) << r.error();
        capture::Packet p;
        EXPECT_TRUE(r.next(p));
        EXPECT_FALSE(r.next(p));
        EXPECT_TRUE(r.truncated()) << r.error();
    }
}

TEST(CaptureComments, Escaping) {
    struct Case {
        std::string octets, comment;
    };
    const Case cases[] = {
        {"Line 2 / Paris", "Line 2 / Paris"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9E"},
        {"a\\b", "a\\\\b"},
        {"\\x41", "\\\\x41"},                 // looks like an escape: the backslash is doubled
        {"caf\xE9", "caf\\xE9"},              // Latin-1
        {"\xC0\x80", "\\xC0\\x80"},           // overlong zero
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xE2\x82", "\\xE2\\x82"},                    // cut at the end
        {"\xE2\x82z", "\\xE2\\x82z"},                  // cut in the middle
        {std::string("a\0b", 3), "a\\x00b"},           // a zero octet
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(capture::escape_comment(c.octets), c.comment);
        EXPECT_EQ(capture::unescape_comment(c.comment), c.octets);
    }
    // Every octet, alone and after each lead octet, comes back.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; b += 17) {
            const std::string s{static_cast<char>(a), static_cast<char>(b), '\\'};
            ASSERT_EQ(capture::unescape_comment(capture::escape_comment(s)), s) << a << " " << b;
        }
    }
    // Backslash sequences that are no escape of ours stand as they are.
    EXPECT_EQ(capture::unescape_comment("\\n \\x4 \\xG0 \\"), "\\n \\x4 \\xG0 \\");
}

}  // namespace
