// The list line, column by column, into one buffer.
#include "tools/view_list.h"

#include <cmath>
#include <cstdio>

#include "analysis/vocabulary.h"

namespace view {

// Letters are added in a fixed order, so a retransmitted record with a sequence error gives "RS".
// The last test is inverted: A stands for an address that is not valid.
std::string flag_letters(const analysis::RecordResult& r) {
    const analysis::RecordFlags& f = r.flags;
    std::string s;
    if (f.retransmission) s += 'R';
    if (f.recovered) s += 'V';
    if (f.sequence_error) s += 'S';
    if (f.invalid_nr) s += 'N';
    if (f.window_full) s += 'W';
    if (!r.valid_address) s += 'A';
    return s;
}

bool has_event(const analysis::RecordResult& r) {
    return r.link_events != 0 || r.packet_events != 0;
}

namespace {

template <typename T>
void number_or_blank(char* at, int width, const Field<T>& f) {
    if (f.present) {
        // The size passed is width + 1, so the caller's buffer must hold at least that; a number
        // wider than its column is cut, not run into the next one.
        std::snprintf(at, static_cast<size_t>(width) + 1, "%*u", width,
                      static_cast<unsigned>(f.value));
    } else {
        // An absent field still fills its width with blanks, which keeps the columns after it in
        // place.
        std::snprintf(at, static_cast<size_t>(width) + 1, "%*s", width, "");
    }
}

}  // namespace

// Works from differences, so no record depends on the one before. If the first record is at
// 23:59:50.0, first_ is 86390; a record 20 seconds later shows 00:00:10.0, and (86390 + 20 - 10) /
// 86400 gives day 1.
unsigned Days::day(const analysis::RecordResult& r) {
    // The seconds of the time text and its tenths, from the tenths themselves.
    const uint32_t tenths = r.at.tenths;
    const double tod = static_cast<double>(tenths / 10) + static_cast<double>(tenths % 10) / 10.0;
    if (!started_) {
        started_ = true;
        // fmod keeps the sign of its dividend, so a million whole days are added first to keep it
        // positive. Asked first at 00:00:10.0 and 20 seconds in, -10 becomes 86390.
        first_ = std::fmod(tod - r.at.seconds + 86400.0 * 1e6, 86400.0);
    }
    // The seconds since the first record, less the time of day, are whole days, give or take
    // the tenths the time text rounds to and a small step back the clock held.
    return static_cast<unsigned>(std::lround((first_ + r.at.seconds - tod) / 86400.0));
}

std::string list_header(const Layout& l) {
    std::string h = kListHeader;
    // The right-hand cut goes first, because removing the day's three columns would shift the
    // offset 26.
    if (!l.dir) h.erase(26, 4);  // "Side     Len" to "Side Len"
    if (!l.day) h.erase(7, 3);
    return h;
}

void append_list_line(std::string& out, const filter::Record& rec, unsigned day, const Layout& l) {
    const analysis::RecordResult& r = rec.result();
    const lapb::Lapb& f = r.frame;
    char line[160];
    char day_text[12] = "";
    if (day > 0) std::snprintf(day_text, sizeof day_text, "+%u", day);
    char ns[5], nr[5];
    number_or_blank(ns, 3, f.ns);
    number_or_blank(nr, 3, f.nr);
    // Blank when the bit is absent or 0. F needs a frame known to be a response; one whose role is
    // not known shows P.
    const char pf = !f.pf.present || !f.pf.value            ? ' '
                    : r.command.present && !r.command.value ? 'F'
                                                            : 'P';
    char lcn[6] = "    ";
    char call[24] = "";
    if (r.call != 0)
        std::snprintf(call, sizeof call, "%llu", static_cast<unsigned long long>(r.call));
    const char* packet = "";
    if (rec.has_packet()) {
        const x25::X25& h = rec.header();
        number_or_blank(lcn, 4, h.lcn);
        const vocab::PacketName& name = vocab::packet(h.packet);
        packet = name.from(r.side);
    }
    std::string flags = flag_letters(r);
    // Fewer octets present than the record's length means the trace ends inside it.
    if (rec.input().frame.size < rec.length()) flags += 'C';
    const char* dir = rec.input().received ? "Rcv" : "Snd";
    int n = 0;
    if (l.dir && l.day) {
        // --print's layout, in one go.
        n = std::snprintf(line, sizeof line,
                          "%7llu %2s %10s %s %s %4zu %-5s %s %s %c %s %4s %-2s %s",
                          static_cast<unsigned long long>(r.at.record), day_text,
                          r.at.time().c_str(), side_label(r.side), dir, rec.length(),
                          lapb::frame_name(f.frame), ns, nr, pf, lcn, call, flags.c_str(), packet);
    } else {
        // The tail after the side is formatted here a second time, so a change to a column belongs
        // in both branches and in kListHeader.
        char lead[48];
        if (l.day) {
            std::snprintf(lead, sizeof lead, "%7llu %2s %10s %s",
                          static_cast<unsigned long long>(r.at.record), day_text,
                          r.at.time().c_str(), side_label(r.side));
        } else {
            std::snprintf(lead, sizeof lead, "%7llu %10s %s",
                          static_cast<unsigned long long>(r.at.record), r.at.time().c_str(),
                          side_label(r.side));
        }
        n = std::snprintf(line, sizeof line, "%s%s%s %4zu %-5s %s %s %c %s %4s %-2s %s", lead,
                          l.dir ? " " : "", l.dir ? dir : "", rec.length(),
                          lapb::frame_name(f.frame), ns, nr, pf, lcn, call, flags.c_str(), packet);
    }
    // snprintf returns the length the whole text would have had: 170 would mean 159 characters in
    // line, and a negative result leaves nothing to append.
    size_t len = n < 0                                  ? 0
                 : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                        : sizeof line - 1;
    // Padding is left at the end when a record has no packet name.
    while (len > 0 && line[len - 1] == ' ')
        --len;
    out.append(line, len);
}

}  // namespace view
