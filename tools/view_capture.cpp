/*
 * Reads a whole XOT capture once, in the constructor, and keeps a small entry per record, with the
 * packet octets pooled in one vector. The const methods then rebuild a record, its octets and its
 * endpoints from those entries on demand, so moving about does not parse the capture again. Record
 * numbers passed in are positions counted from 1, and the searches return 0 when nothing is found.
 * The free functions turn a record into one line of the list.
 */
#include "tools/view_capture.h"

#include <algorithm>
#include <cstdio>

#include "analysis/vocabulary.h"
#include "tools/view_list.h"
#include "tools/xot_records.h"

namespace view {

// The spacing follows the widths in append_capture_line's format, so the two must change together:
// 7+1+2+1+10+1 puts Side after 22 characters.
const char kCaptureHeader[] = "    Rec    Time       Side  Len  Conn  LCN Call Fl Packet";

// Day 0, call 0 and an absent LCN leave their columns blank but still padded. The problem text
// fills the last column only when the record has no packet.
void append_capture_line(std::string& out, const filter::Record& rec, unsigned day,
                         const std::string& problem) {
    const analysis::RecordResult& r = rec.result();
    char day_text[12] = "";
    if (day > 0) std::snprintf(day_text, sizeof day_text, "+%u", day);
    char lcn[8] = "", call[24] = "";
    if (r.call != 0)
        std::snprintf(call, sizeof call, "%llu", static_cast<unsigned long long>(r.call));
    std::string packet = problem;
    if (rec.has_packet()) {
        const x25::X25& h = rec.header();
        if (h.lcn.present) std::snprintf(lcn, sizeof lcn, "%u", h.lcn.value);
        const vocab::PacketName& name = vocab::packet(h.packet);
        packet = name.from(r.side);
    }
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%7llu %2s %10s %-4s %4zu %5llu %4s %4s %-2s %s",
                                static_cast<unsigned long long>(r.at.record), day_text,
                                r.at.time().c_str(), r.side == Side::kDte ? "init" : "resp",
                                rec.length(), static_cast<unsigned long long>(rec.connection()),
                                lcn, call, flag_letters(r).c_str(), packet.c_str());
    // snprintf returns the length it wanted, not what it stored, so a long problem text is cut to
    // the 199 characters in the buffer.
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1);
    while (len > 0 && line[len - 1] == ' ')
        --len;
    out.append(line, len);
}

// Empty when the packet has octets; otherwise the lowest set event bit gives the words, so bits 1
// and 2 together give those of kind 1.
std::string problem_words(const analysis::RecordResult& r) {
    if (r.packet.size > 0) return "";
    for (size_t k = 0; k < vocab::kPacketEvents; ++k) {
        if ((r.packet_events >> k & 1u) != 0)
            return vocab::packet_event(static_cast<analysis::PacketEventKind>(k)).words;
    }
    return "";
}

CaptureRecords::CaptureRecords(const unsigned char* data, size_t size,
                               const std::vector<uint16_t>& ports, const analysis::Options& options,
                               xot::Result& read) {
    Days days;
    // The callback runs inside read_capture below, once per item, while days is still alive.
    xotrec::Records records(options, [&](const xotrec::Item& i) {
        const analysis::RecordResult& r = i.record.result();
        Entry e;
        e.at = r.at;
        e.connection = i.connection.number;
        e.side = xot::model_side(i.side);
        // An offset stays right when octets_ reallocates, where a pointer would not. Packets of 3
        // and 5 octets get offsets 0 and 3.
        e.offset = octets_.size();
        e.size = r.packet.size;
        octets_.insert(octets_.end(), r.packet.data, r.packet.data + r.packet.size);
        e.call = r.call;
        e.events = r.packet_events;
        e.day = days.day(r);
        if (i.problem != nullptr) {
            // One index serves both warnings_ and faults_, so the two must grow together. A fault
            // is its warning from after the first ": ".
            e.problem = static_cast<int>(warnings_.size());
            warnings_.push_back(xot::problem_warning(i.connection, i.side, *i.problem, i.stamp));
            faults_.push_back(warnings_.back().substr(warnings_.back().find(": ") + 2));
        }
        connections_.try_emplace(i.connection.number, i.connection);
        entries_.push_back(e);
    });
    read = xot::read_capture(data, size, ports, records);
    // Has to follow read_capture, whose result it takes.
    report_ = records.analysis().finish(read, ports);
}

// On a bad number it returns false and leaves the outputs untouched. The packet it hands out is a
// view into octets_, valid only while this object keeps them.
bool CaptureRecords::record(uint64_t number, analysis::Input& in, analysis::RecordResult& r,
                            uint64_t& connection) const {
    if (number == 0 || number > entries_.size()) return false;
    const Entry& e = entries_[number - 1];
    const Octets packet{octets_.data() + e.offset, e.size};
    in = analysis::Input{};
    in.received = e.side == Side::kDce;  // the responder's, as lnk2json names them
    in.frame = packet;
    r = analysis::RecordResult{};
    r.at = e.at;
    r.side = e.side;
    r.valid_address = true;  // no link level: no address to be wrong
    r.packet = packet;
    r.call = e.call;
    r.packet_events = e.events;
    connection = e.connection;
    return true;
}

bool CaptureRecords::read(uint64_t number, Shown& s) const {
    if (number == 0 || number > entries_.size()) return false;
    const Entry& e = entries_[number - 1];
    s.octets.assign(octets_.begin() + static_cast<ptrdiff_t>(e.offset),
                    octets_.begin() + static_cast<ptrdiff_t>(e.offset + e.size));
    s.header = trace::RecordHeader{};
    s.header.length = static_cast<uint16_t>(e.size);
    uint64_t connection = 0;
    // The number was checked above, so the result needs no test.
    record(number, s.input, s.result, connection);
    // The copy's octets, which outlive the entry's view.
    s.input.frame = Octets{s.octets.data(), s.octets.size()};
    s.result.packet = s.input.frame;
    s.analysed = true;
    s.day = e.day;
    s.connection = connection;
    const auto c = connections_.find(connection);
    s.endpoints =
        c == connections_.end()
            ? std::string()
            : xot::endpoint_text({c->second.sides[0].address.text(), c->second.sides[0].port}) +
                  " to " +
                  xot::endpoint_text({c->second.sides[1].address.text(), c->second.sides[1].port});
    s.problem = e.problem >= 0 ? faults_[static_cast<size_t>(e.problem)] : std::string();
    return true;
}

// The search excludes from itself, and an empty keeps accepts any record with events. Going back
// from 1, k becomes 0 and the loop ends; from 0 it wraps above n and ends too.
uint64_t CaptureRecords::next_event(uint64_t from, bool forward,
                                    const std::function<bool(uint64_t)>& keeps) const {
    const uint64_t n = entries_.size();
    for (uint64_t k = forward ? from + 1 : from - 1; k >= 1 && k <= n; forward ? ++k : --k) {
        if (entries_[k - 1].events != 0 && (!keeps || keeps(k))) return k;
    }
    return 0;
}

// The binary search relies on entries_ being in rising record order. With records 2, 5 and 9,
// asking for 5 gives 2, 6 gives 3 and 10 gives 0.
uint64_t CaptureRecords::position_of(uint64_t record) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), record,
                                     [](const Entry& e, uint64_t r) { return e.at.record < r; });
    return at == entries_.end() ? 0 : static_cast<uint64_t>(at - entries_.begin()) + 1;
}

}  // namespace view
