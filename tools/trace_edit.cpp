// Cutting, filtering and anonymising a trace: the selection stages in record order, then the
// anonymiser on the deep decoder's view of each packet.
#include "tools/trace_edit.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>

#include "analysis/link.h"
#include "analysis/sides.h"
#include "decode/lapb.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "trace/timestamp.h"

namespace traceedit {

namespace {

constexpr uint8_t kFiller = 'X';
constexpr size_t kHoldLimit = analysis::kSideHold;  // records held back for the side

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

// The digits of the n-th address of its length: HMAC-SHA256 of the key over the number, the
// length and an attempt counter, one decimal digit from each octet (the bias of octet mod 10 is
// no matter for a pseudonym).
std::string Anonymiser::pseudonym(const std::string& digits) {
    auto found = pseudonyms_.find(digits);
    if (found != pseudonyms_.end()) return found->second;
    const size_t n = pseudonyms_.size();
    std::string out;
    for (unsigned attempt = 0; out.empty() || out == digits; ++attempt) {
        out.clear();
        for (unsigned block = 0; out.size() < digits.size(); ++block) {
            const std::string message = "lnkedit address " + std::to_string(n) + "/" +
                                        std::to_string(digits.size()) + "/" +
                                        std::to_string(attempt) + "/" + std::to_string(block);
            unsigned char mac[EVP_MAX_MD_SIZE];
            unsigned int mac_size = 0;
            if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
                     &mac_size) == nullptr) {
                throw std::runtime_error("HMAC-SHA256 failed");
            }
            for (unsigned i = 0; i < mac_size && out.size() < digits.size(); ++i)
                out += static_cast<char>('0' + mac[i] % 10);
        }
    }
    pseudonyms_.emplace(digits, out);
    counts_.distinct_addresses = pseudonyms_.size();
    return out;
}

// Replaces count semi-octets from semi-octet first of the packet with a pseudonym.
void Anonymiser::digits(uint8_t* packet, size_t first, size_t count) {
    if (count == 0) return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string original;
    for (size_t i = 0; i < count; ++i) {
        const size_t s = first + i;
        original += kHex[s % 2 == 0 ? packet[s / 2] >> 4 : packet[s / 2] & 0x0F];
    }
    const std::string p = pseudonym(original);
    for (size_t i = 0; i < count; ++i) {
        const size_t s = first + i;
        const auto d = static_cast<uint8_t>(p[i] - '0');
        packet[s / 2] = s % 2 == 0 ? static_cast<uint8_t>((packet[s / 2] & 0x0F) | d << 4)
                                   : static_cast<uint8_t>((packet[s / 2] & 0xF0) | d);
    }
    ++counts_.addresses;
}

void Anonymiser::frame(uint8_t* octets, size_t size, unsigned mode_bits) {
    const lapb::Lapb link =
        lapb::decode_lapb(Octets{octets, size}, lapb::modulo_of_mode(mode_bits));
    if (!link.carries_packet()) return;
    uint8_t* p = octets + link.info_offset;
    const size_t n = link.info_length;
    const Octets packet{p, n};
    const x25::X25 h = x25::decode_x25(packet);
    auto fill = [&](size_t from, size_t to) {
        if (from < to && to <= n) std::fill(p + from, p + to, kFiller);
    };
    if (h.kind == x25::Kind::kData) {
        if (h.data_offset < n) {
            ++counts_.data_packets;
            counts_.data_octets += n - h.data_offset;
            fill(h.data_offset, n);
        }
        return;
    }
    const x25::Detail d = x25::decode_detail(packet, h);
    if (d.addresses.present) {
        for (const x25::Address* a : {&d.addresses.called, &d.addresses.calling})
            digits(p, a->digits.first, a->digits.count);
    }
    x25::Facility f;
    for (x25::FacilityWalk walk(packet, d.facilities); walk.next(f);) {
        const size_t from = f.params.offset, to = f.params.offset + f.params.length;
        switch (f.code) {
            case 0xC6:  // NUI: a credential
                fill(from, to);
                ++counts_.nui;
                break;
            case 0xC9:  // called and calling address extensions: a length octet, then digits
            case 0xCB:
                if (f.params.length >= 2) {
                    const size_t semis =
                        std::min<size_t>(p[from] & 0x3F, 2 * (f.params.length - 1));
                    digits(p, 2 * (from + 1), semis);
                }
                break;
            case 0xC3:  // redirection notification, deflection selection: reason, length, digits
            case 0xD1:
                if (f.params.length >= 3) {
                    const size_t semis = std::min<size_t>(p[from + 1], 2 * (f.params.length - 2));
                    digits(p, 2 * (from + 2), semis);
                }
                break;
            default:
                break;
        }
    }
    const size_t ud_from = d.user_data.offset, ud_to = d.user_data.offset + d.user_data.length;
    if (!d.user_data.present()) return;
    switch (h.packet) {
        case x25::Packet::kCall:
        case x25::Packet::kCallC: {
            const size_t kept = d.protocol.field.present() ? d.protocol.field.length : 1;
            if (ud_from + kept < ud_to) {
                fill(ud_from + kept, ud_to);
                ++counts_.call_user_data;
            }
            break;
        }
        case x25::Packet::kClear:
            fill(ud_from, ud_to);
            ++counts_.clear_user_data;
            break;
        case x25::Packet::kIntr:
            fill(ud_from, ud_to);
            ++counts_.interrupts;
            break;
        default:
            break;
    }
}

