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
};

struct Json {
    std::string& out;
    Strings& strings;
    void str(const std::string& s, bool octets = false) {
        const auto [at, added] =
            strings.index.try_emplace((octets ? "o" : "t") + s, strings.index.size());
        if (added) strings.table.push_back(&at->first);
        num(static_cast<long long>(at->second));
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
        if (v[0] != 0 || v[1] != 0) {
            j.open('[');
            j.num(static_cast<long long>(row));
            j.num(static_cast<long long>(v[0]));
            j.num(static_cast<long long>(v[1]));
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
void ladder(Json& j, const Call& c, Base base) {
    j.open('[');
    for (const analysis::LadderStep& s : c.ladder.steps) {
        j.num(static_cast<long long>(s.kind) * 2 + s.side);
        when(j, s.at, base);
        base = base_of(s.at);
        j.num(ms(s.last_s) - base.ms);
        j.num(static_cast<long long>(s.packets));
        j.num(static_cast<long long>(s.octets));
    }
    j.close(']');
}

// Ladders take the most room; a page of a long trace keeps the first ones up to this size,
// and says of the rest that it has none.
constexpr size_t kLadderBudget = 1000000;

// The calls by column, each column one array, since a column's values are alike and pack
// far better side by side than a call's unlike ones (see the page's script for the order).
constexpr size_t kCallColumns = 31;

struct Columns {
    std::vector<std::string> text;
    std::vector<Json> json;
    explicit Columns(Strings& strings) : text(kCallColumns, std::string(1, '[')) {
        for (std::string& t : text)
            json.push_back(Json{t, strings});
    }
    Json& operator[](size_t k) { return json[k]; }
};

// Its records are written against its first packet, and its first packet against the call
// before's.
void call(Columns& col, const Call& c, bool with_ladder, Base& previous) {
    const report::CallFacts facts = report::call_facts(c);
    const Base first = base_of(c.first_seen);
    col[0].num(static_cast<long long>(c.id - previous.id));  // the call's number
    col[1].num(c.lcn);
    col[2].num(static_cast<long long>(c.connection));
    col[3].num(static_cast<long long>(c.direction));
    const Base b = base_of(c.first_seen);
    col[4].num(b.record - previous.record);
    col[5].num(b.ms - previous.ms);
    col[6].num(tenths_delta(b, previous));
    previous = first;
    previous.id = c.id;
    col[7].num(ms(c.duration_s));
    col[8].num(static_cast<long long>(outcome_of(c)));
    col[9].num(static_cast<long long>(c.end));
    address(col[10], facts.called);
    address(col[11], facts.calling);
    col[12].num(static_cast<long long>(c.data_packets[0]));
    col[13].num(static_cast<long long>(c.data_octets[0]));
    col[14].num(static_cast<long long>(c.data_packets[1]));
    col[15].num(static_cast<long long>(c.data_octets[1]));
    col[16].num(c.clear ? static_cast<long long>(c.clear->by) : -1);
    if (c.clear) {
        cause(col[17], c.clear->cause, report::CauseKind::kClearing);
    } else {
        col[17].num(0);
    }
    opt_when(col[18], c.start, first);
    opt_when(col[19], c.connected, first);
    opt_when(col[20], c.clear ? std::optional<When>(c.clear->at) : std::nullopt, first);
    // The end is the clear's confirmation, moments after the clear, where there is one.
    opt_when(col[21], c.ended, c.clear ? base_of(c.clear->at) : first);
    figures(col[22], c);
    col[23].num(static_cast<long long>(c.resets.size()));
    col[24].num(static_cast<long long>(c.ps_errors));
    col[25].open('[');
    for (const report::FacilityFact& f : facts.facilities) {
        col[25].num(f.code);
        col[25].str(f.name, true);
        col[25].str(f.value, true);
    }
    col[25].close(']');
    col[26].num(facts.facilities_cut_short ? 1 : 0);
    col[27].str(facts.protocol.value_or(""), true);
    col[28].str(facts.user_data.value_or(""), true);
    if (with_ladder) {
        ladder(col[29], c, first);
    } else {
        col[29].num(0);
    }
    col[30].num(static_cast<long long>(c.ladder.dropped));
}

std::string link_details(const analysis::LinkEvent& e) {
    return link_event_details(e);
}

void link_events(Json& j, const Report& report) {
    j.key("le");
    j.open('[');
    Base previous;
    for (const analysis::LinkEvent& e : report.link_events) {
        j.open('[');
        when(j, e.at, previous);
        previous = base_of(e.at);
        j.num(e.side);
        j.num(static_cast<long long>(e.kind));
        j.str(link_details(e));
        j.num(e.kind == analysis::LinkEventKind::kBusy ? ms(e.busy_s) : 0);
        j.close(']');
    }
    j.close(']');
}

void packet_events(Json& j, const Report& report) {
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
        j.num(e.side);
        j.num(static_cast<long long>(e.kind));
        j.num(restart || stream ? -1 : static_cast<long long>(e.lcn));
        cause(j, e.cause, restart ? report::CauseKind::kRestarting : report::CauseKind::kResetting);
        j.num(static_cast<long long>(e.connection));
        j.str(xot);
        j.num(static_cast<long long>(e.call));  // the call it belongs to, 0 for none
        j.close(']');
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
        j.num(static_cast<long long>(v[0]));
        j.num(static_cast<long long>(v[1]));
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
    z_stream z_{};
    std::string packed_;
    size_t used_ = 0;
};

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
    j.text(side_name(report, 0));
    j.text(side_name(report, 1));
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
    link_events(j, report);
    packet_events(j, report);
    activity(j, report);
    packer.take(text);
    j.key("calls");
    j.open('[');
    size_t ladder_room = kLadderBudget, ladders = 0;
    Base previous;
    Columns columns(strings);
    for (size_t i = 0; i < report.calls.size(); ++i) {
        const size_t before = columns.text[29].size();
        const bool with_ladder = ladder_room > 0;
        call(columns, report.calls[i], with_ladder, previous);
        if (with_ladder) {
            ++ladders;
            const size_t used = columns.text[29].size() - before;
            ladder_room = used < ladder_room ? ladder_room - used : 0;
        }
    }
    for (std::string& column : columns.text) {
        j.sep();
        text += column;
        text += ']';
        column = std::string();
        packer.take(text);
    }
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
