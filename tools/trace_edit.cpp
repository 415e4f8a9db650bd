// Cutting, filtering and anonymising a trace: the selection stages in record order, then the
// anonymiser on the deep decoder's view of each packet.
#include "tools/trace_edit.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>

#include "analysis/analysis.h"
#include "analysis/sides.h"
#include "decode/lapb.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "trace/timestamp.h"

namespace traceedit {

namespace {

constexpr uint8_t kFiller = 'X';

bool in(const std::vector<Range>& ranges, uint64_t v) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [v](const Range& r) { return v >= r.first && v <= r.last; });
}

bool parse_number(std::string_view t, uint64_t max, uint64_t& v) {
    if (t.empty() || t.size() > 10) return false;
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v <= max;
}

uint32_t tenths_of(uint32_t ticks) {
    unsigned char t[12];
    GetTimeStampString(ticks, t);
    uint32_t tenths = 0;
    parse_time_of_day(std::string_view(reinterpret_cast<const char*>(t), 10), tenths);
    return tenths;
}

}  // namespace

bool parse_ranges(std::string_view text, uint64_t min, uint64_t max, std::vector<Range>& out,
                  std::string& why) {
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        Range r{};
        const bool ok =
            dash == std::string_view::npos
                ? parse_number(item, max, r.first) && (r.last = r.first, true)
                : parse_number(item.substr(0, dash), max, r.first) &&
                      (dash + 1 == item.size() ? (r.last = max, true)
                                               : parse_number(item.substr(dash + 1), max, r.last));
        if (!ok || r.first > r.last || r.first < min) {
            why = "'" + std::string(item) + "' is no number or range from " + std::to_string(min) +
                  " to " + std::to_string(max);
            return false;
        }
        out.push_back(r);
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

bool parse_time_of_day(std::string_view t, uint32_t& tenths) {
    if (t.size() == 8) return parse_time_of_day(std::string(t) + ".0", tenths);
    if (t.size() != 10 || t[2] != ':' || t[5] != ':' || t[8] != '.') return false;
    uint64_t h, m, s, d;
    if (!parse_number(t.substr(0, 2), 23, h) || !parse_number(t.substr(3, 2), 59, m) ||
        !parse_number(t.substr(6, 2), 59, s) || !parse_number(t.substr(9, 1), 9, d)) {
        return false;
    }
    tenths = static_cast<uint32_t>(((h * 60 + m) * 60 + s) * 10 + d);
    return true;
}

// ---- The anonymiser ----

namespace {

// Facilities whose values only negotiate or describe the call: their parameters stay. Any other
// facility keeps its code (and a class D length octet) and gets filler for its parameters,
// the NUI among them; addresses in facilities become pseudonyms.
constexpr unsigned kValueFacilities[] = {
    0x00,  // marker
    0x01, 0x02, 0x03, 0x04, 0x08, 0x09, 0x0A, 0x0B, 0x41, 0x42, 0x43,
    0x44, 0x47, 0x48, 0x49, 0xC1, 0xC2, 0xC4, 0xC5, 0xCA, 0xD2,
};

bool is_value_facility(const x25::Facility& f) {
    return f.extensions == 0 && std::find(std::begin(kValueFacilities), std::end(kValueFacilities),
                                          f.code) != std::end(kValueFacilities);
}

unsigned semi_at(const uint8_t* p, size_t s) {
    return s % 2 == 0 ? p[s / 2] >> 4 : p[s / 2] & 0x0F;
}

void set_semi(uint8_t* p, size_t s, unsigned v) {
    p[s / 2] = s % 2 == 0 ? static_cast<uint8_t>((p[s / 2] & 0x0F) | v << 4)
                          : static_cast<uint8_t>((p[s / 2] & 0xF0) | v);
}

bool all_decimal(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned value_of(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
}

char digit_of(unsigned v) {
    return "0123456789ABCDEF"[v];
}

}  // namespace

// A key longer than SHA-256's block is hashed first, as HMAC itself would do on every call.
Anonymiser::Anonymiser(const std::vector<uint8_t>& key, size_t keep_prefix)
    : key_(key), keep_prefix_(keep_prefix) {
    if (key_.size() > 64) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_Digest(key_.data(), key_.size(), digest, &size, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 failed");
        key_.assign(digest, digest + size);
    }
}

// HMAC-SHA256 of message as digits of radix, as many as out holds (the bias of an octet taken
// modulo 10 is no matter for a pseudonym).
void Anonymiser::round_digits(std::string& out, unsigned radix, const std::string& message) const {
    size_t at = 0;
    for (unsigned block = 0; at < out.size(); ++block) {
        const std::string m = message + "/" + std::to_string(block);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int mac_size = 0;
        if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                 reinterpret_cast<const unsigned char*>(m.data()), m.size(), mac,
                 &mac_size) == nullptr) {
            throw std::runtime_error("HMAC-SHA256 failed");
        }
        for (unsigned i = 0; i < mac_size && at < out.size(); ++i)
            out[at++] = digit_of(mac[i] % radix);
    }
}

