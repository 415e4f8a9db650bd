// X.25 over TCP captures: the streams put back in order and cut into packets, the packets
// through the packet-level analysis with each connection one virtual circuit, the reports of
// lnkstat and the lines of lnk2json, and tshark's reading of the same captures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/xotcap.h"
#include "json_flat.h"
#include "report/call_facts.h"
#include "run.h"
#include "tshark.h"
#include "xot/analyse.h"
#include "xot_sample.h"

namespace {

using namespace xotcap;
using analysis::PacketEventKind;

// The packets most tests share, each behind the four-octet XOT header that framed adds: two octets
// of version, two of length. Their sizes on the stream are therefore 17, 7, 10, 8, 9, 9 and 7
// octets, in the order declared, and the offsets passed to segment below are sums of these. A
// changed packet here moves those offsets and the counts the tests expect.
const Bytes kCall = framed("10 01 0B 44 12 34 56 78 00 01 00 00 00");  // 1234 from 5678, X.29
const Bytes kAccepted = framed("10 01 0F");
const Bytes kDataA = framed("10 01 00 48 49 4A");  // P(S) 0, 3 octets
// The third octet of a data packet holds P(S) above a clear low bit, so 0x02 is P(S) 1 modulo 8.
// It must follow kDataA from the same side, or the sequence has a hole.
const Bytes kDataA2 = framed("10 01 02 41");       // P(S) 1, 1 octet
const Bytes kDataB = framed("10 01 00 4F 4B");     // 2 octets
const Bytes kClear = framed("10 01 13 05 2A");     // cause 0x05, diagnostic 42
const Bytes kClearC = framed("10 01 17");

// A whole call: set-up, data both ways, clear, confirmation, then the TCP close.
Capture call_capture(Link link, bool v6) {
    Capture c(link, v6);
    c.handshake();
    // True sends from the initiator, false from the responder: four packets one way, three the
    // other. With the handshake in frames 1 to 3 and a segment for each packet, they are frames 4
    // to 10.
    for (const auto& [a, p] : std::vector<std::pair<bool, Bytes>>{{true, kCall},
                                                                  {false, kAccepted},
                                                                  {true, kDataA},
                                                                  {false, kDataB},
                                                                  {true, kDataA2},
                                                                  {true, kClear},
                                                                  {false, kClearC}})
        c.send(a, p);
    // The close comes after the confirmation, so the call has already ended as cleared and the
    // close must not change how it ended.
    c.close();
    return c;
}

// What one run of the analysis yields: the reader's own result with its counts, the warning texts,
// and the report built from the packets.
struct Analysed {
    xot::Result read;
    std::vector<std::string> warnings;
    analysis::Report report;
};

// Writes the capture to memory and analyses it from there. The octets are gone when this returns,
// so nothing in the Analysed may point into them. With the default ports a connection counts as
// XOT when one end is on xot::kXotPort; a test with another port passes its own list.
Analysed analyse(const Capture& c, std::vector<uint16_t> ports = {xot::kXotPort}) {
    const Bytes f = c.file();
    Analysed a;
    a.report = xot::analyse_capture(f.data(), f.size(), ports, {}, a.read, a.warnings);
    return a;
}

// The report names the capture's format as its file is written, whatever the packets.
TEST(XotCapture, TheReportNamesTheFormat) {
    for (const auto& [format, name] :
         {std::pair{capture::Format::pcap, "pcap"}, std::pair{capture::Format::pcapng, "pcapng"}}) {
        // The sample arrives as finished octets, and analyse takes a Capture, so this test calls
        // analyse_capture itself.
        const Bytes f = xot_sample(format);
        xot::Result read;
        std::vector<std::string> warnings;
        const analysis::Report r =
            xot::analyse_capture(f.data(), f.size(), {xot::kXotPort}, {}, read, warnings);
        // The sample holds a header of a wrong XOT version, and the read is still ok: a fault
        // inside one stream is reported as a finding, not as a failure to read the file.
        EXPECT_TRUE(read.ok) << read.error;
        EXPECT_EQ(r.capture.format, name);
    }
}

// Each packet as "frame side hex", in the order handed on.
struct Collect : xot::Sink {
    // Packets and problems go into one list, so a test that compares it also fails on a problem it
    // did not expect.
    std::vector<std::string> got;
    // The octets handed on start at the X.25 packet, without the XOT header: kAccepted from the
    // responder in frame 8 becomes "8 R 10010F". The frame is the one whose segment completed the
    // packet, not the one that began it.
    void packet(const xot::Connection&, unsigned side, Octets p, const xot::Stamp& at) override {
        std::string h;
        // Two hex digits and the terminating null.
        char b[3];
        for (size_t i = 0; i < p.size; ++i) {
            std::snprintf(b, sizeof b, "%02X", p.data[i]);
            h += b;
        }
        got.push_back(std::to_string(at.frame) + (side == 0 ? " I " : " R ") + h);
    }
    void problem(const xot::Connection&, unsigned side, const xot::Problem& p,
                 const xot::Stamp& at) override {
        got.push_back(std::to_string(at.frame) + (side == 0 ? " I " : " R ") + "problem " +
                      std::to_string(static_cast<int>(p.kind)) + " " + std::to_string(p.value));
    }
};

// Runs the stream reader alone, without the packet-level analysis, and gives back what it handed
// on. counts may be null when a test has no use for the totals.
std::vector<std::string> packets_of(const Capture& c, xot::Counts* counts = nullptr) {
    const Bytes f = c.file();
    Collect sink;
    const xot::Result r = xot::read_capture(f.data(), f.size(), {xot::kXotPort}, sink);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so works only in
    // a function that returns void.
    EXPECT_TRUE(r.ok) << r.error;
    if (counts) *counts = r.counts;
    return sink.got;
}

TEST(XotAnalysis, ACallWithDataBothWaysAndAClearOverEveryLinkAndIpVersion) {
    struct Case {
        const char* name;
        Link link;
        bool v6;
        const char* a;
        const char* b;
    };
    // The packets are the same in each row; what varies is the headers in front of them, so the
    // assertions below hold for every row except for the two addresses. Linux cooked with IPv6 is
    // left to ipv6.pcap in the tshark test.
    const Case kCases[] = {
        {"ethernet ipv4", Link::kEthernet, false, "192.0.2.1", "192.0.2.2"},
        {"linux cooked ipv4", Link::kLinuxSll, false, "192.0.2.1", "192.0.2.2"},
        {"raw ipv4", Link::kRaw, false, "192.0.2.1", "192.0.2.2"},
        {"ethernet ipv6", Link::kEthernet, true, "2001:db8::1", "2001:db8::2"},
        {"raw ipv6", Link::kRaw, true, "2001:db8::1", "2001:db8::2"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const Analysed a = analyse(call_capture(k.link, k.v6));
        ASSERT_TRUE(a.read.ok) << a.read.error;
        EXPECT_TRUE(a.warnings.empty());
        const analysis::Report& r = a.report;
        // XOT carries X.25 packets straight over TCP, so there are no LAPB frames to report on.
        EXPECT_FALSE(r.has_link_level);
        // A record is an X.25 packet here, so the frames of the handshake and of the close add
        // nothing to the seven.
        EXPECT_EQ(r.trace.records, 7u);
        ASSERT_EQ(r.connections.size(), 1u);
        const analysis::Connection& conn = r.connections[0];
        // In an XOT report the DTE side stands for the initiator of the TCP connection and the DCE
        // side for the responder.
        EXPECT_EQ(conn.sides[Side::kDte].address, k.a);
        EXPECT_EQ(conn.sides[Side::kDte].port, 40001u);
        EXPECT_EQ(conn.sides[Side::kDce].address, k.b);
        EXPECT_EQ(conn.sides[Side::kDce].port, 1998u);
        EXPECT_TRUE(conn.handshake);
        EXPECT_TRUE(conn.closed.has_value());
        // The call request, two data packets and the clear from the initiator; the acceptance, one
        // data packet and the clear confirmation from the responder.
        EXPECT_EQ(conn.packets[Side::kDte], 4u);
        EXPECT_EQ(conn.packets[Side::kDce], 3u);
        ASSERT_EQ(r.calls.size(), 1u);
        const analysis::Call& c = r.calls[0];
        EXPECT_EQ(c.connection, 1u);
        EXPECT_EQ(c.lcn, 1u);
        EXPECT_EQ(c.direction, analysis::Direction::kOutgoing);
        EXPECT_TRUE(c.connected.has_value());
        EXPECT_EQ(c.data_packets[Side::kDte], 2u);
        // User data without packet headers: 3 octets in kDataA and 1 in kDataA2.
        EXPECT_EQ(c.data_octets[Side::kDte], 4u);
        EXPECT_EQ(c.data_packets[Side::kDce], 1u);
        EXPECT_EQ(c.data_octets[Side::kDce], 2u);
        EXPECT_EQ(c.ps_errors, 0u);
        ASSERT_TRUE(c.clear.has_value());
        EXPECT_EQ(c.clear->by, Side::kDte);
        EXPECT_EQ(c.clear->cause.cause.value, 0x05u);
        EXPECT_EQ(c.clear->cause.diagnostic.value, 42u);
        EXPECT_EQ(c.end, analysis::Ending::kCleared);
        const report::CallFacts facts = report::call_facts(c);
        // Both are dereferenced next, so a missing address has to stop the test here.
        ASSERT_TRUE(facts.called && facts.calling);
        EXPECT_EQ(facts.called->digits, "1234");
        EXPECT_EQ(facts.calling->digits, "5678");
        // A call set up and cleared in order leaves no packet event; its clear is told in the call
        // itself.
        EXPECT_TRUE(r.packet_events.empty());
    }
}

TEST(XotStream, PacketsAreCutWhereverTheSegmentsEnd) {
    Capture c;
    c.handshake();
    c.send(true, cat({kCall, kDataA}));  // frame 4: two packets in one segment
    // kDataB is 9 octets. The first cut, after 2, leaves the reader without the length; the
    // second, after 6, leaves it with the length and the first two octets of the packet. It has to
    // keep both remainders until frame 7 brings the last three.
    const Bytes b = kDataB;
    // One packet over three segments, cut inside its XOT header and inside the packet.
    c.send(false, Bytes(b.begin(), b.begin() + 2));
    c.send(false, Bytes(b.begin() + 2, b.begin() + 6));
    c.send(false, cat({Bytes(b.begin() + 6, b.end()), kClearC}));  // frame 7: its end and one more
    // Frame 7 stamps both of the responder's packets: the one begun in frame 5 is known whole only
    // then.
    EXPECT_EQ(packets_of(c), (std::vector<std::string>{
                                 "4 I 10010B44123456780001000000",
                                 "4 I 10010048494A",
                                 "7 R 1001004F4B",
                                 "7 R 100117",
                             }));
}

// The second argument of segment is an offset into that side's stream, which lets a test send
// octets twice, early or overlapping. The expected list shows each packet once and in stream
// order, however its octets arrived.
TEST(XotStream, RetransmittedOverlappingAndOutOfOrderSegmentsGiveEachOctetOnce) {
    Capture c;
    c.handshake();
    const Bytes stream = cat({kCall, kDataA, kDataA2});
    // The call takes octets 0 to 16, so call_end is 17; kDataA takes 17 to 26, so data2_at is 27.
    const uint32_t call_end = static_cast<uint32_t>(kCall.size());
    const uint32_t data2_at = call_end + static_cast<uint32_t>(kDataA.size());
    c.segment(true, 0, kCall);           // 4
    c.segment(true, 0, kCall);           // 5: sent again
    c.segment(true, data2_at, kDataA2);  // 6: ahead of a gap
    // Carries octets 14 to 28: the last three of the call, the whole of kDataA and the first two
    // of kDataA2. It closes the gap, so the packet waiting since frame 6 comes out together with
    // kDataA, both stamped 7.
    c.segment(true, call_end - 3,
              Bytes(stream.begin() + call_end - 3,    // 7: overlaps both
                    stream.begin() + data2_at + 2));  //    neighbours
    c.segment(false, 0, kAccepted);                   // 8
    xot::Counts counts;
    EXPECT_EQ(packets_of(c, &counts), (std::vector<std::string>{
                                          "4 I 10010B44123456780001000000",
                                          "7 I 10010048494A",
                                          "7 I 10010241",
                                          "8 R 10010F",
                                      }));
    EXPECT_EQ(counts.retransmitted, 2u);  // frame 5 whole, frame 7 in part
    // Frame 6, which arrived while octets 17 to 26 were still missing.
    EXPECT_EQ(counts.out_of_order, 1u);
}

TEST(XotStream, ABadHeaderEndsThatSideAndIsAnEventAndAWarning) {
    struct Case {
        Bytes bad;
        PacketEventKind kind;
        uint64_t value;
        const char* warning;
    };
    // One wrong version and two lengths outside what the reader takes: 2 is less than the three
    // octets of an X.25 packet header, and 0x1388 is 5000. The last row is a bare header, so the
    // length has to be refused on sight and not after waiting for 5000 octets.
    const Case kCases[] = {
        {framed("10 01 0F", 1), PacketEventKind::kBadXotVersion, 1, "XOT version 1, not 0"},
        {Bytes{0, 0, 0, 2, 0x10, 0x01}, PacketEventKind::kBadXotLength, 2, "XOT length 2"},
        {Bytes{0, 0, 0x13, 0x88}, PacketEventKind::kBadXotLength, 5000, "XOT length 5000"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.warning);
        Capture c;
        c.handshake();
        c.send(true, kCall);
        // The good acceptance right behind the bad header checks that the reader does not look for
        // the next header after a fault. Without a length it can trust, it has no place to resume.
        c.send(false, cat({k.bad, kAccepted}));  // 5
        c.send(false, kDataB);                   // not read: the responder's stream is given up
        c.send(true, kDataA);                    // the initiator's goes on
        const Analysed a = analyse(c);
        ASSERT_EQ(a.report.packet_events.size(), 1u);
        const analysis::PacketEvent& e = a.report.packet_events[0];
        EXPECT_EQ(e.kind, k.kind);
        EXPECT_EQ(e.value, k.value);
        EXPECT_EQ(e.side, Side::kDce);
        EXPECT_EQ(e.connection, 1u);
        EXPECT_EQ(e.at.record, 5u);
        // Everything in hand when the fault was found, the bad header included: 14, 13 and 11
        // octets for the three rows. The responder's later kDataB is not added.
        EXPECT_EQ(e.dropped, k.bad.size() + kAccepted.size());
        EXPECT_TRUE(a.report.connections[0].faulty);
        EXPECT_EQ(a.report.trace.records, 2u);  // the call and the initiator's data
        ASSERT_EQ(a.report.calls.size(), 1u);
        EXPECT_EQ(a.report.calls[0].data_packets[Side::kDte], 1u);
        // The acceptance was among the dropped octets, so the call stays unconnected although the
        // initiator's data is still counted on it.
        EXPECT_FALSE(a.report.calls[0].connected);
        ASSERT_EQ(a.warnings.size(), 1u);
        // The text names the connection by number and by both ends, then the record, so that a
        // reader can find the frame in the capture.
        EXPECT_NE(
            a.warnings[0].find("connection 1 (192.0.2.1:40001 to 192.0.2.2:1998), record 5: " +
                               std::string(k.warning)),
            std::string::npos)
            << a.warnings[0];
        EXPECT_NE(a.warnings[0].find("the rest of the responder's stream is not read"),
                  std::string::npos);
    }
}

// There is no close and no later frame, so the end of the capture is what settles that the gap
// stays open.
TEST(XotStream, AGapTheCaptureNeverFillsIsReportedAtTheEnd) {
    Capture c;
    c.handshake();
    c.segment(true, 10, kDataA);  // octets 0 to 9 never come
    const Analysed a = analyse(c);
    ASSERT_EQ(a.report.packet_events.size(), 1u);
    EXPECT_EQ(a.report.packet_events[0].kind, PacketEventKind::kStreamGap);
    // value counts the octets missing, 0 to 9, and dropped the octets held behind the gap, here
    // the whole of kDataA.
    EXPECT_EQ(a.report.packet_events[0].value, 10u);
    EXPECT_EQ(a.report.packet_events[0].dropped, kDataA.size());
    // kDataA is a complete packet, but nothing is handed on before the stream's earlier octets are
    // known.
    EXPECT_EQ(a.report.trace.records, 0u);
}

// Every octet comes from the first segment that carried it, whatever arrives later: an
// in-order segment over one waiting ahead of a gap, a longer one waiting at the same start, and
// one that starts lower. D2 goes first as 42s; any later copy says 5A.
TEST(XotStream, TheFirstSegmentToCarryAnOctetGivesIt) {
    const Bytes d1 = framed("10 01 00 41 41 41"), d2 = framed("10 01 02 42 42 42");
    const Bytes d1_later = framed("10 01 00 5A 5A 5A"), d2_later = framed("10 01 02 5A 5A 5A");
    // The call ends at 17 and each data packet is 10 octets, so d1 starts at 17 and d2 at 27.
    const uint32_t at_d1 = static_cast<uint32_t>(kCall.size());
    const uint32_t at_d2 = at_d1 + static_cast<uint32_t>(d1.size());
    const Bytes d2_head(d2.begin(), d2.begin() + 7);  // its XOT header and packet header
    // In the second row the first segment carries octets 17 to 33, which is d1 and the head of d2,
    // and the second 17 to 36. Octets 34 to 36 come from the second alone, so d2 reads 5A there
    // while d1 keeps its 41s. In the other rows the whole of d2 arrived first, so its 42s stand
    // against the later copy.
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, Bytes>> segments;  // after the handshake, from A
        std::vector<std::string> packets;
    } cases[] = {
        {"an in-order segment over a waiting one",
         {{0, kCall}, {at_d2, d2}, {at_d1, cat({d1, d2_later})}},
         {"4 I 10010B44123456780001000000", "6 I 100100414141", "6 I 100102424242"}},
        {"a longer segment waiting at the same start",
         {{at_d1, cat({d1, d2_head})}, {at_d1, cat({d1_later, d2_later})}, {0, kCall}},
         {"6 I 10010B44123456780001000000", "6 I 100100414141", "6 I 1001025A5A5A"}},
        {"a later segment that starts lower",
         {{at_d2, d2}, {at_d1, cat({d1, d2_later})}, {0, kCall}},
         {"6 I 10010B44123456780001000000", "6 I 100100414141", "6 I 100102424242"}},
    };
    // The segments are frames 4 to 6 after the handshake, and in each row the one in frame 6
    // closes the last gap. That is why packets that waited carry the stamp 6.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Capture c;
        c.handshake();
        for (const auto& [at, bytes] : k.segments)
            c.segment(true, at, bytes);
        EXPECT_EQ(packets_of(c), k.packets);
    }
}

