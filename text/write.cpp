// A trace back to its text. The named form of a frame is built from the decoders' fields and
// then encoded again: only a form that gives back every octet is written, so the text always
// turns into the trace it came from.
#include "text/write.h"

#include <cstdio>
#include <optional>
#include <string>

#include "decode/lapb.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "text/clock.h"
#include "trace/record.h"

namespace text {

namespace {

std::string hex2(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%02X", v & 0xFFu);
    return t;
}

std::string num(unsigned v) {
    return std::to_string(v);
}

// Why a frame stays in hex; the named form is given up at the first reason.
struct NotNamed {
    std::string why;
};

[[noreturn]] void no_name(std::string why) {
    throw NotNamed{std::move(why)};
}

std::string raw_item(Octets o) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (size_t i = 0; i < o.size; ++i) {
        s += kDigits[o.at(i) >> 4];
        s += kDigits[o.at(i) & 0x0F];
    }
    return s;
}

bool packet_size_code(unsigned code) {
    return code >= x25::facility::kMinPacketSizeLog2 && code <= x25::facility::kMaxPacketSizeLog2;
}

// A facility by the name mktrace knows it by, when the name gives back its very octets; else
// its octets as they are.
std::string facility_item(Octets packet, const x25::Facility& f) {
    namespace fac = x25::facility;
    const size_t end = f.params.offset + f.params.length;
    const std::string raw = raw_item(packet.from(f.offset).first(end - f.offset));
    if (f.extensions != 0 || f.cut_short) return raw;
    const Octets q = f.params.in(packet);
    const unsigned a = q.at(0), b = q.at(1);
    switch (f.code) {
        case fac::kPacketSize:
            if (!packet_size_code(a) || !packet_size_code(b)) break;
            return "packet-size:" + num(1u << a) + "/" + num(1u << b);
        case fac::kWindowSize:
            if (a > 127 || b > 127) break;
            return "window:" + num(a) + "/" + num(b);
        case fac::kThroughput: {
            const Field<unsigned> called = x25::throughput_of_class(a >> 4);
            const Field<unsigned> calling = x25::throughput_of_class(a & 0x0F);
            if (!called.present || !calling.present) break;
            return "throughput:" + num(called.value) + "/" + num(calling.value);
        }
        case fac::kReverseCharging:
            if (a == fac::kReverseChargingBit) return "reverse-charging";
            if (a == fac::kFastSelect) return "fast-select";
            if (a == fac::kFastSelectRestricted) return "fast-select-restricted";
            break;
        case fac::kCug:
            if ((a >> 4) > 9 || (a & 0x0F) > 9) break;
            return "cug:" + num((a >> 4) * 10 + (a & 0x0F));
        default:
            break;
    }
    return raw;
}

// The facilities as the deep decoder delimits them; what runs past the field is one item as it
// is.
std::string facility_list(Octets packet, size_t offset, size_t length) {
    x25::Facilities field;
    field.length.set(true, static_cast<unsigned>(length));
    field.field = x25::Span{offset, length};
    x25::FacilityWalk walk(packet, field);
    std::string s;
    for (x25::Facility f; walk.next(f);) {
        if (!s.empty()) s += ',';
        s += facility_item(packet, f);
    }
    return s;
}

struct Packet {
    const uint8_t* p;
    size_t n;
    size_t at;  // the next octet to account for