// A keyed permutation of the strings of s's length over the digits of radix. One digit: the
// digits ranked by their HMAC. More: ten Feistel rounds, each adding (digit by digit, modulo
// radix to the half's length) the HMAC of the other half to one half.
std::string Anonymiser::permute(const std::string& s, unsigned radix,
                                const std::string& tweak) const {
    const std::string base =
        "lnkedit address/" + std::to_string(radix) + "/" + tweak + "/" + std::to_string(s.size());
    if (s.size() == 1) {
        std::string ranked(radix, '0');
        for (unsigned v = 0; v < radix; ++v)
            ranked[v] = digit_of(v);
        std::vector<std::string> macs(radix, std::string(8, '0'));
        for (unsigned v = 0; v < radix; ++v)
            round_digits(macs[v], 16, base + "/" + digit_of(v));
        std::stable_sort(ranked.begin(), ranked.end(),
                         [&](char a, char b) { return macs[value_of(a)] < macs[value_of(b)]; });
        return std::string(1, ranked[value_of(s[0])]);
    }
    std::string a = s.substr(0, s.size() / 2), b = s.substr(s.size() / 2);
    for (unsigned round = 0; round < 10; ++round) {
        std::string y(a.size(), '0');
        round_digits(y, radix, base + "/" + std::to_string(round) + "/" + b);
        unsigned carry = 0;
        for (size_t i = a.size(); i-- > 0;) {
            const unsigned sum = value_of(a[i]) + value_of(y[i]) + carry;
            a[i] = digit_of(sum % radix);
            carry = sum / radix;
        }
        std::swap(a, b);
    }
    return a + b;
}

std::string Anonymiser::pseudonym(const std::string& digits) {
    auto found = pseudonyms_.find(digits);
    if (found != pseudonyms_.end()) return found->second;
    const size_t kept = std::min(keep_prefix_, digits.size());
    const std::string head = digits.substr(0, kept), tail = digits.substr(kept);
    std::string out = tail;
    if (!tail.empty() && all_decimal(tail)) {
        out = permute(tail, 10, head);
    } else if (!tail.empty()) {
        // Cycle walking: the permutation of the hexadecimal strings, restricted to those that
        // are not all decimal, is itself a permutation, and the walk ends at the latest where
        // it began.
        do {
            out = permute(out, 16, head);
        } while (all_decimal(out));
    }
    out = head + out;
    pseudonyms_.emplace(digits, out);
    counts_.distinct_addresses = pseudonyms_.size();
    return out;
}

void Anonymiser::keep(size_t from, size_t to) {
    from += base_, to += base_;
    to = std::min(to, kept_.size());
    for (size_t i = from; i < to; ++i)
        kept_[i] = 1;
}