// A close waits for the octets before it: a FIN ahead of a gap takes effect once the gap is
// filled, so the call is one and cleared, and the connection's analysis goes on after its close.
// An RST outside the window is no close at all.
TEST(XotStream, ACloseTakesEffectInSequenceOrder) {
    {
        Capture c;
        c.handshake();
        c.send(true, kCall);
        c.send(false, kAccepted);
        // The stream position after the call, 17. kDataA belongs at 17 to 26, the clear at 27 to
        // 35, and the FIN at 36.
        const uint32_t gap_at = c.sent(true);
        c.segment(true, gap_at + static_cast<uint32_t>(kDataA.size()), kClear);  // ahead of a gap
        const uint32_t fin_at = gap_at + static_cast<uint32_t>(kDataA.size() + kClear.size());
        c.segment(true, fin_at, {}, kFin | kAck);
        // The responder's FIN is in order and could take effect at once, in frame 8. The
        // connection must still not count as closed while the initiator's octets before its own
        // FIN are missing.
        c.segment(false, c.sent(false), {}, kFin | kAck);
        c.segment(true, gap_at, kDataA);  // the gap filled after both FINs
        const Analysed a = analyse(c);
        ASSERT_EQ(a.report.calls.size(), 1u);
        // Had the close been taken when its FIN arrived, the call would have ended as closed,
        // before the clear was read.
        EXPECT_EQ(a.report.calls[0].end, analysis::Ending::kCleared);
        EXPECT_EQ(a.report.calls[0].data_packets[Side::kDte], 1u);
        ASSERT_TRUE(a.report.connections[0].closed);
        EXPECT_EQ(a.report.connections[0].closed->record, 9u);  // once the gap was filled
        // The gap was filled before the capture ended, so it must leave no warning behind.
        EXPECT_TRUE(a.warnings.empty());
    }
    {
        Capture c;
        c.handshake();
        c.send(true, kCall);
        // If this reset were believed, the acceptance and the data after it would be lost to the
        // call.
        c.segment(true, 1000000, {}, kRst | kAck);  // far outside the window
        c.send(false, kAccepted);
        c.send(true, kDataA);
        const Analysed a = analyse(c);
        EXPECT_FALSE(a.report.connections[0].closed);
        ASSERT_EQ(a.report.calls.size(), 1u);
        EXPECT_TRUE(a.report.calls[0].connected);
        // The capture ends with neither a clear nor a close, so the call is left open.
        EXPECT_EQ(a.report.calls[0].end, analysis::Ending::kOpen);
    }
}