    unsigned octet(const char* what) {
        if (at >= n) no_name(std::string("cut short in its ") + what);
        return p[at++];
    }
};

// The address block, the facility field and, where the packet has one, the user data.
std::string address_fields(Packet& k, bool a_bit, bool user_data) {
    std::vector<unsigned> lengths;
    if (a_bit) {
        lengths = {k.octet("address lengths"), k.octet("address lengths")};
        if (lengths[0] < 2 || lengths[1] < 2) no_name("an address shorter than its TOA and NPI");
    } else {
        const unsigned both = k.octet("address lengths");
        lengths = {both & 0x0F, both >> 4};
    }
    const size_t semi = lengths[0] + lengths[1];
    const size_t octets = (semi + 1) / 2;
    if (k.at + octets > k.n) no_name("cut short in its addresses");
    std::vector<unsigned> nibbles;
    for (size_t i = 0; i < semi; ++i) {
        const uint8_t o = k.p[k.at + i / 2];
        nibbles.push_back(i % 2 == 0 ? o >> 4 : o & 0x0Fu);
    }
    k.at += octets;
    std::string s;
    size_t i = 0;
    const char* names[2] = {"called", "calling"};
    std::string extra;
    for (int a = 0; a < 2; ++a) {
        std::string digits;
        for (unsigned j = 0; j < lengths[a]; ++j, ++i) {
            if (a_bit && j < 2) {
                if (nibbles[i] != 0) {
                    extra += std::string(" ") + names[a] + (j == 0 ? "-toa=" : "-npi=") +
                             num(nibbles[i]);
                }
                continue;
            }
            if (nibbles[i] > 9) no_name("an address digit above 9");
            digits += static_cast<char>('0' + nibbles[i]);
        }
        s += std::string(" ") + names[a] + "=" + digits;
    }
    s += extra;
    if (k.at == k.n && !user_data) return s;
    const unsigned fac_length = k.octet("facility length");
    if (fac_length > 63) no_name("junk bits in the facility length");
    if (k.at + fac_length > k.n) no_name("facilities past the end of the packet");
    if (fac_length > 0) s += " fac=" + facility_list(Octets{k.p, k.n}, k.at, fac_length);
    k.at += fac_length;
    if (user_data && k.at < k.n) {
        s += " cud=" + raw_item(Octets{k.p, k.n}.from(k.at)).substr(2);
        k.at = k.n;
    }
    return s;
}

std::string cause_fields(Packet& k, const char* cause) {
    std::string s;
    if (k.at < k.n) s += std::string(" ") + cause + "=" + hex2(k.p[k.at++]);
    if (k.at < k.n) s += " diag=" + num(k.p[k.at++]);
    return s;
}

std::string packet_text(const uint8_t* p, size_t n, unsigned link_modulo, Side sender) {
    const Octets o{p, n};
    const x25::X25 h = x25::decode_x25(o);
    if (!h.gfi.known_format()) no_name("no modulo in the GFI");
    Packet k{p, n, 3};
    std::string s;
    const bool call_family = h.packet == x25::Packet::kCall || h.packet == x25::Packet::kCallC ||
                             h.packet == x25::Packet::kClear || h.packet == x25::Packet::kClearC;
    std::string flags;
    if (h.gfi.q) flags += call_family ? " a" : " q";
    if (h.gfi.d) flags += " d";
    const std::string modulo = h.gfi.modulo == link_modulo ? ""
                               : h.gfi.modulo == 8         ? " m8"
                                                           : " m128";
    const std::string lcn = " lcn=" + num(h.lcn.value);
    auto head = [&](const char* name) { return name + modulo + lcn; };
    switch (h.packet) {
        case x25::Packet::kData: {
            k.at = h.data_offset;
            if (k.at > n) no_name("cut short in its header");
            s = head("data") + " ps=" + num(h.ps.value) + " pr=" + num(h.pr.value) +
                (h.m.value ? " m" : "") + flags;
            if (k.at < n) s += " " + data_octets(p + k.at, n - k.at);
            return s;
        }
        case x25::Packet::kRR:
        case x25::Packet::kRNR:
        case x25::Packet::kREJ:
            if (h.data_offset != n)
                no_name(n < h.data_offset ? "cut short in its header"
                                          : "odd octets after its header");
            return head(h.packet == x25::Packet::kRR    ? "rr"
                        : h.packet == x25::Packet::kRNR ? "rnr"
                                                        : "rej") +
                   " pr=" + num(h.pr.value) + flags;
        case x25::Packet::kCall:
            s = head("call") + address_fields(k, h.gfi.q, true) + flags;
            break;
        case x25::Packet::kCallC:
            s = head(sender == Side::kDte ? "call-accepted" : "call-connected");
            if (n > 3) s += address_fields(k, h.gfi.q, true);
            s += flags;
            break;
        case x25::Packet::kClear:
            s = head("clear") + cause_fields(k, "cause");
            if (k.at < n) s += address_fields(k, h.gfi.q, true);
            s += flags;
            break;
        case x25::Packet::kClearC:
            s = head("clear-confirm");
            if (n > 3) s += address_fields(k, h.gfi.q, false);
            s += flags;
            break;
        case x25::Packet::kIntr:
            s = head("interrupt") + flags;
            if (n > 3) s += " " + data_octets(p + 3, n - 3);
            return s;
        case x25::Packet::kIntrC:
            s = head("interrupt-confirm") + flags;
            break;
        case x25::Packet::kReset:
            s = head("reset") + cause_fields(k, "cause") + flags;
            break;
        case x25::Packet::kResetC:
            s = head("reset-confirm") + flags;
            break;
        case x25::Packet::kRstart:
        case x25::Packet::kRstartC:
        case x25::Packet::kDiag: {
            const char* name = h.packet == x25::Packet::kRstart    ? "restart"
                               : h.packet == x25::Packet::kRstartC ? "restart-confirm"
                                                                   : "diagnostic";
            s = name + modulo + (h.lcn.value != 0 ? lcn : "");
            if (h.packet == x25::Packet::kRstart) s += cause_fields(k, "cause");
            if (h.packet == x25::Packet::kDiag && n > 3) s += " code=" + num(p[k.at++]);
            s += flags;
            if (h.packet == x25::Packet::kDiag && k.at < n) {
                s += " " + hex_octets(p + k.at, n - k.at);
                k.at = n;
            }
            break;
        }
        default:
            no_name("a packet type with no name (" + hex2(h.type.value) + ")");
    }
    if (k.at != n)
        no_name("odd octets after its fields (" + num(static_cast<unsigned>(n - k.at)) + ")");
    return s;
}

std::string link_text(const uint8_t* f, size_t n, unsigned direction, unsigned mode_bits,
                      bool dte_received, std::string& packet_why) {
    const unsigned modulo = lapb::modulo_of_mode(mode_bits);
    const Octets o{f, n};
    const lapb::Lapb d = lapb::decode_lapb(o, modulo);
    if (n < 2) no_name("no control field");
    const Side sender = side_of(trace::is_received(direction), dte_received);
    auto rule_address = [&](bool command) { return lapb::address_of(command, sender); };
    const unsigned address = d.address.value;
    const std::string addr = " addr=" + hex2(address);
    const bool pf = d.pf.value;
    switch (d.kind) {
        case lapb::Kind::kU: {
            if (d.frame == lapb::Frame::kUnknown) no_name("a control field that names no frame");
            const bool command = lapb::role_of_frame(d.frame) == lapb::Role::kCommand;
            std::string s = lapb::frame_name(d.frame);
            if (pf) s += command ? " p" : " f";
            if (address != rule_address(command)) s += addr;
            if (d.frame == lapb::Frame::kFRMR && n > 2) {
                const lapb::Frmr& r = d.frmr;
                if (!r.complete) no_name("its information field cut short");
                s += " ctl=" + hex2(r.rejected_control.value);
                if (modulo == 128) {
                    char t[12];
                    std::snprintf(t, sizeof t, "0x%04X", r.rejected_control.value);
                    s = s.substr(0, s.size() - 4) + t;
                }
                s += " vs=" + num(r.vs.value) + " vr=" + num(r.vr.value);
                for (auto [bit, name] : {std::pair{r.cr.value, " cr"},
                                         {r.w.value, " w"},
                                         {r.x.value, " x"},
                                         {r.y.value, " y"},
                                         {r.z.value, " z"}}) {
                    if (bit) s += name;
                }
                const size_t field = modulo == 8 ? 3 : 5;
                if (n > 2 + field) no_name("odd octets after its information field");
            } else if (n > 2) {
                no_name("odd octets after the control field");
            }
            return s;
        }
        case lapb::Kind::kS: {
            if (d.frame == lapb::Frame::kUnknown) no_name("a control field that names no frame");
            if (!d.nr.present) no_name("cut short in its control field");
            if (n > lapb::header_length(modulo)) no_name("odd octets after the control field");
            std::string s = std::string(lapb::frame_name(d.frame)) + " nr=" + num(d.nr.value);
            if (address == rule_address(true)) {
                if (pf) s += " p";
            } else if (address == rule_address(false)) {
                s += pf ? " f" : " resp";
            } else {
                s += (pf ? " p" : "") + addr;
            }
            return s;
        }
        case lapb::Kind::kI: {
            if (!d.nr.present) no_name("cut short in its control field");
            std::string s = "i ns=" + num(d.ns.value) + " nr=" + num(d.nr.value) + (pf ? " p" : "");
            if (address != rule_address(true)) s += addr;
            if (d.info_length == 0) return s;
            s += " | ";
            const uint8_t* p = f + d.info_offset;
            try {
                if (!d.carries_packet()) no_name("too short for a packet header");
                s += packet_text(p, d.info_length, modulo, sender);
            } catch (const NotNamed& why) {
                packet_why = "the packet: " + why.why;
                s += hex_octets(p, d.info_length);
            }
            return s;
        }
    }
    no_name("no frame");
}

std::string header_fields(const Record& r, const std::string& time) {
    std::string s;
    if ((r.flags & 0xF0) != 0) {
        s = "flags=" + hex2(r.flags).substr(2);
    } else {
        const trace::RecordHeader h{r.flags};
        const unsigned dir = h.direction(), mode = h.mode_bits();
        s = dir == trace::kDirectionSent       ? "snd"
            : dir == trace::kDirectionReceived ? "rcv"
                                               : "dir=" + num(dir);
        if (mode == 1) s += " m128";
        if (mode > 1) s += " mode=" + num(mode);
    }
    if (r.oct1 != 0) s += " oct1=" + hex2(r.oct1).substr(2);
    s += " " + time;
    if (r.size != r.length || r.size == 0) s += " len=" + num(r.length);
    return s;
}

// The line with its comment, the comments lined up where the line leaves room.
std::string with_comment(std::string line, const std::string& comment) {
    constexpr size_t kCommentColumn = 40;
    if (line.size() < kCommentColumn)
        line.resize(kCommentColumn, ' ');
    else
        line += ' ';
    return line + "# " + comment + "\n";
}

}  // namespace

