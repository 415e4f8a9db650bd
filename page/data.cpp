// The page's data: the model once, as JSON the page's script draws every window from, packed
// with deflate and written as base64 into one element. Text goes in as the characters the page
// shows (json_string), so a trace's octets reach the page exactly as its escaped HTML shows them;
// base64 holds no octet that could end the element.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

#include "analysis/vocabulary.h"
#include "page/html.h"
#include "page/parts.h"
#include "report/names.h"

namespace page {
namespace {

using analysis::Call;
using analysis::Report;
using analysis::When;

// Names and other repeated texts go into one table, each once; a row holds its index. A key's
// first octet says whether it is a trace's octets or text of our own.
struct Strings {
    std::unordered_map<std::string, size_t> index;
    std::vector<const std::string*> table;

    size_t add(const std::string& s, bool octets) {
        const auto [at, added] = index.try_emplace((octets ? "o" : "t") + s, index.size());
        if (added) table.push_back(&at->first);
        return at->second;
    }
};

struct Json {
    std::string& out;
    Strings& strings;
    void str(const std::string& s, bool octets = false) {
        num(static_cast<long long>(strings.add(s, octets)));
    }
    void sep() {
        if (!out.empty() && out.back() != '[' && out.back() != '{' && out.back() != ':') out += ',';
    }
    void num(long long v) {
        sep();
        out += std::to_string(v);
    }
    void real(double v, int decimals = 3) {
        sep();
        number(out, v, decimals);
    }
    void text(std::string_view s) {
        sep();
        json_string(out, s, false);
    }
    void octets(std::string_view s) {
        sep();
        json_string(out, s, true);
    }
    void open(char c) {
        sep();
        out += c;
    }
    void close(char c) { out += c; }
    void key(const char* k) {
        sep();
        out += '"';
        out += k;
        out += "\":";
    }
};

long long ms(double seconds) {
    return std::llround(seconds * 1000);
}

// A record as three numbers: its number, its ms since the first record and the tenths of its
// time of day, each less the base's (the tenths as tenths_delta() gives them) (the record before in
// a list, or the call's first packet), so that the numbers stay short.
struct Base {
    long long record = 0, ms = 0, tenths = 0;
    uint64_t id = 0;  // of a call
};

Base base_of(const When& at) {
    return {static_cast<long long>(at.record), ms(at.seconds), static_cast<long long>(at.tenths)};
}

// The tenths of the time of day go as their difference from what the ms say, mostly 0, which
// packs to next to nothing; the page's script adds floor(ms / 100) back.
long long tenths_delta(const Base& b, const Base& base) {
    const long long ms = b.ms - base.ms;
    return b.tenths - base.tenths -
           static_cast<long long>(std::floor(static_cast<double>(ms) / 100));
}

void when(Json& j, const When& at, const Base& base) {
    const Base b = base_of(at);
    j.num(b.record - base.record);
    j.num(b.ms - base.ms);
    j.num(tenths_delta(b, base));
}

// An optional record: [] when there is none.
void opt_when(Json& j, const std::optional<When>& at, const Base& base) {
    j.open('[');
    if (at) when(j, *at, base);
    j.close(']');
}

void cause(Json& j, const analysis::Cause& c, report::CauseKind kind) {
    // [code, name, diagnostic, name]; -1 for a missing octet.
    j.open('[');
    j.num(c.cause.present ? static_cast<long long>(c.cause.value) : -1);
    j.str(c.cause.present ? report::cause_name(kind, c.cause.value) : "");
    j.num(c.diagnostic.present ? static_cast<long long>(c.diagnostic.value) : -1);
    j.str(c.diagnostic.present ? report::diagnostic_name(c.diagnostic.value) : "");
    j.close(']');
}

// The digits alone, or [digits, type of address, numbering plan, cut short] where the
// packet says more; 0 for no address.
void address(Json& j, const std::optional<report::AddressFact>& a) {
    if (!a) {
        j.num(0);
        return;
    }
    if (!a->toa.present && !a->npi.present && !a->cut_short) {
        j.octets(a->digits);
        return;
    }
    j.open('[');
    j.octets(a->digits);
    j.num(a->toa.present ? static_cast<long long>(a->toa.value) : -1);
    j.num(a->npi.present ? static_cast<long long>(a->npi.value) : -1);
    j.num(a->cut_short ? 1 : 0);
    j.close(']');
}

// The figures of a call that are not zero, as [row, first side, second side]; rows 0 and 1,
// the data packets and octets, have columns of their own.
void figures(Json& j, const Call& c) {
    j.open('[');
    size_t row = 2;
    const auto add = [&](const auto& v) {
        if (v[Side::kDte] != 0 || v[Side::kDce] != 0) {
            j.open('[');
            j.num(static_cast<long long>(row));
            j.num(static_cast<long long>(v[Side::kDte]));
            j.num(static_cast<long long>(v[Side::kDce]));
            j.close(']');
        }
        ++row;
    };
    add(c.q_packets);
    add(c.sequences);
    add(c.interrupts);
    add(c.rr);
    add(c.rnr);
    add(c.rej);
    j.close(']');
}

// Steps as [kind and side, the record less the step before's, its last packet's ms less
// its own, packets, octets]: kind * 2 + side, record as when() writes it.
void ladder(Json& j, const analysis::Ladder& l, Base base) {
    j.open('[');
    for (const analysis::LadderStep& s : l.steps) {
        j.num(static_cast<long long>(s.kind) * 2 + static_cast<long long>(index_of(s.side)));
        when(j, s.at, base);
        base = base_of(s.at);
        j.num(ms(s.last_s) - base.ms);
        j.num(static_cast<long long>(s.packets));
        j.num(static_cast<long long>(s.octets));
    }
    j.close(']');
}

std::string base64(const unsigned char* p, size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const unsigned v =
            p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < n ? digits[v >> 6 & 63] : '=';
        out += i + 2 < n ? digits[v & 63] : '=';
    }
    return out;
}

// Deflate fed as the text is written, so that the calls' columns are never held twice. take()
// passes on all of the text but its last character, which the writer looks back at.
class Deflater {
   public:
    Deflater() {
        if (deflateInit(&z_, 9) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void take(std::string& text) {
        if (text.size() < 2) return;
        feed(std::string_view(text).substr(0, text.size() - 1), Z_NO_FLUSH);
        text.erase(0, text.size() - 1);
    }
    // A long text is passed on as it is written, a megabyte at a time, so that the page never
    // holds it whole.
    void take_some(std::string& text) {
        if (text.size() >= kSome) take(text);
    }
    std::string finish(const std::string& text) {
        feed(text, Z_FINISH);
        return std::move(packed_);
    }

   private:
    void feed(std::string_view in, int flush) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        for (;;) {
            if (packed_.size() - used_ < 65536) packed_.resize(packed_.size() + (1u << 20));
            z_.next_out = reinterpret_cast<Bytef*>(packed_.data() + used_);
            z_.avail_out = static_cast<uInt>(packed_.size() - used_);
            const int r = deflate(&z_, flush);
            used_ = packed_.size() - z_.avail_out;
            if (r == Z_STREAM_ERROR) throw std::bad_alloc();
            if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0) break;
        }
        if (flush == Z_FINISH) packed_.resize(used_);
    }
    static constexpr size_t kSome = 1 << 20;
    z_stream z_{};
    std::string packed_;
    size_t used_ = 0;
};

// Ladders take the most room; a page of a long trace keeps the first ones up to this size,
// and says of the rest that it has none.
constexpr size_t kLadderBudget = 1000000;

// The calls by column, each column one array, since a column's values are alike and pack
// far better side by side than a call's unlike ones (see the page's script for the order).
// Each column is written for every call in turn and packed as it grows, so that the page never
// holds the calls as text.
constexpr size_t kCallColumns = 31;

// A call's cell of one of the columns that need neither its facts nor the ladders' room.
// Records are written against the call's first packet, and that against the call before's.
void cell(Json& j, size_t column, const Report& report, const Call& c, const Base& previous) {
    const Base first = base_of(c.first_seen);
    switch (column) {
        case 0:
            return j.num(static_cast<long long>(c.id - previous.id));  // the call's number
        case 1:
            return j.num(c.lcn);
        case 2:
            return j.num(static_cast<long long>(c.connection));
        case 3:
            return j.num(static_cast<long long>(c.direction));
        case 4:
            return j.num(first.record - previous.record);
        case 5:
            return j.num(first.ms - previous.ms);
        case 6:
            return j.num(tenths_delta(first, previous));
        case 7:
            return j.num(ms(c.duration_s));
        case 8:
            return j.num(static_cast<long long>(outcome_of(c)));
        case 9:
            return j.num(static_cast<long long>(c.end));
        case 12:
            return j.num(static_cast<long long>(c.data_packets[Side::kDte]));
        case 13:
            return j.num(static_cast<long long>(c.data_octets[Side::kDte]));
        case 14:
            return j.num(static_cast<long long>(c.data_packets[Side::kDce]));
        case 15:
            return j.num(static_cast<long long>(c.data_octets[Side::kDce]));
        case 16:
            return j.num(c.clear ? static_cast<long long>(c.clear->by) : -1);
        case 17:
            if (!c.clear) return j.num(0);
            return cause(j, c.clear->cause, report::CauseKind::kClearing);
        case 18:
            return opt_when(j, c.start, first);
        case 19:
            return opt_when(j, c.connected, first);
        case 20:
            return opt_when(j, c.clear ? std::optional<When>(c.clear->at) : std::nullopt, first);
        case 21:
            // The end is the clear's confirmation, moments after the clear, where there is one.
            return opt_when(j, c.ended, c.clear ? base_of(c.clear->at) : first);
        case 22:
            return figures(j, c);
        case 23:
            return j.num(static_cast<long long>(report.resets_of(c).size()));
        case 24:
            return j.num(static_cast<long long>(c.ps_errors));
        case 30: {
            // A call past the ones whose steps the analysis kept has its steps only counted.
            const analysis::Ladder* steps = report.ladder_of(c);
            return j.num(steps != nullptr ? static_cast<long long>(steps->dropped) : 0);
        }
        default:
            return;
    }
}

// The texts of a call in the order the page has always met them, so that each has the index
// in the table it had when the calls were written a call at a time: its cause, then its
// facilities, protocol and user data.
void add_strings(Strings& strings, const Call& c, const report::CallFacts& facts) {
    if (c.clear) {
        const analysis::Cause& k = c.clear->cause;
        strings.add(
            k.cause.present ? report::cause_name(report::CauseKind::kClearing, k.cause.value) : "",
            false);
        strings.add(k.diagnostic.present ? report::diagnostic_name(k.diagnostic.value) : "", false);
    }
    for (const report::FacilityFact& f : facts.facilities) {
        strings.add(f.name, true);
        strings.add(f.value, true);
    }
    strings.add(facts.protocol.value_or(""), true);
    strings.add(facts.user_data.value_or(""), true);
}

// The columns that need the set-up facts: the addresses (10, 11) and the facilities, protocol
// and user data (25 to 28).
void facts_cell(Json& j, size_t column, const report::CallFacts& facts) {
    switch (column) {
        case 10:
            return address(j, facts.called);
        case 11:
            return address(j, facts.calling);
        case 25:
            j.open('[');
            for (const report::FacilityFact& f : facts.facilities) {
                j.num(f.code);
                j.str(f.name, true);
                j.str(f.value, true);
            }
            return j.close(']');
        case 26:
            return j.num(facts.facilities_cut_short ? 1 : 0);
        case 27:
            return j.str(facts.protocol.value_or(""), true);
        case 28:
            return j.str(facts.user_data.value_or(""), true);
        default:
            return;
    }
}

class CallColumns {
   public:
    CallColumns(std::string& text, Strings& strings, Deflater& packer, const Report& report)
        : text_(text), strings_(strings), packer_(packer), report_(report) {}

