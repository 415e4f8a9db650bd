// A small XOT capture for the tools' whole-program tests, written by the capture layer through
// bench/xotcap.h: two connections, a call with data both ways, a segment sent again and a
// clear on the first; on the second a call, a reset, and a header of another XOT version that
// ends the initiator's stream.
#pragma once

#include "bench/xotcap.h"

inline xotcap::Bytes xot_sample(capture::Format format = capture::Format::pcap) {
    using namespace xotcap;
    Capture first;
    first.handshake();
    first.send(true, framed("10 01 0B 44 12 34 56 78 00 01 00 00 00"));  // CALL, 1234 from 5678
    first.send(false, framed("10 01 0F"));                               // CALL ACCEPTED
    const Bytes data = framed("10 01 00 48 49 4A");                      // DATA P(S) 0 "HIJ"
    const uint32_t at = first.sent(true);
    first.send(true, data);
    first.segment(true, at, data);                // the same segment again
    first.send(false, framed("10 01 00 4F 4B"));  // DATA "OK"
    first.send(true, framed("10 01 13 05 2A"));   // CLEAR, network congestion
    first.send(false, framed("10 01 17"));        // CLEAR CONFIRMATION
    first.close();
    Capture second;
    second.port_a = 40002;
    second.handshake();
    second.send(true, framed("10 05 0B 44 12 34 56 78 00 01 00 00 00"));  // CALL on LCN 5
    second.send(false, framed("10 05 0F"));
    second.send(false, framed("10 05 1B 09 00"));  // RESET INDICATION, remote DTE operational
    second.send(true, framed("10 05 1F"));         // RESET CONFIRMATION
    second.send(true, framed("10 05 00 41", 1));   // XOT version 1: the stream ends here
    return Capture::file_of({&first, &second}, format);
}