std::string frame_comment(const uint8_t* octets, size_t size, unsigned mode_bits) {
    const Octets f{octets, size};
    const lapb::Lapb d = lapb::decode_lapb(f, lapb::modulo_of_mode(mode_bits));
    std::string s = lapb::frame_name(d.frame);
    if (d.carries_packet()) {
        s += " ";
        s += x25::packet_name(x25::decode_x25(f.from(d.info_offset)).packet);
    }
    return s;
}

std::string Writer::title(const uint8_t* text, size_t present, size_t length,
                          bool have_length) const {
    if (!have_length) return "notitle                                 # an empty file\n";
    if (present < length) {
        std::vector<uint8_t> octets{static_cast<uint8_t>(length)};
        octets.insert(octets.end(), text, text + present);
        return "notitle\n" +
               with_comment("raw " + hex_octets(octets.data(), octets.size()),
                            "a title of " + num(static_cast<unsigned>(length)) +
                                " octets, cut short after " + num(static_cast<unsigned>(present)));
    }
    return "title " + string_literal(text, present) + "\n";
}

std::string Writer::dte_line(bool dte_received) {
    check_.set_dte_received(dte_received);
    return dte_received ? "dte rcv                                 # the DTE is the Rcv side\n"
                        : "";
}

std::string Writer::frame(const uint8_t* octets, size_t size, unsigned direction,
                          unsigned mode_bits, std::string* why) {
    const Bytes want(octets, octets + size);
    try {
        std::string packet_why;
        const std::string s =
            link_text(octets, size, direction, mode_bits, check_.dte_received(), packet_why);
        Bytes got;
        try {
            got = check_.frame(s, direction, mode_bits);
        } catch (const Error& e) {
            no_name("its named form fails: " + e.reason);
        }
        if (got != want) no_name("its named form gives other octets");
        if (why != nullptr) *why = packet_why;
        return s;
    } catch (const NotNamed& n) {
        if (why != nullptr) *why = n.why;
    }
    return hex_octets(octets, size);
}