// A new SYN on the same addresses and ports reports the old connection's open gap first, and
// a stream that ends inside a packet (the XOT header promises 64 octets, 26 arrive) is a packet
// event and a warning.
TEST(XotStream, WhatAConnectionLeavesUnreadIsReported) {
    // Both captures keep the default addresses and ports, so the reader has to tell the
    // connections apart by the SYN. The shift gives the second one sequence numbers of its own, so
    // its SYN does not look like a repeat of the first.
    Capture old_one, new_one;
    new_one.isn_shift = 5000;
    old_one.handshake();
    old_one.send(true, kCall);
    old_one.segment(true, old_one.sent(true) + 10, kDataA);  // 10 octets never come
    new_one.handshake();
    new_one.send(true, kCall);
    // The frames of old_one come first, five of them, so the SYN of new_one is frame 6.
    const Bytes both = Capture::file_of({&old_one, &new_one});
    Analysed a;
    a.report =
        xot::analyse_capture(both.data(), both.size(), {xot::kXotPort}, {}, a.read, a.warnings);
    ASSERT_EQ(a.report.packet_events.size(), 1u);
    EXPECT_EQ(a.report.packet_events[0].kind, PacketEventKind::kStreamGap);
    EXPECT_EQ(a.report.packet_events[0].connection, 1u);
    // The gap is stamped with the frame that settled it, not with frame 5, where the octets ahead
    // of it arrived.
    EXPECT_EQ(a.report.packet_events[0].at.record, 6u);  // the new SYN
    ASSERT_EQ(a.warnings.size(), 1u);
    EXPECT_NE(a.warnings[0].find("connection 1 "), std::string::npos) << a.warnings[0];
    EXPECT_EQ(a.report.connections.size(), 2u);

    Capture c;
    c.handshake();
    c.send(true, kCall);
    Bytes half = {0, 0, 0, 64, 0x10, 0x01, 0x00};  // a DATA packet of 64 octets begun
    // The size includes the XOT header, so 22 octets of the packet arrive out of the 64 promised,
    // and 64 less 22 leaves it 42 short.
    half.resize(26, 0x41);
    c.send(true, half);
    // The close ends the stream in order, with no octets missing before it, so this is a packet
    // cut short and not a gap.
    c.close();
    const Analysed cut = analyse(c);
    ASSERT_EQ(cut.report.packet_events.size(), 1u);
    EXPECT_EQ(cut.report.packet_events[0].kind, PacketEventKind::kXotCutShort);
    EXPECT_EQ(cut.report.packet_events[0].value, 42u);
    // The unfinished packet is given up whole, its four-octet XOT header included.
    EXPECT_EQ(cut.report.packet_events[0].dropped, 26u);
    ASSERT_EQ(cut.warnings.size(), 1u);
    EXPECT_NE(cut.warnings[0].find("the TCP stream ends inside a packet, 42 octets short"),
              std::string::npos)
        << cut.warnings[0];
}

