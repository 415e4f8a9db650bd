// The rules of the analysis, one small trace each: the trace is written as text, built by
// mktrace, analysed by the built lnkstat, and the figures its JSON report must give are checked
// by path. Frames: the DTE is Snd; it sends commands with address 01 and responses with 03, the
// DCE the reverse. Modulo 8 control octets: I = N(R)<<5 | P<<4 | N(S)<<1, RR = N(R)<<5 | 01,
// RNR 05, REJ 09; SABM 3F (with P), UA 73 (with F), DISC 53, DM 1F or 0F.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json_flat.h"
#include "run.h"

namespace {

// One row of the table below. Rows are written with bare braces, so the order of the fields is
// fixed: name, options, trace, expect. An empty options list is still written out as {} to keep
// the later fields in their places. The pointers refer to string literals, which outlive the
// copies GoogleTest makes of a row; a name or trace built at run time would need an owner of its
// own.
struct Case {
    // Serves as the description here and, once its punctuation and spaces are turned into
    // underscores, as the last part of the test's name. Two rows must therefore differ in more
    // than punctuation: "a, b" and "a: b" would both become a__b.
    const char* name;
    // Extra lnkstat arguments, one element for each word: --threshold and availability=70 are two.
    // The row on thresholds shows their effect. It has the frames of the row before it, where
    // availability is 75%, FRMRs are 0.5 an hour and the DTE's retransmissions are 200 per 1,000
    // I-frames. Limits of 70, 0.6 and 199 leave the first two within bounds and the third past its
    // limit. With the REJ finding, whose limit isn't moved, 2 findings remain of 4.
    std::vector<std::string> options;
    // Record numbers in the expectations count from 1 over these lines, without the title; after
    // LINK_UP the next frame is record 3. A line with only a # comment makes no record: in the
    // first row the line about the lost I 2 is passed over, so the REJ is record 7 and the
    // recovered frame record 8. Each piece of the literal needs its own line feed, since the
    // compiler joins them with nothing between. Give times or ticks wherever delays or rates are
    // checked, as records without them share one instant.
    const char* trace;  // records only: a title is put in front
    // Pairs of a path in the JSON report and the text its value must have. Numbers are compared as
    // printed, so 0.7500 and 0.75 differ, and strings carry their quotes. null means the member is
    // there without a value, (none) that the path doesn't exist. List positions count from 0, and
    // # gives a list's length. After LINK_UP the link-up event is link_events.0, so a row's own
    // events start at 1. Figures not listed aren't checked.
    std::vector<std::pair<std::string, std::string>> expect;
};

// The link set up at midnight (records with no time are at midnight), both sides' numbers at 0.
#define LINK_UP     \
    "snd : 01 3F\n" \
    "rcv : 01 73\n"

// Data packets in modulo 8 read as GFI and channel group, channel, then P(R), M and P(S), so 10 01
// 04 43 is channel 1, P(S)2 and one octet of data. The second row shows how P(S) is judged: 0
// starts the count, 2 comes where 1 was expected, and 0 comes where 3 was expected, which makes 3
// packets and 2 errors. The last row counts octets that are there: its frame states 9 and has 5,
// so the DTE's total is 2 for the SABM plus 5, which is 7.
const Case kCases[] = {
    {"a frame the trace never carried, recovered by REJ: its packet counts, in its order",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 00   # I 0: CALL REQUEST\n"
             "rcv : 03 20 10 01 0F         # I 0 N(R)1: CALL CONNECTED\n"
             "rcv : 03 22 10 01 00 41      # I 1: DATA P(S)0\n"
             "                             # I 2, DATA P(S)1, lost on the line\n"
             "rcv : 03 26 10 01 04 43      # I 3: DATA P(S)2, a sequence error\n"
             "snd : 03 49                  # REJ N(R)2\n"
             "rcv : 03 24 10 01 02 42      # I 2 at last: recovered\n"
             "rcv : 03 26 10 01 04 43      # I 3 again: carried before\n",
     {{"lapb.sequence_errors.dce", "1"},
      {"lapb.retransmissions.dce", "2"},
      {"lapb.recovered.dce", "1"},
      {"packets.counted", "5"},
      {"calls.0.data.dce.packets", "3"},
      {"calls.0.data.dce.octets", "3"},
      {"calls.0.ps_errors", "0"},
      {"link_events.3.event", "\"retransmission\""},
      {"link_events.4.event", "\"recovered_frame\""},
      {"link_events.4.record", "8"},
      {"link_events.4.ns", "2"},
      {"link_events.5.event", "\"retransmission\""},
      {"health.per_1000_iframes.recovered.dce", "200.000"}}},

    {"a gap never filled: the packets past it are judged when the link comes up again",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 00   # I 0: CALL REQUEST\n"
             "rcv : 03 20 10 01 0F         # I 0 N(R)1: CALL CONNECTED\n"
             "rcv : 03 22 10 01 00 41      # I 1: DATA P(S)0\n"
             "rcv : 03 26 10 01 04 43      # I 3: DATA P(S)2, I 2 never seen\n" LINK_UP
             "rcv : 03 20 10 01 00 44      # I 0: DATA P(S)0 after the link reset\n",
     {{"lapb.recovered.dce", "0"}, {"calls.0.data.dce.packets", "3"}, {"calls.0.ps_errors", "2"}}},

    {"rates against their definitions: two hours, 75% up",
     {},
     "snd 08:00:00.0 : 01 3F   # SABM\n"
     "rcv 08:00:00.0 : 01 73   # UA: link up\n"
     "snd 08:10:00.0 : 01 00   # I 0\n"
     "snd 08:10:01.0 : 01 02   # I 1\n"
     "rcv 08:10:02.0 : 01 29   # REJ N(R)1 from the DCE\n"
     "snd 08:10:03.0 : 01 02   # I 1 again\n"
     "snd 08:10:04.0 : 01 04   # I 2\n"
     "snd 08:10:05.0 : 01 06   # I 3\n"
     "rcv 08:10:06.0 : 01 81   # RR N(R)4\n"
     "snd 08:30:00.0 : 01 53   # DISC\n"
     "rcv 08:30:00.0 : 01 73   # UA: link down, for half an hour\n"
     "snd 09:00:00.0 : 01 3F\n"
     "rcv 09:00:00.0 : 01 73   # link up\n"
     "rcv 09:30:00.0 : 01 87 00 00 00   # FRMR\n"
     "snd 10:00:00.0 : 01 01   # RR: the end, two hours after the first record (to a tick)\n",
     {{"health.availability", "0.7500"},
      {"health.per_hour.link_downs", "0.500"},
      {"health.per_hour.frmr", "0.500"},
      {"health.per_hour.link_resets", "0.000"},
      {"health.per_1000_iframes.retransmissions.dte", "200.000"},
      {"health.per_1000_iframes.rej.dce", "200.000"},
      {"health.per_1000_iframes.rej.dte", "null"},
      {"findings.#", "4"},
      {"findings.0.name", "\"availability\""},
      {"findings.0.text", "\"link down 25.0% of the time\""},
      {"findings.1.name", "\"frmr_per_hour\""},
      {"findings.3.text", "\"DCE REJs 200.0 per 1,000 I-frames received\""},
      {"hours.#", "3"},
      {"hours.0.hour", "8"},
      {"hours.0.iframes.dte", "5"},
      {"hours.0.link_events", "2"},
      {"hours.1.link_events", "2"},
      {"hours.2.day", "1"}}},

    {"the thresholds move the findings",
     {"--threshold", "availability=70", "--threshold", "frmr_per_hour=0.6", "--threshold",
      "retransmissions_per_1000=199"},
     "snd 08:00:00.0 : 01 3F\n"
     "rcv 08:00:00.0 : 01 73\n"
     "snd 08:10:00.0 : 01 00\n"
     "snd 08:10:01.0 : 01 02\n"
     "rcv 08:10:02.0 : 01 29\n"
     "snd 08:10:03.0 : 01 02\n"
     "snd 08:10:04.0 : 01 04\n"
     "snd 08:10:05.0 : 01 06\n"
     "rcv 08:10:06.0 : 01 81\n"
     "snd 08:30:00.0 : 01 53\n"
     "rcv 08:30:00.0 : 01 73\n"
     "snd 09:00:00.0 : 01 3F\n"
     "rcv 09:00:00.0 : 01 73\n"
     "rcv 09:30:00.0 : 01 87 00 00 00\n"
     "snd 10:00:00.0 : 01 01\n",
     {{"findings.#", "2"},
      {"findings.0.name", "\"retransmissions_per_1000\""},
      {"findings.0.threshold", "199.000"},
      {"findings.1.name", "\"rej_per_1000\""}}},

    {"call figures: failed is a clear by the network with its own cause, or a restart",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 00      # call 1: CALL REQUEST on 1\n"
             "rcv : 03 20 10 01 0F            # CALL CONNECTED\n"
             "rcv : 03 22 10 01 13 05 00      # CLEAR INDICATION: network congestion\n"
             "snd : 01 42 10 01 17            # CLEAR CONFIRMATION\n"
             "snd : 01 44 10 02 0B 00 00      # call 2 on 2\n"
             "snd : 01 46 10 03 0B 00 00      # call 3 on 3\n"
             "snd : 01 48 10 03 13 00 00      # cleared by the DTE\n"
             "rcv : 03 A4 10 03 17            # CLEAR CONFIRMATION\n"
             "rcv : 03 A6 10 00 FB 07 00      # RESTART INDICATION: ends call 2\n"
             "snd : 01 8A 10 04 0B 00 00      # call 4 on 4, open at the end\n",
     {{"calls.#", "4"},
      {"calls.3.id", "4"},
      {"calls.1.end", "\"restart\""},
      {"calls.1.restart.record", "11"},
      {"calls.1.restart.side", "\"dce\""},
      {"calls.1.restart.cause", "7"},
      {"calls.1.restart.cause_name", "\"network operational\""},
      {"calls.2.restart", "(none)"},
      {"health.calls.attempted", "4"},
      {"health.calls.connected", "1"},
      {"health.calls.cleared_by_dte", "1"},
      {"health.calls.cleared_by_network", "1"},
      {"health.calls.restart", "1"},
      {"health.calls.open", "1"},
      {"health.calls.failed", "2"},
      {"health.calls.completed", "1"},
      {"health.causes.#", "2"},
      {"health.causes.0.of", "\"clear\""},
      {"hours.0.calls_started", "4"},
      {"hours.0.calls_failed", "2"},
      {"findings.0.text", "\"2 of 4 calls failed (50.0%)\""}}},

    {"retransmission after REJ, its packet counted once",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 00   # I 0: CALL REQUEST\n"
             "rcv : 03 20 10 01 0F         # I 0 N(R)1: CALL CONNECTED\n"
             "rcv : 03 22 10 01 00 41      # I 1: DATA\n"
             "snd : 03 29                  # REJ N(R)1: send again from 1\n"
             "rcv : 03 22 10 01 00 41      # I 1 again\n",
     {{"lapb.retransmissions.dce", "1"},
      {"lapb.sequence_errors.dce", "0"},
      {"lapb.rej.dte", "1"},
      {"lapb.new_frames.dce", "2"},
      {"calls.#", "1"},
      {"calls.0.data.dce.packets", "1"},
      {"calls.0.data.dce.octets", "1"},
      {"calls.0.ps_errors", "0"},
      {"link_events.2.event", "\"retransmission\""},
      {"link_events.2.record", "7"}}},

    {"retransmission after an unanswered poll (T1 expiry)",
     {},
     LINK_UP "snd 08:00:01.0 : 01 00 10 01 0B 00 00   # I 0: CALL REQUEST, not acknowledged\n"
             "snd 08:00:04.0 : 01 11                  # RR command, P: a poll\n"
             "snd 08:00:07.0 : 01 11                  # another: the first went unanswered\n"
             "rcv 08:00:07.1 : 01 11                  # RR response, F: answers it\n"
             "snd 08:00:07.2 : 01 11                  # a new poll, not a repeat\n"
             "rcv 08:00:07.3 : 01 11\n"
             "snd 08:00:07.4 : 01 00 10 01 0B 00 00   # I 0 again\n",
     {{"lapb.polls.dte", "3"},
      {"lapb.unanswered_polls.dte", "1"},
      {"lapb.retransmissions.dte", "1"},
      {"packets.counted", "1"},
      {"calls.#", "1"},
      {"calls.0.start.record", "3"}}},

    {"a gap: frames missing from the trace",
     {},
     LINK_UP "rcv : 03 00 10 01 00 41      # I 0\n"
             "rcv : 03 04 10 01 02 42      # I 2: I 1 was never seen\n"
             "rcv : 03 06 10 01 04 43      # I 3 follows the new V(S)\n",
     {{"lapb.sequence_errors.dce", "1"},
      {"lapb.new_frames.dce", "2"},
      {"link_events.1.event", "\"sequence_error\""},
      {"link_events.1.ns", "2"},
      {"link_events.1.expected_ns", "1"},
      {"calls.0.data.dce.packets", "3"},  // the frame of the sequence error counts
      {"calls.0.ps_errors", "0"}}},

    {"an invalid N(R) still moves the other side's A",
     {},
     LINK_UP "rcv : 03 00 10 01 00 41      # DCE I 0: one outstanding\n"
             "snd : 03 A1                  # RR N(R)5: beyond the DCE's V(S) 1\n",
     {{"lapb.invalid_nr.dte", "1"},
      {"lapb.invalid_nr.dce", "0"},
      {"lapb.max_outstanding.dce", "4"},  // (1 - 5) mod 8
      {"link_events.1.event", "\"invalid_nr\""},
      {"link_events.1.nr", "5"},
      {"link_events.1.vs", "1"}}},

    {"N(R) before a link up is judged once the other side has a V(S)",
     {},
     "snd ticks=100 : 03 A1              # RR N(R)5: the DCE has sent nothing\n"
     "rcv ticks=101 : 03 0A 10 01 00 41  # DCE I 5: its first I-frame sets V(S)\n"
     "snd ticks=102 : 03 C1              # RR N(R)6: acknowledges it\n"
     "snd ticks=103 : 03 E1              # RR N(R)7: beyond V(S) 6\n",
     {{"lapb.invalid_nr.dte", "1"},
      {"link_events.0.record", "4"},
      {"lapb.new_frames.dce", "1"},
      {"lapb.ack_delay_s.dce.count", "1"},
      {"lapb.ack_delay_s.dce.max", "0.055"}}},  // one tick

    {"busy periods: a second RNR continues, the end of the trace closes",
     {},
     "snd ticks=990 : 01 3F\n"
     "rcv ticks=991 : 01 73\n"
     "snd ticks=1000 : 03 05   # RNR: busy\n"
     "snd ticks=1020 : 03 05   # RNR again: the same period\n"
     "snd ticks=1055 : 03 01   # RR: over, 55 ticks = 3.021 s\n"
     "snd ticks=1200 : 03 05   # RNR: busy to the end\n"
     "rcv ticks=1300 : 01 01   # the DCE's RR ends nothing of the DTE's\n",
     {{"lapb.rnr.dte", "3"},
      {"lapb.busy_periods.dte", "2"},
      {"lapb.busy_s.dte", "8.514"},  // 3.020982 + 5.492695
      {"lapb.busy_s.dce", "0.000"},
      {"link_events.1.event", "\"busy\""},
      {"link_events.1.busy_s", "3.021"},
      {"link_events.1.until", "5"},
      {"link_events.2.until", "null"}}},

    {"a UA ends a busy period",
     {},
     LINK_UP "rcv 08:00:01.0 : 01 05   # DCE RNR response: busy\n"
             "snd 08:00:02.0 : 01 3F   # SABM: a link reset\n"
             "rcv 08:00:02.1 : 01 73   # UA: busy over, the link up again\n",
     {{"lapb.busy_periods.dce", "1"},
      {"link_events.1.until", "5"},
      {"lapb.link_resets", "1"},
      {"lapb.link_ups", "2"}}},

    {"a link reset is counted once, however often the SABM is sent",
     {},
     LINK_UP "snd : 01 00              # I 0\n"
             "snd : 01 3F              # SABM while up: a reset\n"
             "snd : 01 3F              # repeated before the UA: no second reset\n"
             "rcv : 01 73              # UA: link up, numbers back to 0\n"
             "snd : 01 00              # I 0 is new again\n",
     {{"lapb.link_resets", "1"},
      {"lapb.link_ups", "2"},
      {"lapb.new_frames.dte", "2"},
      {"lapb.retransmissions.dte", "0"},
      {"link_events.1.event", "\"link_reset\""},
      {"link_events.1.record", "4"},
      {"link_events.2.record", "6"}}},

    {"DISC answered by DM is a link down; a DM otherwise is disconnected mode",
     {},
     LINK_UP "snd : 01 53              # DISC\n"
             "rcv : 01 1F              # DM: link down\n"
             "rcv : 01 0F              # DM unasked: disconnected mode\n"
             "snd : 01 3F\n"
             "rcv : 03 73              # UA with the command address: still a response\n",
     {{"lapb.link_downs", "1"},
      {"lapb.disconnected_modes", "1"},
      {"lapb.link_ups", "2"},
      {"lapb.invalid_addresses", "0"},
      {"link_events.1.event", "\"link_down\""},
      {"link_events.2.event", "\"disconnected_mode\""}}},

    {"a SABME on a modulo 8 record, and a SABM on a modulo 128 one",
     {},
     "snd m8 : 01 7F\n"
     "rcv m8 : 01 73\n"
     "snd m128 : 01 3F\n"
     "rcv m128 : 01 73\n",
     {{"lapb.modulo_mismatches", "2"},
      {"lapb.link_resets", "1"},
      {"link_events.0.event", "\"modulo_mismatch\""},
      {"link_events.0.modulo", "8"},
      {"trace.moduli.#", "2"}}},

    {"an invalid address: counted, and no part in the rules",
     {},
     "snd : 07 3F              # SABM to a multilink address\n"
     "rcv : 01 73              # UA: it decides the sides, but answers no SABM\n"
     "snd : 07 00 10 01 00 41  # I-frame on the wrong address: no packet counted\n",
     {{"lapb.invalid_addresses", "2"},
      {"frames.dte.SABM", "1"},
      {"frames.dte.I", "1"},
      {"lapb.link_ups", "0"},
      {"sides.decided_by", "2"},
      {"packets.counted", "0"},
      {"link_events.0.address", "7"}}},

    {"window full: counted when the count rises to K",
     {"--window", "3"},
     LINK_UP "snd : 01 00\n"
             "snd : 01 02\n"
             "snd : 01 04              # 3 outstanding: window full\n"
             "snd : 01 06              # 4: still full, not counted again\n"
             "rcv : 01 81              # RR N(R)4: none outstanding\n"
             "snd : 01 08\n"
             "snd : 01 0A\n"
             "snd : 01 0C              # 3 again: window full\n",
     {{"lapb.window_full.dte", "2"}, {"lapb.max_outstanding.dte", "4"}, {"lapb.window", "3"}}},

    {"acknowledgement delay: the median of an even count is the mean of the middle two",
     {},
     "snd ticks=990 : 01 3F\n"
     "rcv ticks=991 : 01 73\n"
     "snd ticks=1000 : 01 00   # I 0\n"
     "snd ticks=1005 : 01 02   # I 1\n"
     "rcv ticks=1010 : 01 21   # RR N(R)1: I 0 after 10 ticks\n"
     "rcv ticks=1030 : 01 41   # RR N(R)2: I 1 after 25 ticks\n",
     {{"lapb.ack_delay_s.dte.count", "2"},
      {"lapb.ack_delay_s.dte.median", "0.961"},  // (0.549269 + 1.373174) / 2
      {"lapb.ack_delay_s.dte.max", "1.373"},
      {"lapb.ack_delay_s.dce.median", "null"}}},

    {"time: a small step back holds the seconds, a big one is midnight",
     {},
     "snd 23:59:59.0 : 01 3F\n"
     "rcv 23:59:58.0 : 01 73   # a second back: held\n"
     "snd 00:00:01.0 : 01 01   # twelve hours back and more: the next day\n",
     {{"trace.time_steps_back", "1"},
      {"trace.duration_s", "1.999"},
      {"link_events.0.event", "\"time_went_back\""},
      {"link_events.1.event", "\"link_up\""},
      {"link_events.1.seconds", "0.000"}}},

    {"a later record decides the sides for the records before it",
     {},
     "rcv : 01 00 10 01 0B 00 00   # a CALL REQUEST, before anything decides\n"
     "rcv : 01 3F                  # SABM with 01 from Rcv: Rcv is the DTE\n"
     "snd : 01 73\n",
     {{"sides.dte", "\"rcv\""},
      {"sides.decided_by", "2"},
      {"sides.by", "\"trace\""},
      {"calls.0.direction", "\"outgoing\""},
      {"frames.dte.I", "1"},
      {"frames.dce.UA", "1"}}},

    {"--dte wins over the trace",
     {"--dte", "snd"},
     "rcv : 01 00 10 01 0B 00 00\n"
     "rcv : 01 3F\n"
     "snd : 01 73\n",
     {{"sides.dte", "\"snd\""},
      {"sides.decided_by", "null"},
      {"sides.by", "\"option\""},
      {"calls.0.direction", "\"incoming\""}}},

    {"no record decides: Snd is the DTE",
     {},
     "snd : 01 00 10 01 0B 00 00\n"
     "rcv : 03 20 10 01 0F\n",
     {{"sides.dte", "\"snd\""},
      {"sides.by", "\"default\""},
      {"calls.0.direction", "\"outgoing\""},
      {"calls.0.connected.record", "2"},
      {"calls.0.end", "\"open\""}}},

    {"a call collision goes to the DTE's call",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 00   # CALL REQUEST\n"
             "rcv : 03 20 10 01 0B 00 00   # INCOMING CALL on the same channel\n"
             "rcv : 03 22 10 01 0F         # CALL CONNECTED\n",
     {{"packets.collisions", "1"},
      {"calls.#", "1"},
      {"calls.0.direction", "\"outgoing\""},
      {"calls.0.connected.record", "5"},
      {"packet_events.0.event", "\"collision\""},
      {"packet_events.0.side", "\"dce\""}}},

    {"a collision the other way round: the incoming call is only the event",
     {},
     LINK_UP "rcv : 03 00 10 01 0B 00 00   # INCOMING CALL\n"
             "snd : 01 20 10 01 0B 00 00   # CALL REQUEST on the same channel\n"
             "rcv : 03 22 10 01 0F\n",
     {{"packets.collisions", "1"},
      {"calls.#", "1"},
      {"calls.0.direction", "\"outgoing\""},
      {"calls.0.start.record", "4"}}},

    {"a RESTART ends every call; a call already cleared stays cleared",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 00   # CALL REQUEST on 1\n"
             "rcv : 03 20 10 01 0F         # CALL CONNECTED\n"
             "snd : 01 22 10 02 0B 00 00   # CALL REQUEST on 2\n"
             "rcv : 03 42 10 02 13 01 00   # CLEAR INDICATION on 2, number busy\n"
             "rcv : 03 64 10 05 FB 07 00   # RESTART INDICATION, on channel 5\n",
     {{"calls.#", "2"},
      {"calls.0.end", "\"restart\""},
      {"calls.0.ended.record", "7"},
      {"calls.1.end", "\"cleared\""},
      {"calls.1.clear.cause", "1"},
      {"packets.restarts", "1"},
      {"packet_events.0.lcn", "5"},
      {"packet_events.0.cause", "7"},
      {"packet_events.0.diagnostic", "0"}}},

    {"a call begun before the trace",
     {},
     LINK_UP "rcv : 03 00 10 05 00 41      # DATA on 5, no call seen\n"
             "rcv : 03 02 10 05 13 05 00   # CLEAR INDICATION, network congestion\n"
             "snd : 01 40 10 05 17         # CLEAR CONFIRMATION\n",
     {{"calls.#", "1"},
      {"calls.0.lcn", "5"},
      {"calls.0.direction", "\"unknown\""},
      {"calls.0.start", "null"},
      {"calls.0.clear.side", "\"dce\""},
      {"calls.0.clear.cause", "5"},
      {"calls.0.end", "\"cleared\""},
      {"calls.0.ended.record", "5"}}},

    {"packets on channel 0 start no call; a clear never confirmed is cleared",
     {},
     LINK_UP "snd : 01 00 10 00 00 41      # DATA on channel 0\n"
             "snd : 01 02 10 03 13 00 00   # CLEAR REQUEST on 3, no confirmation\n",
     {{"calls.#", "1"},
      {"calls.0.lcn", "3"},
      {"calls.0.end", "\"cleared\""},
      {"calls.0.clear.side", "\"dte\""}}},

    {"M-bit chains: every data packet with M=0 ends one",
     {},
     LINK_UP "snd : 01 00 10 01 10 41      # DATA P(S)0 M\n"
             "snd : 01 02 10 01 12 42      # DATA P(S)1 M\n"
             "snd : 01 04 10 01 04 43      # DATA P(S)2: the chain ends\n"
             "rcv : 03 60 10 01 00 44      # DATA P(S)0 from the DCE\n"
             "snd : 01 26 90 01 06 45      # Q DATA P(S)3\n",
     {{"calls.0.sequences.dte", "2"},
      {"calls.0.sequences.dce", "1"},
      {"calls.0.data.dte.packets", "4"},
      {"calls.0.data.dte.octets", "4"},
      {"calls.0.q_packets.dte", "1"},
      {"calls.0.ps_errors", "0"}}},

    {"P(S) out of sequence, and 0 expected after a reset",
     {},
     LINK_UP "snd : 01 00 10 01 00 41      # P(S)0: not judged\n"
             "snd : 01 02 10 01 04 42      # P(S)2: out of sequence\n"
             "rcv : 03 40 10 01 1B 07 00   # RESET INDICATION, network congestion\n"
             "snd : 01 24 10 01 00 43      # P(S)0: as expected after the reset\n"
             "snd : 01 26 10 01 02 44      # P(S)1\n"
             "rcv : 03 62 10 01 00 45      # P(S)0 from the DCE after the reset\n",
     {{"calls.0.ps_errors", "1"},
      {"calls.0.resets.#", "1"},
      {"calls.0.resets.0.side", "\"dce\""},
      {"calls.0.resets.0.cause", "7"},
      {"packets.resets", "1"},
      {"packet_events.0.event", "\"reset\""}}},

    {"a packet of unknown format takes no part in calls",
     {},
     LINK_UP "snd : 01 00 00 01 00 41      # GFI modulo bits 00\n"
             "snd : 01 02 30 01 00 41      # GFI modulo bits 11\n",
     {{"packets.unknown_format", "2"}, {"packets.counted", "2"}, {"calls.#", "0"}}},

    {"a three-octet modulo 128 data packet has no octets and no M",
     {},
     "snd m128 : 01 7F\n"
     "rcv m128 : 01 73\n"
     "snd m128 : 01 00 00 20 01 00 # I 0: DATA P(S)0, and nothing after the type\n",
     {{"calls.0.data.dte.packets", "1"},
      {"calls.0.data.dte.octets", "0"},
      {"calls.0.sequences.dte", "0"}}},

    {"addresses in the A-bit format: type and plan apart from the digits",
     {},
     LINK_UP "# CALL REQUEST, A bit: called 10 and calling 8 semi-octets, each TOA 1 NPI 1 first\n"
             "snd : 01 00 90 01 0B 0A 08 11 20 40 01 45 11 20 40 02 00\n",
     {{"calls.0.called.digits", "\"20400145\""},
      {"calls.0.called.toa", "1"},
      {"calls.0.called.npi", "1"},
      {"calls.0.calling.digits", "\"204002\""},
      {"calls.0.facilities.#", "0"}}},

    {"a facility field cut short, and the call user data",
     {},
     LINK_UP "snd : 01 00 10 01 0B 00 03 42 07 07 C0 DD   # packet size; user data C0 DD\n"
             "snd : 01 02 10 02 0B 00 06 42 07 07 43      # the field says 6 octets, 4 are there\n",
     {{"calls.0.facilities.0.code", "66"},
      {"calls.0.facilities.0.name", "\"packet size\""},
      {"calls.0.user_data.hex", "\"c0dd\""},
      {"calls.0.protocol.id", "192"},
      {"calls.0.facilities_cut_short", "(none)"},
      {"calls.1.facilities_cut_short", "true"},
      {"calls.1.facilities.0.code", "66"},
      {"calls.1.facilities.1.code", "67"},
      {"calls.1.user_data", "(none)"}}},

    {"a clearing cause with bit 8 set keeps its low bits",
     {},
     LINK_UP "rcv : 03 00 10 01 13 85 41   # CLEAR INDICATION, cause 0x85, diagnostic 65\n",
     {{"calls.0.clear.cause", "133"},
      {"calls.0.clear.cause_name", "\"DTE originated\""},
      {"calls.0.clear.cause_low_name", "\"network congestion\""},
      {"calls.0.clear.diagnostic", "65"},
      {"calls.0.clear.diagnostic_name", "\"facility/registration code not allowed\""}}},

    {"a trace cut short inside a frame",
     {},
     LINK_UP "snd len=9 : 01 00 10 01 00\n",
     {{"trace.cut_short", "true"},
      {"trace.records", "3"},
      {"trace.octets.dte", "7"},
      {"trace.octets.dce", "2"}}},
};

// Empty, because rows share nothing: the class gives TEST_P and INSTANTIATE_TEST_SUITE_P a common
// name and brings GetParam, which returns the row of the running test. State added here would not
// carry over from row to row, as GoogleTest builds a fresh fixture for each test.
class Rules : public ::testing::TestWithParam<Case> {};

// One body serves the whole table. It goes from text to a built trace, runs lnkstat on it and
// compares the report by path, so a row exercises the option parsing and the JSON output together
// with the rule it is about. A further rule needs a new row and no code here, as long as its
// result can be read from the report.
TEST_P(Rules, GivesItsFigures) {
    // A reference is enough: GoogleTest keeps the row alive for as long as the test runs.
    const Case& c = GetParam();
    // Made inside the body, so each row starts with its own Scratch and the fixed name t.trc
    // doesn't meet the trace of another row.
    Scratch dir;
    // The conversion to std::string is needed, as a literal and a character pointer can't be
    // joined with +. The title line comes first and isn't counted as a record, which keeps the
    // record numbers in expect equal to a frame's position in the row.
    make_trace(dir / "t.trc", std::string("title \"rule\"\n") + c.trace);
    // A copy, because the row is const and the fixed arguments are still to be added.
    std::vector<std::string> args = c.options;
    // The row's options go first and the trace last, the order in which the usage line has them.
    // JSON is asked for here and not in the rows, since the paths in expect make sense only for
    // that format.
    args.insert(args.end(), {"--format", "json", "t.trc"});
    // The program runs in the scratch directory, so the trace can be named without a path. Only
    // lnkstat is run here; that lnk2json agrees with it is checked in the command line tests, on
    // traces of their own.
    const Outcome r = run_in(dir.dir(), LNKSTAT_BIN, args);
    // Status 0 is expected from rows with troubled traces as well: findings, invalid addresses and
    // a trace cut short inside a frame are results to report and not failures. ASSERT stops here
    // with the program's own message, since without a report the loop below would only add a
    // mismatch for one figure after another.
    ASSERT_EQ(r.status, 0) << r.err;
    // The report is flattened once and then looked up by path. Names and list positions are joined
    // with dots, so the cause of the restart that ended the second call is calls.1.restart.cause.
    const JsonFlat report(r.out);
    // EXPECT lets the loop go on after a mismatch, so one run shows each wrong figure of the row,
    // with its path. For a path that isn't there the lookup gives (none): a misspelt path fails
    // against a real value but would match an expected (none), so check the spelling of those
    // against a row where the member exists.
    for (const auto& [path, value] : c.expect)
        EXPECT_EQ(report[path], value) << path;
}

// Makes one test of each row, named Analysis/Rules.GivesItsFigures/ followed by the changed row
// name, which is what a test filter has to match. A row added to kCases is picked up with no
// change here. Without the naming function GoogleTest would number the tests, and inserting a row
// would shift the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Analysis, Rules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& test) {
                             std::string name;
                             // GoogleTest takes only letters, digits and underscores here, so each
                             // other character becomes one underscore and the length stays the
                             // same: "no record decides: Snd is the DTE" becomes
                             // no_record_decides__Snd_is_the_DTE, with two underscores for the
                             // colon and the space. The cast matters because isalnum is undefined
                             // for negative values other than EOF, and a plain char can hold one
                             // for an octet above 127.
                             for (const char* p = test.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             // The result has to be unique within the table and not empty; if two
                             // rows gave the same name, GoogleTest would stop while registering
                             // the tests, before running one.
                             return name;
                         });

}  // namespace