    // Every column in its order; gives the number of calls whose ladder the page holds.
    size_t write() {
        for (size_t k = 0; k < kCallColumns; ++k) {
            if ((k >= 10 && k <= 11) || (k >= 25 && k <= 28)) {
                facts_pass(k);
            } else if (k == 29) {
                ladders_pass();
            } else {
                simple_pass(k);
            }
            text_ += ']';
            packer_.take(text_);
        }
        return ladders_;
    }

   private:
    void spill() { packer_.take_some(text_); }

    void simple_pass(size_t k) {
        Json j{text_, strings_};
        j.open('[');
        Base previous;
        for (const Call& c : report_.calls) {
            cell(j, k, report_, c, previous);
            previous = base_of(c.first_seen);
            previous.id = c.id;
            spill();
        }
    }

    // A column of the set-up facts, worked out again for each such column rather than held.
    // The first also enters the calls' texts in the table.
    void facts_pass(size_t k) {
        Json j{text_, strings_};
        j.open('[');
        for (const Call& c : report_.calls) {
            const report::CallFacts facts = report::call_facts(c);
            if (k == 10) add_strings(strings_, c, facts);
            facts_cell(j, k, facts);
            spill();
        }
    }

    // Steps as [kind and side, the record less the step before's, its last packet's ms less
    // its own, packets, octets] for the calls up to the budget; 0 for the others.
    void ladders_pass() {
        Json j{text_, strings_};
        j.open('[');
        size_t room = kLadderBudget;
        for (const Call& c : report_.calls) {
            const analysis::Ladder* steps = report_.ladder_of(c);
            if (room > 0 && steps != nullptr) {
                const size_t before = text_.size();
                ladder(j, *steps, base_of(c.first_seen));
                ++ladders_;
                const size_t used = text_.size() - before;
                room = used < room ? room - used : 0;
            } else {
                j.num(0);
            }
            spill();
        }
    }