TEST(XotAnalysis, ConnectionsAreCircuitsOfTheirOwn) {
    // Two connections on the same LCN: a restart on one ends only its own call; a call whose
    // connection closes with no clear ends "closed"; a PVC set-up gives its status.
    Capture first, second;
    second.port_a = 40002;
    first.handshake();
    first.send(true, kCall);
    first.send(false, kAccepted);
    first.close();
    second.handshake();
    // Direction is seen from the side that opened the TCP connection, so a call from the responder
    // is incoming even though the packet is the same kCall.
    second.send(false, kCall);                    // the responder calls: incoming
    second.send(true, framed("10 00 FB 07 00"));  // RESTART from the initiator
    second.send(true, framed("10 01 F5 00 00 00 00 01 00 01 02 02 07 07"));  // PVC SETUP, status 0
    second.close();
    // Before them a connection that carries no XOT octet, and so gets no number.
    Capture empty;
    empty.port_a = 40003;
    empty.handshake();
    // The empty connection goes first in the file, so that numbering by handshake would give it 1
    // and shift the other two.
    const Bytes f = Capture::file_of({&empty, &first, &second});
    xot::Result read;
    std::vector<std::string> warnings;
    const analysis::Report r =
        xot::analyse_capture(f.data(), f.size(), {xot::kXotPort}, {}, read, warnings);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(r.connections.size(), 2u);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].connection, 1u);
    EXPECT_EQ(r.connections[0].number, 1u);
    EXPECT_EQ(r.connections[0].sides[Side::kDte].port, 40001u);
    EXPECT_EQ(r.calls[1].connection, 2u);
    EXPECT_EQ(r.connections[1].sides[Side::kDte].port, 40002u);
    // The first call was accepted and had no clear, so the close of its connection ends it. The
    // restart on the other connection must not be taken as the cause, although both calls are on
    // LCN 1.
    EXPECT_EQ(r.calls[0].end, analysis::Ending::kClosed);
    EXPECT_EQ(r.calls[0].direction, analysis::Direction::kOutgoing);
    EXPECT_EQ(r.calls[1].end, analysis::Ending::kRestart);
    EXPECT_EQ(r.calls[1].direction, analysis::Direction::kIncoming);
    ASSERT_EQ(r.packet_events.size(), 2u);
    EXPECT_EQ(r.packet_events[0].kind, PacketEventKind::kRestart);
    EXPECT_EQ(r.packet_events[1].kind, PacketEventKind::kPvcSetup);
    // A status of 0 is a value of its own, so present is checked apart from it.
    EXPECT_TRUE(r.packet_events[1].status.present);
    EXPECT_EQ(r.packet_events[1].status.value, 0u);
}