// ---- The editor ----

Editor::Editor(const Settings& s, Put put) : s_(s), put_(std::move(put)) {
    if (s.anonymise) anon_.emplace(s.key);
    // No side wanted, by --side or a filter: nothing to wait for.
    if (!s.select.dte && !s.select.filter) dte_received_ = false;
    if (s.dte_received) dte_received_ = s.dte_received;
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
    if (dte_received_) return select(std::move(h));
    const lapb::Lapb frame = lapb::decode_lapb(Octets{h.octets.data(), h.octets.size()},
                                               lapb::modulo_of_mode(h.header.mode_bits()));
    if (std::optional<bool> d = analysis::decides_sides(frame, h.header.received())) {
        dte_received_ = *d;
    }
    undecided_.push_back(std::move(h));
    if (!dte_received_ && undecided_.size() < kHoldLimit) return true;
    if (!dte_received_) {  // 10,000 records and none decided: Snd is the DTE
        dte_received_ = false;
        held_out_ = true;
    }
    for (; !undecided_.empty(); undecided_.pop_front()) {
        if (!select(std::move(undecided_.front()))) return false;
    }
    return true;
}

// The filter reads the analysis of every record, in order, under the sides the trace decided.
bool Editor::filter_keeps(const Held& h) {
    if (!analysis_) {
        analysis::Options o;
        o.dte_received = *dte_received_;
        o.packet_level = false;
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
    if (sel.dte && *sel.dte != (h.header.received() == *dte_received_)) return true;
    if (!sel.drop.empty()) {
        const lapb::Lapb f = lapb::decode_lapb(Octets{h.octets.data(), h.octets.size()},
                                               lapb::modulo_of_mode(h.header.mode_bits()));
        if (f.kind == lapb::Kind::kS && f.frame != lapb::Frame::kUnknown &&
            sel.drop.count(f.control.value & 0x0F) != 0) {
            return true;
        }
    }
    return lcn_stage(std::move(h));
}

bool Editor::lcn_stage(Held h) {
    const Selection& sel = s_.select;
    if (sel.lcns.empty()) return write(h);
    const Octets f{h.octets.data(), h.octets.size()};
    const lapb::Lapb link = lapb::decode_lapb(f, lapb::modulo_of_mode(h.header.mode_bits()));
    if (link.carries_packet()) {
        const x25::X25 p = x25::decode_x25(f.from(link.info_offset));
        if (!in(sel.lcns, p.lcn.value)) return true;
        kept_iframe_ = true;
        for (; !between_.empty(); between_.pop_front()) {
            if (!write(between_.front())) return false;
        }
        return write(h);
    }
    if (sel.with_link && kept_iframe_) between_.push_back(std::move(h));
    return true;
}

bool Editor::write(Held& h) {
    if (anon_) anon_->frame(h.octets.data(), h.octets.size(), h.header.mode_bits());
    std::vector<uint8_t> out;
    trace::append_header(out, h.header);
    out.insert(out.end(), h.octets.begin(), h.octets.end());
    ++counts_.written;
    return put_(out.data(), out.size());
}

bool Editor::finish(trace::Stop stop) {
    counts_.stop = stop;
    if (!dte_received_) dte_received_ = false;
    for (; !undecided_.empty(); undecided_.pop_front()) {
        if (!select(std::move(undecided_.front()))) return false;
    }
    between_.clear();  // after the last kept I-frame
    return true;
}

}  // namespace traceedit
