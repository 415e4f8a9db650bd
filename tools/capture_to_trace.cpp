// The capture-to-trace converter.
#include "tools/capture_to_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decode/lapb.h"
#include "trace/record.h"
#include "trace/timestamp.h"

namespace capconv {

namespace {

// The ull suffixes keep the product in 64 bits: 86,400,000,000,000 does not fit in 32.
constexpr uint64_t kNanosPerDay = 86400ull * 1000000000ull;
constexpr uint8_t kModulo128Flag = 0x04;  // mode bit 0 in the flags octet

// Division rounded down, where the built-in one rounds toward zero: floor_div(-1, 86400) is -1,
// not 0. Times before 1970 thus fall on the day they belong to, and what is left after taking out
// whole days is not negative. b must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 to "YYYY-MM-DD" (proleptic Gregorian).
std::string civil_date(int64_t days) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year and shifts no
    // month after it.
    days += 719468;
    // An era is 400 years, 146097 days, after which the calendar repeats. Rounding down keeps doe
    // in 0 to 146096 for negative days too.
    const int64_t era = floor_div(days, 146097);
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399; without the last term it would come out as 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them from March on make 153 days. For 1970-01-01
    // doy is 306, so mp is 1532 / 153 = 10, d is 306 - 1532 / 5 + 1 = 1 and m is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a year that began in March, so they belong to the next calendar
    // year.
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

std::string plural(unsigned long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The link set-up frames that fix a session's modulo: 8 for SABM, 128 for SABME, 0 for others.
unsigned setup_modulo(const unsigned char* frame, size_t size) {
    // Decoding as modulo 8 is enough before the modulo is known: SABM and SABME are unnumbered
    // frames, whose control field is one octet in both modes.
    const lapb::Lapb f = lapb::decode_lapb(Octets{frame, size}, 8);
    if (f.frame == lapb::Frame::kSABM) return 8;
    if (f.frame == lapb::Frame::kSABME) return 128;
    return 0;
}

// The SITA pseudo-header: flags (bit 0 received), signals, two error octets, the protocol.
constexpr unsigned kSitaLapb = 0x01;

// The error tables use bit as a mask to test; sita_protocol_name compares it as a whole value.
struct NamedBit {
    unsigned bit;
    const char* name;
};
// The receive errors of the first and the second error octet.
constexpr NamedBit kReceiveErrors1[] = {
    {0x01, "framing"},    {0x02, "parity"},      {0x04, "collision"},
    {0x08, "long frame"}, {0x10, "short frame"},
};
constexpr NamedBit kReceiveErrors2[] = {
    {0x01, "non-aligned"}, {0x02, "abort"},  {0x04, "carrier lost"}, {0x08, "DPLL"},
    {0x10, "overrun"},     {0x20, "length"}, {0x40, "CRC"},          {0x80, "break"},
};

// The receive errors a SITA pseudo-header flags on a received frame, counted by name; false
// when there is none.
bool receive_errors(const unsigned char* pseudo, Counts& c) {
    // Callers must pass at least four octets, as the error octets are read at 2 and 3.
    if ((pseudo[0] & 0x01) == 0) return false;  // sent: the error octets are the transmitter's
    bool any = false;
    for (const auto& [octet, table] : {std::pair{pseudo[2], std::begin(kReceiveErrors1)},
                                       std::pair{pseudo[3], std::begin(kReceiveErrors2)}}) {
        // The pair carries just the start of a table, so its end is found by comparing starts.
        // Another table needs a case here as well.
        const NamedBit* end = table == std::begin(kReceiveErrors1) ? std::end(kReceiveErrors1)
                                                                   : std::end(kReceiveErrors2);
        for (const NamedBit* b = table; b != end; ++b) {
            if ((octet & b->bit) == 0) continue;
            // A frame with several bits set counts under several names, while convert adds one to
            // errored for it; the named counts can add up to more than errored.
            ++c.receive_errors[b->name];
            any = true;
        }
    }
    return any;
}

std::string title_of(const capture::Reader& reader, bool& cut) {
    if (!reader.has_section_comment()) return "";
    std::string t = reader.ours() ? capture::unescape_comment(reader.section_comment())
                                  : reader.section_comment();
    // Measured after the unescaping, so the limit applies to the octets that go into the trace and
    // not to their escaped form.
    cut = t.size() > trace::kMaxTitle;
    if (cut) t.resize(trace::kMaxTitle);
    return t;
}

// Sets marks[i] to each record's modulo (8 or 128): the option's, lnk2pcap's marks, or each
// session's, where a session starts at a SABM or SABME and records before the first take its.
void decide_modulo(Modulo modulo, bool marked, const std::vector<unsigned>& setups,
                   std::vector<unsigned>& marks, Counts& c) {
    // The option outranks lnk2pcap's marks and the set-up frames, and overwrites what marks holds.
    if (modulo != Modulo::infer) {
        std::fill(marks.begin(), marks.end(), modulo == Modulo::m128 ? 128u : 8u);
        c.modulo = ModuloSource::option;
        return;
    }
    // Here convert has already put 8 or 128 in marks for every record, so they stand as they are.
    if (marked) {
        c.modulo = ModuloSource::marks;
        return;
    }
    const auto first = std::find_if(setups.begin(), setups.end(), [](unsigned m) { return m; });
    c.modulo = first == setups.end() ? ModuloSource::none_found : ModuloSource::sessions;
    // Starting from the first set-up found gives its modulo to the records before it: setups 0,
    // 128, 0, 8, 0 give marks 128, 128, 128, 8, 8.
    unsigned current = first == setups.end() ? 8 : *first;
    for (size_t i = 0; i < setups.size(); ++i) {
        if (setups[i] != 0) current = setups[i];
        marks[i] = current;
    }
}

}  // namespace

uint32_t ticks_of_day(int64_t seconds, uint32_t nanos) {
    const int64_t day_seconds = seconds - floor_div(seconds, 86400) * 86400;
    // The remainder keeps the result inside the day even if nanos holds a second or more: past
    // midnight it wraps to the start of the day.
    const uint64_t ns = (static_cast<uint64_t>(day_seconds) * 1000000000u + nanos) % kNanosPerDay;
    // ns * 18206 / 10^12 ticks, to the nearest; ns * 18206 < 2^61.
    return static_cast<uint32_t>((ns * trace::kTicksPerKilosecond + 500000000000u) /
                                 1000000000000u);
}

// Works in two passes, since a record's modulo may hang on a set-up frame that comes later: the
// loop appends the records with mode bit 0 clear and notes where their flags are, then the bit is
// set in place. On a failure out is left empty.
Result convert(const unsigned char* data, size_t size, Modulo modulo,
               std::vector<unsigned char>& out) {
    Result result;
    Counts& c = result.counts;
    out.clear();
    capture::Reader reader;
    if (!reader.open(data, size)) {
        result.failure = Failure::not_a_capture;
        result.error = reader.error();
        return result;
    }
    result.link_code = reader.link_code();
    const capture::LinkType* link = capture::find_link_type(reader.link_code());
    if (link == nullptr) {
        result.failure = Failure::link_type;
        result.link_name = reader.link_name();
        const std::string description = reader.link_description();
        if (!description.empty() && description != result.link_name) {
            result.link_name += (result.link_name.empty() ? "" : ", ") + description;
        }
        return result;
    }
    trace::append_title(out, title_of(reader, c.title_cut));

    // Per record: where its flags octet is, its set-up modulo (0: none), its mark (0: none).
    std::vector<size_t> flags_at;
    std::vector<unsigned> setups, marks;
    // One record without lnk2pcap's mark turns the marks off for the whole trace, so marks and
    // set-up frames are not mixed.
    bool all_marked = true;
    size_t cut_field = 0;   // the length field of the last record, when it is cut short
    size_t cut_length = 0;  // and the length the line carried
    uint32_t previous_ticks = 0;

    capture::Packet p;
    while (reader.next(p)) {
        // A packet of just the pseudo-header goes too. At least one octet of frame is left after
        // this, so no record gets length 0, which a reader takes for the end of the trace.
        if (p.captured <= link->pseudo_size) {
            ++c.left_out;
            continue;
        }
        // Tested before the receive errors, so a frame of another protocol is counted under its
        // protocol alone.
        if (link->code == capture::kSita.code && p.data[4] != kSitaLapb) {
            ++c.other_protocols[p.data[4]];
            continue;
        }
        if (link->code == capture::kSita.code && receive_errors(p.data, c)) {
            ++c.errored;
            continue;
        }
        if (p.length < p.captured) ++c.short_length;
        // A record cut short in the middle of a trace would take the next record's octets as
        // its own: one that is not last keeps the octets captured as its length.
        if (cut_field != 0) ++c.cut_in_capture;
        // The earlier record already carries its captured length, so forgetting the pending
        // correction is enough. This comes after the skips: a packet left out does not stop a cut
        // record from being the last.
        cut_field = 0;

        const unsigned char* frame = p.data + link->pseudo_size;
        const size_t present = std::min(p.captured - link->pseudo_size, trace::kMaxFrame);
        // With a pseudo-header of 5 octets, 105 captured of 205 give present 100 and length 200. A
        // length on the line of 50 is raised to the 105 captured, and both are 100.
        size_t length = std::max(p.length, p.captured) - link->pseudo_size;
        if (length > trace::kMaxFrame) {
            length = trace::kMaxFrame;
            ++c.too_long;
        }
        const uint32_t ticks = ticks_of_day(p.seconds, p.nanos);
        // The first record has none before it; without the count test, one at tick 0 would match
        // the initial previous_ticks.
        if (c.written > 0 && ticks == previous_ticks) ++c.shared_tick;
        previous_ticks = ticks;
        const int64_t day = floor_div(p.seconds, 86400);
        // These are the days of the first and the last record in capture order, not the earliest
        // and the latest.
        if (c.written == 0) c.first_day = day;
        c.last_day = day;

        const bool received = capture::pseudo_header_received(*link, p.data);
        // An offset and not a pointer, because out may move its octets as it grows.
        flags_at.push_back(out.size());
        trace::append_record(out, trace::make_flags(trace::direction_code(received), 0), ticks,
                             frame, present);
        if (present < length) {
            // The length field starts 6 octets after the flags.
            cut_field = flags_at.back() + 6;
            cut_length = length;
        }
        setups.push_back(setup_modulo(frame, present));
        // 0 stands for a packet without a mark, and all_marked then keeps decide_modulo from
        // taking it as a modulo.
        marks.push_back(p.ours ? (p.modulo128_mark ? 128 : 8) : 0);
        all_marked = all_marked && p.ours;
        ++c.written;
    }
    // A capture that ends inside a packet is no failure: the records before that point are kept
    // and the end is noted.
    if (!reader.error().empty()) {
        if (!reader.truncated()) {
            result.failure = Failure::read;
            result.error = reader.error();
            out.clear();  // nothing of a capture that cannot be read to its end
            return result;
        }
        c.capture_truncated = true;
    }
    if (cut_field != 0) {
        // Low octet first: a length of 300 is stored as 0x2C, 0x01.
        out[cut_field] = static_cast<unsigned char>(cut_length);
        out[cut_field + 1] = static_cast<unsigned char>(cut_length >> 8);
        c.last_cut = true;
    }
    // With no record all_marked is still true, so the count keeps an empty trace from claiming
    // marks as its source.
    decide_modulo(modulo, all_marked && c.written > 0, setups, marks, c);
    for (size_t i = 0; i < flags_at.size(); ++i) {
        if (marks[i] == 128) {
            out[flags_at[i]] |= kModulo128Flag;
            ++c.modulo128;
        }
    }
    return result;
}

std::string sita_protocol_name(unsigned code) {
    static constexpr NamedBit kNames[] = {
        {0x00, "unused"},      {0x01, "LAPB"},       {0x02, "Ethernet"}, {0x03, "async"},
        {0x04, "async"},       {0x05, "IPARS"},      {0x06, "UTS"},      {0x07, "PPP/HDLC"},
        {0x08, "SDLC"},        {0x09, "Token Ring"}, {0x10, "I2C"},      {0x11, "DPM link"},
        {0x12, "Frame Relay"},
    };
    for (const NamedBit& n : kNames) {
        if (n.bit == code) return n.name;
    }
    char text[16];
    std::snprintf(text, sizeof text, "protocol 0x%02X", code);
    return text;
}

namespace {

// "IPARS 200, UTS 60": the counts in a map, named.
template <typename Map, typename Name>
std::string tally(const Map& m, Name&& name) {
    std::string s;
    // A map runs in key order, so protocols come by code and errors by name, not by count.
    for (const auto& [key, n] : m)
        s += (s.empty() ? "" : ", ") + name(key) + " " + std::to_string(n);
    return s;
}

unsigned long total(const std::map<unsigned, unsigned long>& m) {
    unsigned long n = 0;
    for (const auto& [key, count] : m)
        n += count;
    return n;
}

}  // namespace

std::vector<std::string> warnings(const Counts& c) {
    std::vector<std::string> w;
    if (!c.other_protocols.empty()) {
        w.push_back(plural(total(c.other_protocols), "frame is", "frames are") +
                    " of other protocols (" + tally(c.other_protocols, sita_protocol_name) +
                    "), left out: only LAPB frames become records");
    }
    // The number in front counts frames, those in brackets count errors: one frame with parity and
    // CRC errors reads "1 received frame is" and then "CRC 1, parity 1".
    if (c.errored > 0) {
        w.push_back(plural(c.errored, "received frame is", "received frames are") +
                    " flagged with receive errors (" +
                    tally(c.receive_errors, [](const std::string& s) { return s; }) +
                    "), left out as a LAPB receiver discards them");
    }
    if (c.short_length > 0) {
        w.push_back(plural(c.short_length, "packet gives", "packets give") +
                    " a length on the line below the octets captured: the octets captured taken");
    }
    return w;
}

std::string summary(const Counts& c) {
    std::string s = plural(c.written, "record", "records") + " written, " +
                    std::to_string(c.shared_tick) + " sharing a tick with the one before";
    if (c.written > 0) {
        s += ", the date dropped (" + civil_date(c.first_day);
        if (c.last_day != c.first_day) s += " to " + civil_date(c.last_day);
        s += ")";
    }
    // Depends on convert's second pass, which fills modulo128; the rest of the records are modulo
    // 8.
    const std::string counts = std::to_string(c.written - c.modulo128) + " modulo 8, " +
                               std::to_string(c.modulo128) + " modulo 128";
    switch (c.modulo) {
        case ModuloSource::option:
            s += ", modulo " + std::string(c.modulo128 > 0 ? "128" : "8") + " as given";
            break;
        case ModuloSource::marks:
            s += ", modulo from lnk2pcap's marks: " + counts;
            break;
        case ModuloSource::sessions:
            s += ", modulo from each link set-up (SABM, SABME): " + counts;
            break;
        case ModuloSource::none_found:
            // An empty trace also ends up as none_found, and there is no modulo to report for it.
            if (c.written > 0) s += ", no SABM or SABME: modulo 8 taken";
            break;
    }
    if (c.left_out > 0) {
        s += ", " + plural(c.left_out, "packet", "packets") + " with no frame left out";
    }
    if (!c.other_protocols.empty()) {
        s += ", " + plural(total(c.other_protocols), "frame", "frames") +
             " of other protocols left out (" + tally(c.other_protocols, sita_protocol_name) + ")";
    }
    if (c.errored > 0) {
        s += ", " + plural(c.errored, "frame", "frames") + " with receive errors left out";
    }
    if (c.short_length > 0) {
        s += ", " + plural(c.short_length, "length", "lengths") + " below the octets captured";
    }
    if (c.cut_in_capture > 0) {
        s += ", " + plural(c.cut_in_capture, "packet", "packets") +
             " cut short before the last written as captured";
    }
    if (c.too_long > 0) {
        s += ", " + plural(c.too_long, "frame", "frames") + " longer than 65535 octets cut";
    }
    if (c.last_cut) s += ", the last record cut short";
    if (c.title_cut) s += ", the title cut to 255 octets";
    if (c.capture_truncated) s += ", the capture ends inside a packet";
    return s;
}

}  // namespace capconv