TEST(XotStream, PortsAndConnectionsBegunBeforeTheCapture) {
    Capture c;
    c.port_b = 2001;
    c.send(false, kAccepted);  // no handshake, and the responder speaks first
    c.send(true, kDataA);
    // Port 2001 is not in the default list, so the connection is passed over before its segments
    // are counted.
    EXPECT_EQ(analyse(c).read.counts.segments, 0u);
    const Analysed a = analyse(c, {xot::kXotPort, 2001});
    ASSERT_EQ(a.report.connections.size(), 1u);
    EXPECT_FALSE(a.report.connections[0].handshake);
    // Without a SYN the roles come from the ports: the end on a listed port is the responder. Who
    // spoke first does not decide it, or the acceptance would have made port 2001 the initiator.
    EXPECT_EQ(a.report.connections[0].sides[Side::kDte].port,
              40001u);  // the end not on an XOT port
    // With no SYN to give the start of either stream, each is taken up from the first segment
    // seen.
    EXPECT_EQ(a.report.trace.records, 2u);
}

// ---- the tools ----------------------------------------------------------------------------

namespace fs = std::filesystem;

// The string is built from the range and not from a pointer, since the octets are full of zeros
// that would end a C string.
void write_bytes(const fs::path& p, const Bytes& b) {
    write_file(p, std::string(b.begin(), b.end()));
}

