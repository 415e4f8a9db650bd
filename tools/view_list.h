// lnkview's list: one line per record, the same in the browser and in --print.
//
//     Rec    Time       Side     Len Frame  NS  NR PF LCN Call Fl Packet
//       5    08:14:09.6 dte Snd   24 info    1   1      1    1    CALL REQUEST
//      24    08:15:40.9 dce Rcv   30 info    7   6      1    1 RV DATA
//       4 +1 00:00:00.3 dce Rcv    5 info    0   1      5    1    CALL CONNECTED
//
// The time carries the day (+1, +2, ...) once the trace has passed midnight; PF is P on a
// command and F on a response; Call is the analysis's call number. The flags are the
// analysis's, a letter each: R retransmission, V recovered, S sequence error, N invalid N(R),
// W window full, A invalid address; and C for a record the trace ends inside. The packet's
// name comes last, after the flags, so that a narrow screen cuts the name rather than a flag;
// a third flag pushes the name on.
#pragma once

#include <cstdint>
#include <string>

#include "filter/filter.h"

namespace view {

inline constexpr char kListHeader[] =
    "    Rec    Time       Side     Len Frame  NS  NR PF LCN Call Fl Packet";

// The flags' letters for a record's analysis result, in the order above.
std::string flag_letters(const analysis::RecordResult& r);

// True when the analysis found an event at the record: one of lnkstat's link or packet events,
// which every flag of the list is too.
bool has_event(const analysis::RecordResult& r);

// The columns a narrow screen may leave out: the direction, which in a trace follows from the
// side (the DTE sends in one direction throughout), and the day's, while no record is past
// midnight. Without them 80 columns hold every name of up to 23 letters.
struct Layout {
    bool dir = true, day = true;
};
// The header of a layout: kListHeader with the columns left out.
std::string list_header(const Layout& l);

// Appends the record's line, without a line end, to out; day counts from 0.
void append_list_line(std::string& out, const filter::Record& r, unsigned day,
                      const Layout& l = {});

// The day of a record from 0, by the time of day of the first record and the seconds since it
// (the analysis's clock adds a day when the time of day goes back by more than twelve hours).
// Any record may be asked, in any order: the first record's time of day is worked out from the
// first one asked.
class Days {
   public:
    unsigned day(const analysis::RecordResult& r);

   private:
    bool started_ = false;
    double first_ = 0;  // the first record's seconds of the day
};

}  // namespace view