std::string Writer::record(const Record& r) {
    const std::string time = time_field(r.ticks, relative_ ? previous_ : std::nullopt);
    previous_ = r.ticks;
    const std::string fields = header_fields(r, time);
    const trace::RecordHeader h{r.flags};
    const unsigned direction = h.direction(), mode_bits = h.mode_bits();
    if (r.size == 0) {
        return with_comment(fields + " :", r.length == 0 ? "length 0: the listing stops here"
                                                         : "no frame octets: the file ends here");
    }
    std::string comment = frame_comment(r.octets, r.size, mode_bits);
    if (r.size != r.length) {
        return with_comment(fields + " : " + hex_octets(r.octets, r.size),
                            comment + "; cut short, " + num(static_cast<unsigned>(r.size)) +
                                " of " + num(r.length) + " octets");
    }
    std::string why;
    const std::string frame_text = frame(r.octets, r.size, direction, mode_bits, &why);
    if (!why.empty()) comment += "; in hex: " + why;
    return with_comment(fields + " : " + frame_text, comment);
}

std::string Writer::cut_header(const uint8_t* octets, size_t size) const {
    return with_comment(
        "raw " + hex_octets(octets, size),
        "a record header cut short after " + num(static_cast<unsigned>(size)) + " octets");
}

}  // namespace text