TEST(XotTools, LnkstatNamesTheSidesInitiatorAndResponder) {
    Scratch dir;
    write_bytes(dir / "c.pcap", call_capture(Link::kEthernet, false).file());
    const Outcome r = run_in(dir.dir(), LNKSTAT_BIN, {"--format", "json", "c.pcap"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const JsonFlat j(r.out);
    // Values are compared as JSON text, so strings keep their quotes. A path ending in # gives the
    // number of elements, and a path that is absent reads "(none)".
    expect_values(j, {{"capture.link_type", "\"EN10MB\""},
                      {"connections.#", "1"},
                      {"connections.0.sides.initiator.address", "\"192.0.2.1\""},
                      {"connections.0.sides.responder.port", "1998"},
                      {"calls.0.connection", "1"},
                      {"calls.0.sides.initiator.port", "40001"},
                      {"calls.0.direction", "\"outgoing\""},
                      {"calls.0.clear.side", "\"initiator\""},
                      {"calls.0.data.initiator.octets", "4"},
                      {"calls.0.data.responder.packets", "1"},
                      {"sides", "(none)"},
                      {"lapb", "(none)"}});
    // With a single connection, the totals of the trace and of the connection have to be the same.
    EXPECT_EQ(j["trace.octets.initiator"], j["connections.0.octets.initiator"]);
    // Guards the naming as a whole: a field added later under a name with dte in it would fail
    // here, without being listed above.
    for (const auto& [path, value] : j.values()) {
        if (path.ends_with("dte_originated")) continue;  // the cause's own field
        EXPECT_EQ(path.find("dte"), std::string::npos) << path;
    }
}

TEST(XotTools, BothToolsWarnOfABadHeaderAndReportIt) {
    Capture c;
    c.handshake();
    // The call and the bad header share frame 4, so both tools have to report the packet and the
    // fault under the same record number.
    c.send(true, cat({kCall, framed("10 01 0F", 7)}));
    Scratch dir;
    write_bytes(dir / "c.pcap", c.file());
    const Outcome stat = run_in(dir.dir(), LNKSTAT_BIN, {"--format", "json", "c.pcap"});
    // A bad header is a warning, so the exit status stays 0.
    ASSERT_EQ(stat.status, 0) << stat.err;
    const JsonFlat j(stat.out);
    expect_values(j, {{"packet_events.0.event", "\"bad_xot_version\""},
                      {"packet_events.0.version", "7"},
                      {"packet_events.0.side", "\"initiator\""}});
    const Outcome lines = run_in(dir.dir(), LNK2JSON_BIN, {"c.pcap"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    std::istringstream in(lines.out);
    std::string first, second, more;
    std::getline(in, first);
    std::getline(in, second);
    // Exactly two lines, the call and the fault: the failed third read is the check that nothing
    // follows.
    EXPECT_FALSE(std::getline(in, more));
    const JsonFlat p(first), e(second);
    expect_values(p, {{"record", "4"},
                      {"side", "\"initiator\""},
                      {"sides.responder.port", "1998"},
                      {"x25.name", "\"CALL REQUEST\""},
                      {"x25.called.digits", "\"1234\""}});
    EXPECT_EQ(e["event"], "\"bad_xot_version\"");
    // The search starts at the file name, since the text before it differs from one program to the
    // other.
    for (const Outcome* o : {&stat, &lines})
        EXPECT_NE(o->err.find("c.pcap: connection 1 (192.0.2.1:40001 to 192.0.2.2:1998), record 4: "
                              "XOT version 7, not 0"),
                  std::string::npos)
            << o->err;
}

// A capture with no IP packet is a read failure of both tools; only a capture of LAPB frames
// is sent to pcap2lnk.
TEST(XotTools, ACaptureWithNoIpIsAFailureAndOnlyLapbIsSentToPcap2lnk) {
    Scratch dir;
    // Writes a capture of a single frame under a link type given by its number. The name "x" does
    // not reach the file, as a pcap header holds the number alone, so the names expected in the
    // messages come from the tools' own table.
    auto capture_of = [&](const char* name, uint32_t link_code, const Bytes& frame) {
        capture::Setup setup;
        const capture::LinkType link{"x", link_code, 0};
        setup.link = &link;
        capture::Writer w(setup);
        Bytes out;
        w.header(out);
        capture::Frame f;
        f.octets = frame.data();
        // Equal lengths say that the frame was captured whole.
        f.present = f.length = frame.size();
        w.frame(out, f);
        write_bytes(dir / name, out);
    };
    // A spanning-tree BPDU: 802.3 with an LLC header, no IP.
    Bytes stp = hex("01 80 C2 00 00 00 02 00 00 00 00 01 00 26 42 42 03 00 00 00 00 00");
    // Zeros up to 60 octets, the shortest Ethernet frame without its check sequence.
    stp.resize(60);
    capture_of("stp.pcap", 1, stp);
    capture_of("wlan.pcap", 105, hex("08 00 00 00"));
    capture_of("usb.pcap", 189, hex("00 00 00 00"));
    const struct {
        std::string file;
        std::string message;
        bool hint;
    } cases[] = {
        {std::string(TEST_DATA_DIR) + "/pcap/sample-sita.pcap", "link type 196 (SITA)", true},
        {"wlan.pcap", "link type 105 (IEEE802_11) carries no IP packets\n", false},
        {"usb.pcap", "link type 189 (USB_LINUX) carries no IP packets\n", false},
        {"stp.pcap", "stp.pcap: holds no IP packet among its 1 frame (link type 1, EN10MB)\n",
         false},
    };
    for (const auto& c : cases) {
        for (const char* program : {LNKSTAT_BIN, LNK2JSON_BIN}) {
            SCOPED_TRACE(c.file + " " + program);
            const Outcome r = run_in(dir.dir(), program, {c.file});
            // The same status as for a file that cannot be read, with nothing on standard output,
            // so a script does not take the result for an empty capture.
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(r.out.empty());
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Checked both ways: the hint has to be there for LAPB and absent for the rest, where
            // pcap2lnk would be of no help.
            EXPECT_EQ(r.err.find("pcap2lnk") != std::string::npos, c.hint) << r.err;
        }
    }
}

// ---- tshark's reading of the same captures ----------------------------------------------

// One packet as both tools can tell it: frame, LCN, type, addresses, cause, diagnostic.
std::string packet_row(const std::string& frame, const std::string& lcn, unsigned type,
                       const std::string& called, const std::string& calling,
                       const std::string& cause, const std::string& diag) {
    // tshark gives every data packet type 0 and keeps only the kind of RR, RNR and REJ.
    if ((type & 1) == 0)
        type = 0;
    else if ((type & 0x1F) == 0x01 || (type & 0x1F) == 0x05 || (type & 0x1F) == 0x09)
        type &= 0x1F;
    // By now the type is reduced to what tshark keeps: a data packet such as 0x02 is 00 and an RR
    // with P(R) 3, 0x61, is 01, while a call stays 0b and a clear 13.
    char t[8];
    std::snprintf(t, sizeof t, "%02x", type);
    // Both readers build their rows here, so a difference between two rows comes from the values
    // and not from the layout. The row names no side, so the two need not agree on who is the
    // initiator.
    return frame + " lcn=" + lcn + " type=" + t + " called=" + called + " calling=" + calling +
           " cause=" + cause + " diag=" + diag;
}

// A quoted value loses its quotes, the "(none)" of an absent path becomes empty, and a number
// passes as it is. Escapes are not undone, which does no harm to the digits read here.
std::string unquote(const std::string& v) {
    return v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v == "(none)" ? "" : v;
}

// Turns each line of lnk2json that holds a packet into a row. The record number is the frame
// number, which is what lets these rows line up with tshark's.
std::vector<std::string> ours(const fs::path& dir, const std::string& file) {
    const Outcome r = run_in(dir, LNK2JSON_BIN, {file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const JsonFlat j(line);
        // A line for an event, such as a fault in a stream, has no x25 object, and tshark has no
        // row to set against it.
        if (j["x25.#"] == "(none)") continue;
        std::string cause = unquote(j["x25.cause"]);
        rows.push_back(packet_row(j["record"], j["x25.lcn"],
                                  static_cast<unsigned>(std::stoul(j["x25.type"])),
                                  unquote(j["x25.called.digits"]), unquote(j["x25.calling.digits"]),
                                  cause, unquote(j["x25.diagnostic"])));
    }
    return rows;
}

std::vector<std::string> theirs(const std::string& tshark, const fs::path& dir,
                                const std::string& file) {
    // Reassembly of out-of-order segments is asked for because resent.pcap has its clear ahead of
    // the data. All occurrences of a field are asked for, joined by semicolons, since one frame
    // can complete several packets.
    const Outcome r = tshark_fields(tshark, dir, file,
                                    {"-o", "tcp.reassemble_out_of_order:TRUE", "-Y", "x25", "-E",
                                     "occurrence=a", "-E", "aggregator=;"},
                                    {"frame.number", "x25.lcn", "x25.type", "x25.called_address",
                                     "x25.calling_address", "x25.clear_cause", "x25.diagnostic"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows;
    for (const std::vector<std::string>& f : field_rows(r.out)) {
        if (f.size() < 7) continue;
        const std::vector<std::string> lcns = split(f[1], ';'), types = split(f[2], ';');
        // Addresses, causes and diagnostics come one per packet that has them, in order.
        const std::vector<std::string> called = split(f[3], ';'), calling = split(f[4], ';'),
                                       causes = split(f[5], ';'), diags = split(f[6], ';');
        // Positions in the lists that have an entry only for some packets. For a frame with a call
        // and then data, types holds two entries and called one: the call takes called[0], the
        // data takes nothing.
        size_t ai = 0, ci = 0;
        for (size_t k = 0; k < types.size(); ++k) {
            const unsigned type = static_cast<unsigned>(std::stoul(types[k], nullptr, 16));
            // Call requests alone take addresses here. The acceptances in these captures carry
            // none; one that did would use up an entry and shift those after it.
            const bool setup = type == 0x0B;
            const bool clear = type == 0x13;
            std::string cause, diag;
            if (clear && ci < causes.size()) {
                // Base 0 reads both 0x05 and 5, and the number is written back in decimal, the
                // form ours gives.
                cause = std::to_string(std::stoul(causes[ci], nullptr, 0));
                // The diagnostic shares the index of the cause, which holds while each clear in a
                // frame has both, as the clears in these captures do.
                diag = ci < diags.size() ? std::to_string(std::stoul(diags[ci], nullptr, 0)) : "";
                ++ci;
            }
            // When there are fewer LCNs than types, the frame's first LCN stands in.
            rows.push_back(packet_row(f[0], lcns[k < lcns.size() ? k : 0], type,
                                      setup && ai < called.size() ? called[ai] : "",
                                      setup && ai < calling.size() ? calling[ai] : "", cause,
                                      diag));
            if (setup) ++ai;
        }
    }
    return rows;
}

TEST(XotTshark, PacketsAgreeWithTsharksReading) {
    const std::optional<std::string> tshark = find_tshark();
    if (!tshark) GTEST_SKIP() << "tshark is not installed";
    Scratch dir;
    // text2pcap's own TCP framing, one segment a line, without a handshake.
    write_file(dir / "call.txt",
               "O\n000000 00 00 00 0d 10 01 0b 44 12 34 56 78 00 01 00 00 00\n"
               "I\n000000 00 00 00 03 10 01 0f\n"
               "O\n000000 00 00 00 06 10 01 00 48 49 4a 00 00 00 04 10 01 02 41\n"
               "I\n000000 00 00 00 05 10 01 00 4f 4b\n"
               "O\n000000 00 00 00 05 10 01 13 05 2a\n"
               "I\n000000 00 00 00 03 10 01 17\n");
    const std::string text2pcap = fs::path(*tshark).parent_path() / "text2pcap";
    // Both ends are on port 1998 and there is no SYN, so neither ports nor handshake tell the
    // initiator. The comparison does not depend on it, as a row leaves the side out.
    const Outcome made =
        run_in(dir.dir(), text2pcap, {"-q", "-D", "-T", "1998,1998", "call.txt", "text2pcap.pcap"});
    ASSERT_EQ(made.status, 0) << made.err;
    write_bytes(dir / "call.pcap", call_capture(Link::kEthernet, false).file());
    write_bytes(dir / "ipv6.pcap", call_capture(Link::kLinuxSll, true).file());
    // The call is sent twice, in frames 4 and 5, then the clear in frame 6 ahead of the data in
    // frame 7. Both readers should show the call once and the data before the clear.
    Capture resent;
    resent.handshake();
    resent.segment(true, 0, kCall);
    resent.segment(true, 0, kCall);
    const uint32_t at = static_cast<uint32_t>(kCall.size() + kDataA.size());
    resent.segment(true, at, kClear);
    resent.segment(true, static_cast<uint32_t>(kCall.size()), kDataA);
    write_bytes(dir / "resent.pcap", resent.file());
    for (const char* file : {"text2pcap.pcap", "call.pcap", "ipv6.pcap", "resent.pcap"}) {
        SCOPED_TRACE(file);
        const std::vector<std::string> a = ours(dir.dir(), file),
                                       b = theirs(*tshark, dir.dir(), file);
        // Two empty lists would compare equal, so a capture that neither tool could read has to
        // fail here.
        EXPECT_FALSE(a.empty());
        // The rows are compared in order, so packets handed on in another sequence fail as well as
        // packets read differently.
        EXPECT_EQ(a, b);
    }
}

}  // namespace