// Replaces count semi-octets from semi-octet first of the packet with a pseudonym, and keeps
// the octets they are in.
void Anonymiser::digits(uint8_t* p, size_t first, size_t count) {
    if (count == 0) return;
    std::string original;
    for (size_t i = 0; i < count; ++i)
        original += digit_of(semi_at(p, first + i));
    const std::string pseudo = pseudonym(original);
    for (size_t i = 0; i < count; ++i)
        set_semi(p, first + i, value_of(pseudo[i]));
    keep(first / 2, (first + count + 1) / 2);
    ++counts_.addresses;
}

// Semi-octets that only pad a run of digits to a whole octet: 0, as they should be.
void Anonymiser::pad(uint8_t* p, size_t from, size_t to) {
    for (size_t s = from; s < to; ++s)
        set_semi(p, s, 0);
    if (from < to) keep(from / 2, (to + 1) / 2);
}

// A facility or registration field of n octets at offset: codes and class D lengths kept, the
// values of kValueFacilities kept, addresses made pseudonyms, every other octet filler.
void Anonymiser::facilities(uint8_t* p, size_t n, size_t offset, size_t length) {
    const Octets packet{p, n};
    x25::Facilities field;
    field.field = x25::Span{offset, length};
    x25::Facility f;
    for (x25::FacilityWalk walk(packet, field); walk.next(f);) {
        keep(f.offset, f.offset + f.extensions + 1);
        if (f.length_octet.present) keep(f.params.offset - 1, f.params.offset);
        const size_t from = f.params.offset, to = f.params.offset + f.params.length;
        if (is_value_facility(f)) {
            keep(from, to);
        } else if (f.is_credential()) {
            ++counts_.nui;
            counted_ += to - from;
        } else if (f.extensions == 0 && (f.code == 0xC9 || f.code == 0xCB) && from < to) {
            // Address extensions: a length octet (with two bits of use), then digits.
            keep(from, from + 1);
            const size_t semis = std::min<size_t>(p[from] & 0x3F, 2 * (to - from - 1));
            digits(p, 2 * (from + 1), semis);
            pad(p, 2 * (from + 1) + semis, 2 * to);
        } else if (f.extensions == 0 && (f.code == 0xC3 || f.code == 0xD1) && to - from >= 2) {
            // Redirection and deflection: a reason, a length in semi-octets, digits.
            keep(from, from + 2);
            const size_t semis = std::min<size_t>(p[from + 1], 2 * (to - from - 2));
            digits(p, 2 * (from + 2), semis);
            pad(p, 2 * (from + 2) + semis, 2 * to);
        }
    }
}