    std::string& text_;
    Strings& strings_;
    Deflater& packer_;
    const Report& report_;
    size_t ladders_ = 0;
};

std::string link_details(const analysis::LinkEvent& e) {
    return link_event_details(e);
}

void link_events(Json& j, const Report& report, Deflater& packer) {
    j.key("le");
    j.open('[');
    Base previous;
    for (const analysis::LinkEvent& e : report.link_events) {
        j.open('[');
        when(j, e.at, previous);
        previous = base_of(e.at);
        j.num(static_cast<long long>(index_of(e.side)));
        j.num(static_cast<long long>(e.kind));
        j.str(link_details(e));
        j.num(e.kind == analysis::LinkEventKind::kBusy ? ms(e.busy_s) : 0);
        j.close(']');
        packer.take_some(j.out);
    }
    j.close(']');
}

void packet_events(Json& j, const Report& report, Deflater& packer) {
    using analysis::PacketEventKind;
    j.key("pe");
    j.open('[');
    Base previous;
    for (const analysis::PacketEvent& e : report.packet_events) {
        const bool restart = e.kind == PacketEventKind::kRestart;
        const std::string xot = report::xot_event_details(e);
        const bool stream = !xot.empty() && e.kind != PacketEventKind::kPvcSetup;
        j.open('[');
        when(j, e.at, previous);
        previous = base_of(e.at);
        j.num(static_cast<long long>(index_of(e.side)));
        j.num(static_cast<long long>(e.kind));
        j.num(restart || stream ? -1 : static_cast<long long>(e.lcn));
        cause(j, e.cause, restart ? report::CauseKind::kRestarting : report::CauseKind::kResetting);
        j.num(static_cast<long long>(e.connection));
        j.str(xot);
        j.num(static_cast<long long>(e.call));  // the call it belongs to, 0 for none
        j.close(']');
        packer.take_some(j.out);
    }
    j.close(']');
}

// The analysis's bins: octets of user data per side, the link's seconds in each state and
// the trouble counted, which cover the whole trace however many events the lists keep.
void activity(Json& j, const Report& report) {
    const analysis::Activity& a = report.activity;
    j.key("bin");
    j.real(a.bin_s, 6);
    j.key("user");
    j.open('[');
    for (const auto& v : a.user_octets) {
        j.num(static_cast<long long>(v[Side::kDte]));
        j.num(static_cast<long long>(v[Side::kDce]));
    }
    j.close(']');
    j.key("links");
    j.open('[');
    for (const auto& v : a.link_s)
        for (double s : v)
            j.real(s, 2);
    j.close(']');
    j.key("trouble");
    j.open('[');
    for (const auto& v : a.trouble)
        for (uint64_t n : v)
            j.num(static_cast<long long>(n));
    j.close(']');
}

void names(Json& j, const char* key, size_t n, std::string (*name)(size_t)) {
    j.key(key);
    j.open('[');
    for (size_t i = 0; i < n; ++i)
        j.text(name(i));
    j.close(']');
}

std::string link_kind(size_t k) {
    return link_event_name(static_cast<analysis::LinkEventKind>(k));
}
std::string link_key(size_t k) {
    return vocab::link_event(static_cast<analysis::LinkEventKind>(k)).json;
}
std::string packet_kind(size_t k) {
    return packet_event_name(static_cast<analysis::PacketEventKind>(k));
}
std::string packet_key(size_t k) {
    return vocab::packet_event(static_cast<analysis::PacketEventKind>(k)).json;
}
std::string ending(size_t k) {
    return vocab::ending(static_cast<analysis::Ending>(k)).json;
}
std::string outcome_name(size_t k) {
    return outcome_text(static_cast<Outcome>(k));
}
std::string outcome_css(size_t k) {
    return outcome_class(static_cast<Outcome>(k));
}

}  // namespace

