// X.25 packet contents: one reader per field in wire order, each bounded by the packet.
#include "decode/x25_detail.h"

#include <algorithm>

#include "trace/names.h"

namespace x25 {

namespace {

constexpr size_t kBody = 3;  // the first octet after the header

struct SideNames {
    Packet packet;
    const char* dte;
    const char* dce;
};

// Holds just the packets whose name depends on the sender; side_name falls back to packet_name for
// a packet with no row, so CLEAR C reads the same from both sides.
constexpr SideNames kSideNames[] = {
    {Packet::kCall, "CALL REQUEST", "INCOMING CALL"},
    {Packet::kCallC, "CALL ACCEPTED", "CALL CONNECTED"},
    {Packet::kClear, "CLEAR REQUEST", "CLEAR INDICATION"},
    {Packet::kReset, "RESET REQUEST", "RESET INDICATION"},
    {Packet::kRstart, "RESTART REQUEST", "RESTART INDICATION"},
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

size_t semis_in(Octets p) {
    return p.size * 2;
}

// One address of `length` semi-octets from semi-octet `first`; with the A bit its first two
// semi-octets are the type of address and the numbering plan.
Address read_address(Octets p, size_t first, unsigned length, bool a_format) {
    Address a;
    a.length.set(true, length);
    // Semi-octets left in the packet from `first`. The comparison comes before the subtraction
    // because both are unsigned and a start past the end would wrap to a huge count.
    const size_t there = first < semis_in(p) ? semis_in(p) - first : 0;
    size_t lead = 0;
    if (a_format) {
        const Semis tn{p, first, 2};
        a.toa.set(length >= 1 && there >= 1, tn.at(0));
        a.npi.set(length >= 2 && there >= 2, tn.at(1));
        // An announced length of 1 leaves room for the type of address alone, so the lead is
        // capped at the length; otherwise length - lead would wrap below zero.
        lead = std::min<size_t>(length, 2);
    }
    const size_t digits = length - lead;
    // With the A bit, length 10 and 6 semi-octets there, the lead is 2, 8 digits are announced and
    // min(8, 4) = 4 are kept, and the address is marked cut short because 10 > 6.
    const size_t digits_there = there > lead ? std::min(digits, there - lead) : 0;
    a.digits = Semis{p, first + lead, digits_there};
    a.cut_short = length > there;
    return a;
}

// Both addresses are packed without a gap, so the calling address may start in the middle of an
// octet. A basic length octet of 0x45 means calling 4, called 5: the called digits are semi-octets
// 0 to 4 after it, the calling digits 5 to 8, and the block takes (5 + 4 + 1) / 2 = 5 octets of
// digits, the last nibble being padding.
Addresses read_addresses(Octets p, size_t at, bool a_format) {
    Addresses b;
    b.a_format = a_format;
    if (!p.has(at)) return b;
    b.present = true;
    unsigned called, calling;
    size_t digits_at;
    if (a_format) {
        called = p.at(at);
        calling = p.at(at + 1);
        digits_at = at + 2;
        // The packet ends after the first length octet. The called length is still reported,
        // without digits, and `calling` stays at its defaults. The block is marked cut short here
        // directly, since a called length of 0 would not mark it.
        if (!p.has(at + 1)) {
            b.called = read_address(p, digits_at * 2, called, true);
            b.cut_short = true;
            b.end = digits_at;
            return b;
        }
    } else {
        called = p.at(at) & 0x0F;
        calling = p.at(at) >> 4;
        digits_at = at + 1;
    }
    b.called = read_address(p, digits_at * 2, called, a_format);
    b.calling = read_address(p, digits_at * 2 + called, calling, a_format);
    b.end = digits_at + (called + calling + 1) / 2;
    b.cut_short = b.called.cut_short || b.calling.cut_short;
    return b;
}

// A length octet of 0 gives a present, empty field that is not cut short; a missing length octet
// leaves `length` absent, which is how callers tell the two apart. A length of 10 with 6 octets
// left gives field.length 6 and cut_short.
Facilities read_facilities(Octets p, size_t at) {
    Facilities f;
    if (!p.has(at)) return f;
    const unsigned length = p.at(at);
    f.length.set(true, length);
    f.field.offset = at + 1;
    f.field.length = std::min<size_t>(length, p.from(at + 1).size);
    f.cut_short = f.field.length < length;
    return f;
}

// Up to n octets from `at`, as far as the packet goes; an empty span past the end sits at it.
Span span(Octets p, size_t at, size_t n) {
    // Limits n by what is left rather than testing at + n, so a large n cannot overflow the sum;
    // rest() relies on this when it passes the whole packet size as n.
    return at < p.size ? Span{at, std::min(n, p.size - at)} : Span{p.size, 0};
}

// The octets from `at` to the end of the packet.
Span rest(Octets p, size_t at) {
    return span(p, at, p.size);
}

// The call set-up layout from `at`: address block, facilities and user data.
void read_call_fields(Detail& d, Octets p, size_t at, bool a_format) {
    d.addresses = read_addresses(p, at, a_format);
    // Each part begins where the one before it ends, so a missing or cut-short part leaves no
    // known start for the next. Stopping here keeps address digits from being read as a facility
    // length, and leaves the later parts empty.
    if (!d.addresses.present || d.addresses.cut_short) return;
    d.facilities = read_facilities(p, d.addresses.end);
    if (!d.facilities.length.present || d.facilities.cut_short) return;
    d.user_data = rest(p, d.facilities.field.offset + d.facilities.field.length);
}

// The diagnostic is the octet after the cause and may be absent on its own; decode_detail does not
// count that as cut short.
void read_cause(Detail& d, Octets p, CauseTable table, size_t at) {
    d.cause = decode_cause(table, p, at);
    d.diagnostic.set(p.has(at + 1), p.at(at + 1));
}

Field<unsigned> octet(Octets p, size_t at) {
    Field<unsigned> f;
    f.set(p.has(at), p.at(at));
    return f;
}

// High octet first: 0x01 0x02 gives 258. Presence is tested on the second octet, so a value with
// just its first half in the packet is absent as a whole.
Field<unsigned> octets16(Octets p, size_t at) {
    Field<unsigned> f;
    f.set(p.has(at + 1), p.at(at) << 8 | p.at(at + 1));
    return f;
}

// The twelve fixed octets, 3 to 14, are read at constant offsets and each may be absent by itself;
// the two names follow them back to back from octet 15.
PvcSetup read_pvc_setup(Octets p) {
    PvcSetup s;
    s.present = true;
    s.version = octet(p, 3);
    s.status = octet(p, 4);
    s.initiator_name_length = octet(p, 5);
    s.initiator_lcn = octets16(p, 6);
    s.responder_name_length = octet(p, 8);
    s.responder_lcn = octets16(p, 9);
    s.in_window = octet(p, 11);
    s.out_window = octet(p, 12);
    s.in_packet_size_log2 = octet(p, 13);
    s.out_packet_size_log2 = octet(p, 14);
    if (s.status.present) s.status_name = pvc_status_name(s.status.value);
    constexpr size_t kNames = 15;
    const size_t initiator = s.initiator_name_length.value;
    const size_t responder = s.responder_name_length.value;
    s.initiator_name = span(p, kNames, initiator);
    // Starts after the announced initiator length, not the length found. If the initiator name is
    // cut short, this start lies past the packet and span() gives an empty responder name instead
    // of misplaced octets. In a packet of 20 octets with lengths 4 and 3, the initiator is octets
    // 15 to 18 and the responder has one octet of its 3.
    s.responder_name = span(p, kNames + initiator, responder);
    // Octet 14 is the last fixed one. It is tested separately because a packet ending before it
    // may lack the name lengths that the other two comparisons depend on.
    s.cut_short = !p.has(kNames - 1) || s.initiator_name.length < initiator ||
                  s.responder_name.length < responder;
    return s;
}

std::string hex(Octets o) {
    std::string s;
    for (size_t i = 0; i < o.size; ++i) {
        s += kHexDigits[o.at(i) >> 4];
        s += kHexDigits[o.at(i) & 0x0F];
    }
    return s;
}

// A facility's parameters, read within the facility only.
struct Params {
    Octets o;
    bool has(size_t i) const { return o.has(i); }
    unsigned at(size_t i) const { return o.at(i); }
    // Does not check that both octets exist; delays_text tests the second one first, and code 0x49
    // is class B, which reaches value_text with its two octets.
    unsigned u16(size_t i) const { return o.at(i) << 8 | o.at(i + 1); }
    // Writes the nibbles as they stand, without converting to a number, so leading zeros survive:
    // octet 0x07 gives "07". Here n counts octets, whereas digits() counts semi-octets.
    std::string bcd(size_t i, size_t n) const { return hex(o.from(i).first(n)); }
    // `n` semi-octets from octet i, as far as the parameters go.
    std::string digits(size_t i, size_t n) const {
        const size_t there = o.from(i).size * 2;
        return Semis{o, i * 2, std::min(n, there)}.text();
    }
};

// The octet is an exponent: 7 gives 128 octets, 12 gives 4096. The shift is computed before set()
// learns whether n is in range, so the mask keeps it below the width of the type for an octet such
// as 0xFF.
Field<unsigned> packet_size(Params p, size_t i) {
    Field<unsigned> f;
    const unsigned n = p.at(i);
    f.set(p.has(i) && n >= facility::kMinPacketSizeLog2 && n <= facility::kMaxPacketSizeLog2,
          1u << (n & 0x0F));
    return f;
}

// The top bit is ignored and a window of 0 counts as no value: 0x82 gives 2, 0x80 gives an absent
// field.
Field<unsigned> window_size(Params p, size_t i) {
    Field<unsigned> f;
    const unsigned w = p.at(i) & 0x7F;
    f.set(p.has(i) && w != 0, w);
    return f;
}

std::string number(unsigned v) {
    return std::to_string(v);
}

// An absent direction is explained from the raw octets. With `nibbles` both directions share octet
// 0, high half from the called side. Throughput octet 0xA2 gives "from called 9600 bit/s, from
// calling class 2", class 10 being in the table and class 2 reserved.
std::string two_way_text(const TwoWay& t, Params p, const char* unit, bool nibbles) {
    auto one = [&](const Field<unsigned>& f, size_t i, bool high) {
        if (f.present) return number(f.value) + unit;
        if (nibbles) return "class " + number(high ? p.at(0) >> 4 : p.at(0) & 0x0F);
        return p.has(i) ? "reserved value " + number(p.at(i)) : std::string("missing");
    };
    return "from called " + one(t.from_called, 0, true) + ", from calling " +
           one(t.from_calling, 1, false);
}

// Three values share the octet: bit 0 is reverse charging, bits 4 and 5 the ICRD value, and the
// top two bits fast select, where 0 and 1 both mean none. So 0x81 reads "reverse charging, fast
// select", and 0x10 reads "no reverse charging, no fast select, ICRD 1".
std::string reverse_charging_text(unsigned o) {
    std::string s = (o & 0x01) != 0 ? "reverse charging" : "no reverse charging";
    const unsigned fast = o >> 6;
    if (fast == 2) s += ", fast select";
    if (fast == 3) s += ", fast select with restriction on response";
    if (fast < 2) s += ", no fast select";
    const unsigned icrd = (o >> 4) & 0x03;
    if (icrd != 0) s += ", ICRD " + number(icrd);
    return s;
}

std::string reason_text(unsigned reason) {
    const char* name = address_modified_reason(reason);
    if (name != nullptr) return name;
    return std::string("reason 0x") + kHexDigits[reason >> 4 & 0x0F] + kHexDigits[reason & 0x0F];
}

// Reason, address length in semi-octets, digits: the redirection and deflection facilities.
std::string redirection_text(Params p) {
    std::string s = reason_text(p.at(0));
    // The second octet counts semi-octets, and digits() limits it to the parameters, so an
    // overlong count shows the digits that are there.
    if (p.has(1)) s += ", address " + p.digits(2, p.at(1));
    return s;
}

// The top two bits of the first octet pick the use, which covers exactly the four table entries;
// the low six bits count semi-octets. 0x06 0x12 0x34 0x56 gives "OSI NSAP 123456".
std::string address_extension_text(Params p) {
    static constexpr const char* kUse[] = {"OSI NSAP", "partial OSI NSAP", "non-OSI", "reserved"};
    return std::string(kUse[p.at(0) >> 6]) + " " + p.digits(1, p.at(0) & 0x3F);
}

std::string groups_text(Params p, size_t size, const char* first, const char* second) {
    std::string s;
    // Tests the last octet of the group, so an incomplete group at the end is left out rather than
    // read past the parameters.
    for (size_t i = 0; p.has(i + size - 1); i += size) {
        if (!s.empty()) s += ", ";
        s += first + p.bcd(i, size / 2);
        if (second != nullptr) s += std::string(" ") + second + p.bcd(i + size / 2, size / 2);
    }
    return s;
}

// Each group of four octets is days, hours, minutes and seconds in BCD: 00 01 23 45 gives "00 days
// 01:23:45". A trailing incomplete group is dropped.
std::string call_duration_text(Params p) {
    std::string s;
    for (size_t i = 0; p.has(i + 3); i += 4) {
        if (!s.empty()) s += ", ";
        s += p.bcd(i, 1) + " days " + p.bcd(i + 1, 1) + ":" + p.bcd(i + 2, 1) + ":" +
             p.bcd(i + 3, 1);
    }
    return s;
}

// One to three 16-bit values, told apart by position alone; the loop stops at the first incomplete
// pair, so later delays are simply not mentioned. 0x00 0xC8 alone gives "cumulative 200 ms".
std::string delays_text(Params p) {
    static constexpr const char* kWhat[] = {"cumulative", "requested", "maximum acceptable"};
    std::string s;
    for (size_t i = 0; i < 3 && p.has(2 * i + 1); ++i) {
        if (!s.empty()) s += ", ";
        s += std::string(kWhat[i]) + " " + number(p.u16(2 * i)) + " ms";
    }
    return s;
}

std::string priority_text(Params p) {
    static constexpr const char* kWhat[] = {
        "data",         "establishing",         "keeping",
        "minimum data", "minimum establishing", "minimum keeping",
    };
    std::string s;
    for (size_t i = 0; i < 6 && p.has(i); ++i) {
        if (!s.empty()) s += ", ";
        s += std::string(kWhat[i]) + " " + (p.at(i) == 255 ? "unspecified" : number(p.at(i)));
    }
    return s;
}

// facility_value calls this for named facilities, and the one that can arrive cut short is a NUI
// whose octets are hidden. The class A, B and C arms may therefore index their one, two or three
// parameter octets without checking; class D arms have a length chosen by the sender.
std::string value_text(Params p, const Facility& f, Octets packet, bool show_credentials) {
    switch (f.code) {
        case facility::kMarker:
            // FacilityWalk::next switches the section before it fills in f.section, so a marker
            // shows the section it opens, not the one it ends.
            return section_name(f.section);
        case facility::kReverseCharging:
            return reverse_charging_text(p.at(0));
        case facility::kThroughput:
        case facility::kMinimumThroughput:
            return two_way_text(two_way_value(packet, f), p, " bit/s", true);
        case facility::kCug:
        case 0x09:
            return "CUG " + p.bcd(0, 1);
        case 0x04:
            return (p.at(0) & 0x01) != 0 ? "requested" : "not requested";
        case 0x08:
            return reason_text(p.at(0));
        case 0x0B:
            return (p.at(0) & 0x01) != 0 ? "use" : "no use";
        case 0x41:
        case 0x47:
        case 0x48:
            return "CUG " + p.bcd(0, 2);
        case facility::kPacketSize:
            return two_way_text(two_way_value(packet, f), p, " octets", false);
        case facility::kWindowSize:
            return two_way_text(two_way_value(packet, f), p, "", false);
        case 0x44:
            return "DNIC " + p.bcd(0, 2);
        case 0x49:
            return number(p.u16(0)) + " ms";
        case 0xC1:
            return call_duration_text(p);
        case 0xC2:
            return groups_text(p, 8, "to DTE ", "from DTE");
        case 0xC3:
        case 0xD1:
            return redirection_text(p);
        case 0xC4:
            return groups_text(p, 2, "DNIC ", nullptr);
        case facility::kNui:
            if (!show_credentials) return number(static_cast<unsigned>(p.o.size)) + " octets";
            return hex(p.o);
        case 0xC9:
        case 0xCB:
            return address_extension_text(p);
        case 0xCA:
            return delays_text(p);
        case 0xD2:
            return priority_text(p);
        default:
            return hex(p.o);
    }
}

// Codes past a network's marker are that network's own: no table of ours names them.
bool named_section(Section s) {
    return s == Section::kX25 || s == Section::kDte;
}

// An unlisted parameter still ends the section before it: kOther is not a named section, so the
// codes that follow go without names.
Section section_of_marker(unsigned parameter) {
    switch (parameter) {
        case 0x00:
            return Section::kCallingNetwork;
        case 0xFF:
            return Section::kCalledNetwork;
        case 0x0F:
            return Section::kDte;
        default:
            return Section::kOther;
    }
}

}  // namespace

const char* side_name(const X25& header, Side side) {
    for (const SideNames& row : kSideNames) {
        if (row.packet == header.packet) return side == Side::kDte ? row.dte : row.dce;
    }
    return packet_name(header.packet);
}

// Always gives `count` characters, so whoever builds the Semis limits the count to the octets
// available first, as read_address and Params::digits do.
std::string Semis::text() const {
    std::string s(count, '0');
    for (size_t i = 0; i < count; ++i)
        s[i] = kHexDigits[at(i)];
    return s;
}

// The strings stand in the order of Section's enumerators, from kX25 to kOther.
constexpr auto kSectionNames = names::table<Section>(
    {"x25", "calling network", "called network", "CCITT-specified DTE facilities", "other"});

const char* section_name(Section section) {
    return kSectionNames[section];
}

// The end comes from field.length, which counts octets present, not announced, so the walk stays
// inside a packet cut short. Default Facilities give offset and length 0, and the first next()
// returns false.
FacilityWalk::FacilityWalk(Octets packet, const Facilities& facilities)
    : packet_(packet),
      at_(facilities.field.offset),
      end_(facilities.field.offset + facilities.field.length) {}

// Each call takes one facility and moves at_ past it. The field 42 07 07 43 02 02 gives code 0x42,
// class B with two parameters, leaving at_ three octets on, then code 0x43, then false with `f`
// untouched. The section carries over between calls, so a facility's section and name are right
// only when the walk starts at the front of the field.
bool FacilityWalk::next(Facility& f) {
    if (at_ >= end_) return false;
    constexpr unsigned kExtension = facility::kExtension;
    f = Facility{};
    f.offset = at_;
    size_t code_at = at_;
    while (code_at < end_ && packet_.at(code_at) == kExtension) {
        ++f.extensions;
        ++code_at;
    }
    if (code_at == end_) {  // extensions and no code: the field ends inside the code
        f.code = kExtension;
        f.klass = 'D';
        f.params = Span{end_, 0};
        f.cut_short = true;
        f.section = section_;
        at_ = end_;
        return true;
    }
    f.code = packet_.at(code_at);
    // The top two bits are the class: 0x42 >> 6 is 1, class B.
    f.klass = "ABCD"[f.code >> 6];
    size_t params_at = code_at + 1;
    if (f.klass == 'D') {
        f.length_octet.set(code_at + 1 < end_, packet_.at(code_at + 1));
        f.declared = f.length_octet.value;
        params_at = code_at + 2;
    } else {
        f.declared = static_cast<size_t>(f.klass - 'A') + 1;
    }
    const size_t there = params_at < end_ ? end_ - params_at : 0;
    f.params = Span{std::min(params_at, end_), std::min(f.declared, there)};
    // A missing length octet gets its own test, because without it there is no announced count to
    // compare with the octets there.
    f.cut_short = f.declared > there || (f.klass == 'D' && !f.length_octet.present);
    // Must come before f.section is set, so that the marker belongs to the section it starts. A
    // marker without its parameter leaves the section as it was.
    if (f.is_marker() && f.params.present()) section_ = section_of_marker(packet_.at(params_at));
    f.section = section_;
    // No extended code is defined; codes past a network's marker are that network's own.
    const bool named = f.extensions == 0 && (named_section(f.section) || f.is_marker());
    f.name = named ? facility_name(f.code) : nullptr;
    // After a cut-short facility no next code can be located, so the walk ends. Otherwise
    // params_at is at least one past at_, which guarantees progress even for a class D length of
    // 0.
    at_ = f.cut_short ? end_ : params_at + f.declared;
    return true;
}

// Cut-short parameters are written as hexadecimal before any wording is tried, because several
// arms of value_text read fixed positions.
std::string facility_value(Octets packet, const Facility& f, bool show_credentials) {
    const Params p{f.params.in(packet)};
    if (f.cut_short && !(f.is_credential() && !show_credentials))
        return hex(p.o) + (p.o.size != 0 ? " " : "") + "(cut short)";
    if (f.name == nullptr) return hex(p.o);
    return value_text(p, f, packet, show_credentials) + (f.cut_short ? " (cut short)" : "");
}

TwoWay two_way_value(Octets packet, const Facility& f) {
    TwoWay t;
    const Params p{f.params.in(packet)};
    // Extended codes and codes in a network's own section have no name, so this also keeps an
    // extended 0x42 from being read as a packet size. Both directions then stay absent.
    if (f.name == nullptr || f.cut_short) return t;
    switch (f.code) {
        case facility::kThroughput:
        case facility::kMinimumThroughput:
            t.from_called = throughput_of_class(p.at(0) >> 4);
            t.from_calling = throughput_of_class(p.at(0) & 0x0F);
            break;
        case facility::kPacketSize:
            t.from_called = packet_size(p, 0);
            t.from_calling = packet_size(p, 1);
            break;
        case facility::kWindowSize:
            t.from_called = window_size(p, 0);
            t.from_calling = window_size(p, 1);
            break;
        default:
            break;
    }
    return t;
}

Cause decode_cause(CauseTable table, Octets packet, size_t offset) {
    Cause c;
    c.code.set(packet.has(offset), packet.at(offset));
    if (!c.code.present) return c;
    const unsigned code = c.code.value;
    // Registration causes do not use bit 8 as a DTE mark, so for that table the whole octet is
    // looked up as it is and 0x00 is not taken as DTE originated.
    const bool dte_bit = table != CauseTable::kRegistration && (code & 0x80) != 0;
    if (!dte_bit) {
        c.dte_originated = code == 0 && table != CauseTable::kRegistration;
        c.name = cause_name(table, code);
        return c;
    }
    c.dte_originated = true;
    c.name = cause_name(table, 0x00);
    c.low_bits = code & 0x7F;
    c.low_name = cause_name(table, code);  // the gateway codes, which keep bit 8
    // The whole code is tried first and the low seven bits second: 0x81 falls back to the entry
    // for 0x01. Low bits of 0 are skipped, since entry 0x00 would only repeat `name`.
    if (c.low_name == nullptr && c.low_bits != 0) c.low_name = cause_name(table, c.low_bits);
    return c;
}

Protocol decode_protocol(Octets packet, Span user_data) {
    Protocol pr;
    if (!user_data.present()) return pr;
    const unsigned id = packet.at(user_data.offset);
    pr.id.set(true, id);
    pr.use_class = id >> 6;
    pr.use_class_name = use_class_name(pr.use_class);
    pr.name = protocol_name(id);
    constexpr unsigned kX29 = 0x01;
    // Four octets for X.29, limited to the user data there: with two octets present the field is
    // two long.
    pr.field = Span{user_data.offset, std::min<size_t>(user_data.length, id == kX29 ? 4 : 1)};
    return pr;
}

// The packets of decode_detail's switch.
bool carries_detail(const X25& h) {
    if (!h.type.present) return false;
    switch (h.packet) {
        case Packet::kCall:
        case Packet::kCallC:
        case Packet::kClearC:
        case Packet::kClear:
        case Packet::kReset:
        case Packet::kRstart:
        case Packet::kDiag:
        case Packet::kIntr:
        case Packet::kRegist:
        case Packet::kRegistC:
            return true;
        default:
            // The PVC set-up packet has no Packet enumerator, so decode_x25 reports it as kUnknown
            // and only the type octet tells it apart. A new case in this switch needs a matching
            // one in decode_detail.
            return h.type.value == type::kPvcSetup;
    }
}

Addresses decode_call_addresses(Octets p, const X25& h) {
    if (!h.type.present || h.packet != Packet::kCall) return {};
    return read_addresses(p, kBody, h.a_bit);
}

Detail decode_detail(Octets p, const X25& h) {
    Detail d;
    if (!carries_detail(h)) return d;
    switch (h.packet) {
        case Packet::kCall:
            read_call_fields(d, p, kBody, h.a_bit);
            // When the addresses or facilities were missing or cut short, user_data is still empty
            // here and the protocol stays absent.
            d.protocol = decode_protocol(p, d.user_data);
            break;
        case Packet::kCallC:
        case Packet::kClearC:
            if (p.has(kBody)) read_call_fields(d, p, kBody, h.a_bit);
            break;
        case Packet::kClear:
            read_cause(d, p, CauseTable::kClearing, kBody);
            // Only the extended form goes on past cause and diagnostic; its address block starts
            // at octet 5. A shorter CLEAR is complete without it.
            if (p.has(kBody + 2)) read_call_fields(d, p, kBody + 2, h.a_bit);
            break;
        case Packet::kReset:
            read_cause(d, p, CauseTable::kResetting, kBody);
            break;
        case Packet::kRstart:
            read_cause(d, p, CauseTable::kRestarting, kBody);
            break;
        case Packet::kDiag:
            d.diagnostic.set(p.has(kBody), p.at(kBody));
            d.user_data = rest(p, kBody + 1);
            break;
        case Packet::kIntr:
            d.user_data = rest(p, kBody);
            break;
        case Packet::kRegist:
            // Registration packets use the basic address format, and has_a_bit excludes them, so
            // the A bit is passed as false rather than taken from the header.
            d.addresses = read_addresses(p, kBody, false);
            if (d.addresses.present && !d.addresses.cut_short)
                d.registration = read_facilities(p, d.addresses.end);
            break;
        case Packet::kRegistC:
            read_cause(d, p, CauseTable::kRegistration, kBody);
            d.addresses = read_addresses(p, kBody + 2, false);
            if (d.addresses.present && !d.addresses.cut_short)
                d.registration = read_facilities(p, d.addresses.end);
            break;
        default:
            if (h.type.value == type::kPvcSetup) d.pvc = read_pvc_setup(p);
            break;
    }
    // For these four types a missing octet 3 alone makes the packet cut short; it holds the
    // diagnostic in DIAG and the cause in the others. A CLEAR of three octets is cut short, one of
    // four is not, although its diagnostic is absent.
    const bool needs_cause = h.packet == Packet::kClear || h.packet == Packet::kReset ||
                             h.packet == Packet::kRstart || h.packet == Packet::kDiag;
    d.cut_short =
        d.addresses.cut_short || d.facilities.cut_short || d.registration.cut_short ||
        d.pvc.cut_short ||
        (needs_cause && !(h.packet == Packet::kDiag ? d.diagnostic : d.cause.code).present);
    return d;
}

}  // namespace x25