void Anonymiser::packet(uint8_t* p, size_t n) {
    const Octets packet{p, n};
    const x25::X25 h = x25::decode_x25(packet);
    keep(0, 3);                         // GFI and LCN, the type
    if (!h.gfi.known_format()) return;  // no packet of X.25: no field behind its header
    if (h.kind == x25::Kind::kData || h.kind == x25::Kind::kFlow) {
        keep(0, h.data_offset);  // P(R) and M of modulo 128
        if (h.kind == x25::Kind::kData && h.data_offset < n) {
            ++counts_.data_packets;
            counts_.data_octets += n - h.data_offset;
            counted_ += n - h.data_offset;
        }
        return;
    }
    const x25::Detail d = x25::decode_detail(packet, h);
    if (d.cause.code.present) keep(3, 4);
    if (d.diagnostic.present) {
        const size_t at = h.packet == x25::Packet::kDiag ? 3 : 4;
        keep(at, at + 1);
    }
    if (d.addresses.present) {
        const size_t start =
            h.packet == x25::Packet::kClear || h.packet == x25::Packet::kRegistC ? 5 : 3;
        const size_t lengths = d.addresses.a_format ? 2 : 1;
        keep(start, start + lengths);
        size_t used = 2 * (start + lengths);
        for (const x25::Address* a : {&d.addresses.called, &d.addresses.calling}) {
            if (a->toa.present) keep(a->digits.first / 2 - 1, a->digits.first / 2);
            digits(p, a->digits.first, a->digits.count);
            used = std::max(used, a->digits.first + a->digits.count);
        }
        pad(p, used, 2 * std::min(d.addresses.end, n));
    }
    for (const x25::Facilities* f : {&d.facilities, &d.registration}) {
        if (!f->length.present) continue;
        keep(f->field.offset - 1, f->field.offset);
        facilities(p, n, f->field.offset, f->field.length);
    }
    if (d.pvc.present) keep(3, 15);  // versions, status, lengths, LCNs, windows, sizes
    if (d.protocol.field.present())
        keep(d.protocol.field.offset, d.protocol.field.offset + d.protocol.field.length);
    if (d.user_data.length > d.protocol.field.length) {
        const uint64_t filled = d.user_data.length - d.protocol.field.length;
        counted_ += filled;
        switch (h.packet) {
            case x25::Packet::kCall:
            case x25::Packet::kCallC:
                ++counts_.call_user_data;
                break;
            case x25::Packet::kClear:
            case x25::Packet::kClearC:
                ++counts_.clear_user_data;
                break;
            case x25::Packet::kIntr:
                ++counts_.interrupts;
                break;
            default:
                counted_ -= filled;  // a diagnostic's explanation: among the other octets
                break;
        }
    }
}

void Anonymiser::frame(uint8_t* octets, size_t size, unsigned mode_bits) {
    if (size == 0) return;
    const unsigned modulo = lapb::modulo_of_mode(mode_bits);
    const lapb::Lapb link = lapb::decode_lapb(Octets{octets, size}, modulo);
    kept_.assign(size, 0);
    counted_ = 0;
    base_ = 0;
    if (link.address.value == 0x01 || link.address.value == 0x03) {
        // The address and the control field; modulo 128 gives I- and S-frames two octets.
        const bool wide = modulo == 128 && link.kind != lapb::Kind::kU;
        keep(0, wide ? 3 : 2);
        if (link.frame == lapb::Frame::kFRMR)
            keep(link.info_offset, link.info_offset + link.info_length);
        if (link.carries_packet()) {
            base_ = link.info_offset;
            packet(octets + base_, size - base_);
        }
    } else {
        // No LAPB frame: only its address octet, which the link level reports, is a field we
        // know; what follows is another protocol's, and private.
        keep(0, 1);
        ++counts_.foreign_frames;
    }
    uint64_t filled = 0;
    for (size_t i = 0; i < size; ++i) {
        if (kept_[i] == 0) {
            octets[i] = kFiller;
            ++filled;
        }
    }
    counts_.other_octets += filled - std::min(filled, counted_);
}

void blank_packet(uint8_t* octets, size_t size, unsigned mode_bits) {
    const lapb::Lapb link =
        lapb::decode_lapb(Octets{octets, size}, lapb::modulo_of_mode(mode_bits));
    if (!link.carries_packet()) return;
    std::fill(octets + link.info_offset, octets + size, kFiller);
    octets[link.info_offset] = 0x00;  // GFI modulo bits 00: no packet format
}

// ---- The editor ----

namespace {

// The sides as known before the first record; with no side wanted, by --side or a filter,
// there is nothing to wait for.
std::optional<bool> known_sides(const Settings& s) {
    if (s.dte_received) return s.dte_received;
    if (!s.select.side && !s.select.filter) return false;
    return std::nullopt;
}

}  // namespace

Editor::Editor(const Settings& s, Put put) : s_(s), put_(std::move(put)), hold_(known_sides(s)) {
    if (s.anonymise) anon_.emplace(s.key, s.keep_prefix);
}