std::string page_data(const Report& report) {
    std::string text;
    Strings strings;
    Json j{text, strings};
    Deflater packer;
    j.open('{');
    j.key("link");
    j.num(report.has_link_level ? 1 : 0);
    j.key("sides");
    j.open('[');
    j.text(side_name(report, Side::kDte));
    j.text(side_name(report, Side::kDce));
    j.close(']');
    j.key("rw");
    j.text(record_word(report));
    j.key("records");
    j.num(static_cast<long long>(report.trace.records));
    j.key("dur");
    j.num(ms(report.trace.duration_s));
    j.key("t0");
    j.num(report.trace.records > 0 ? static_cast<long long>(report.trace.first.tenths) : 0);
    j.key("t0ms");
    j.num(report.trace.records > 0 ? ms(report.trace.first.seconds) : 0);
    j.key("leTotal");
    j.num(static_cast<long long>(report.link_events_total));
    j.key("peTotal");
    j.num(static_cast<long long>(report.packet_events_total));
    names(j, "lk", analysis::kLinkEventKinds, link_kind);
    names(j, "lkey", analysis::kLinkEventKinds, link_key);
    names(j, "pk", analysis::kPacketEventKinds, packet_kind);
    names(j, "pkey", analysis::kPacketEventKinds, packet_key);
    names(j, "ends", analysis::kEndings, ending);
    names(j, "outs", kOutcomes, outcome_name);
    names(j, "ocls", kOutcomes, outcome_css);
    link_events(j, report, packer);
    packet_events(j, report, packer);
    activity(j, report);
    packer.take(text);
    j.key("calls");
    j.open('[');
    const size_t ladders = CallColumns(text, strings, packer, report).write();
    j.close(']');
    j.key("ladders");
    j.num(static_cast<long long>(ladders));
    j.key("strs");
    j.open('[');
    for (const std::string* t : strings.table) {
        j.sep();
        json_string(text, std::string_view(*t).substr(1), (*t)[0] == 'o');
    }
    j.close(']');
    j.close('}');

    const std::string packed = packer.finish(text);
    return base64(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
}

}  // namespace page