bool Editor::title(const trace::Title& t) {
    std::vector<uint8_t> out;
    if (s_.title) {
        trace::append_title(out, *s_.title);
    } else if (s_.anonymise) {
        trace::append_title(out, "anonymised");
    } else {
        trace::append_title(out, std::string_view(reinterpret_cast<const char*>(t.text), t.size));
    }
    return put_(out.data(), out.size());
}

bool Editor::record(const trace::Record& r) {
    Held h{++counts_.read, r.header, std::vector<uint8_t>(r.octets, r.octets + r.size)};
    if (hold_.dte_received()) return select(std::move(h));
    if (!hold_.add(std::move(h), analysis::record_decides(r))) return true;
    return hold_.release([&](Held& held) { return select(std::move(held)); });
}

// The filter reads the analysis of every record, in order, under the sides the trace decided.
bool Editor::filter_keeps(const Held& h) {
    if (!analysis_) {
        analysis::Options o;
        o.dte_received = *hold_.dte_received();
        // The packet level too, for the call numbers and packet events a filter may name; no
        // list that grows.
        o.keep_calls = false;
        o.timeline = false;
        o.max_events = 0;
        analysis_ = std::make_unique<analysis::Analysis>(o);
    }
    const analysis::Input in = filter::input_of(h.header, Octets{h.octets.data(), h.octets.size()});
    return s_.select.filter->matches(filter::Record(in, h.header.length, analysis_->add(in)));
}

bool Editor::select(Held h) {
    const Selection& sel = s_.select;
    if (sel.filter && !filter_keeps(h)) return true;
    if (!sel.records.empty() && !in(sel.records, h.number)) return true;
    if (sel.from || sel.to) {
        const uint32_t t = tenths_of(h.header.ticks);
        const uint32_t from = sel.from.value_or(0), to = sel.to.value_or(863999);
        const bool inside = from <= to ? t >= from && t <= to : t >= from || t <= to;
        if (!inside) return true;
    }
    if (sel.received && *sel.received != h.header.received()) return true;
    if (sel.side && *sel.side != side_of(h.header.received(), *hold_.dte_received())) return true;
    if (!sel.drop.empty()) {
        const lapb::Lapb f = lapb::decode_lapb(Octets{h.octets.data(), h.octets.size()},
                                               lapb::modulo_of_mode(h.header.mode_bits()));
        if (f.kind == lapb::Kind::kS && f.frame != lapb::Frame::kUnknown &&
            sel.drop.count(f.control.value & 0x0F) != 0) {
            return true;
        }
    }
    return lcn_stage(h);
}

// The channels: their I-frames stay; with --with-link every other frame stays too, the other
// channels' packets blanked, so that the link level is the original's record for record.
bool Editor::lcn_stage(Held& h) {
    const Selection& sel = s_.select;
    if (sel.lcns.empty()) return write(h);
    const Octets f{h.octets.data(), h.octets.size()};
    const lapb::Lapb link = lapb::decode_lapb(f, lapb::modulo_of_mode(h.header.mode_bits()));
    if (link.carries_packet()) {
        const x25::X25 p = x25::decode_x25(f.from(link.info_offset));
        if (in(sel.lcns, p.lcn.value)) return write(h);
        if (!sel.with_link) return true;
        blank_packet(h.octets.data(), h.octets.size(), h.header.mode_bits());
        ++counts_.blanked;
        return write(h);
    }
    return sel.with_link ? write(h) : true;
}

bool Editor::write(Held& h) {
    if (anon_) anon_->frame(h.octets.data(), h.octets.size(), h.header.mode_bits());
    out_.clear();
    trace::append_header(out_, h.header);
    out_.insert(out_.end(), h.octets.begin(), h.octets.end());
    ++counts_.written;
    return put_(out_.data(), out_.size());
}

bool Editor::finish(trace::Stop stop) {
    counts_.stop = stop;
    hold_.finish();
    return hold_.release([&](Held& held) { return select(std::move(held)); });
}

}  // namespace traceedit
