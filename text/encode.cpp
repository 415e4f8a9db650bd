// Frames and packets written by name, encoded in wire order: the link header, then the packet
// header, the address block, the facilities and the user data.
#include "text/encode.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>

#include "decode/lapb.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "trace/record.h"

namespace text {

namespace {

// A word that starts the way octets do: a string, or a hex pair.
bool octets_word(std::string_view w) {
    // Looks at the start of the word only; append_octets() reads the rest.
    return !w.empty() && (w.front() == '"' || (w.size() >= 2 && is_hex(w[0]) && is_hex(w[1])));
}

// The words after a form's keyword: key=value fields, flag words and the octets that follow.
class Form {
   public:
    // Sorts the words from index from on into fields, flags and octets. The keys and flags must be
    // given in lower case, because words are lowered before the comparison. Field values are views
    // into the caller's text, which must outlive the Form.
    Form(std::string_view keyword, const std::vector<std::string_view>& words, size_t from,
         const std::vector<const char*>& keys, const std::vector<const char*>& flags)
        : keyword_(keyword) {
        for (size_t i = from; i < words.size(); ++i)
            take(words[i], keys, flags);
    }

    bool has(std::string_view key) const { return find(key) != nullptr; }
    bool flag(std::string_view name) const {
        return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
    }
    std::optional<std::string_view> value(std::string_view key) const {
        const Keyed* k = find(key);
        return k != nullptr ? std::optional<std::string_view>(k->value) : std::nullopt;
    }
    // An absent field gives nullopt, so callers can tell it from a field given as 0.
    std::optional<uint64_t> number(std::string_view key, uint64_t max) const {
        const Keyed* k = find(key);
        if (k == nullptr) return std::nullopt;
        return parse_number(k->value, max, k->key);
    }
    // A field that is written out wins over the automatic value, so auto can be combined with,
    // say, a deliberate ns=. With neither there is nothing to encode and the form fails.
    uint64_t required(std::string_view key, uint64_t max, std::optional<uint64_t> automatic) const {
        if (std::optional<uint64_t> v = number(key, max)) return *v;
        if (automatic) return *automatic;
        fail(keyword_ + " needs " + std::string(key) + "= (or auto)");
    }
    const Bytes& octets() const { return octets_; }
    const std::string& keyword() const { return keyword_; }

   private:
    struct Keyed {
        std::string key;
        std::string_view value;
    };

    // The pointer goes into keyed_ and holds only until the next field is added.
    const Keyed* find(std::string_view key) const {
        for (const Keyed& k : keyed_) {
            if (k.key == key) return &k;
        }
        return nullptr;
    }

    // Tries a word as a field, then as a flag, then as octets. The order matters for the error
    // messages: a word with an unquoted '=' is reported as an unknown field and not as bad octets.
    void take(std::string_view word, const std::vector<const char*>& keys,
              const std::vector<const char*>& flags) {
        const size_t eq = word.find('=');
        const size_t quote = word.find('"');
        // An '=' inside a string is data. In cud="x=y" the '=' comes before the quote, so it is a
        // field; in "a=b" the quote comes first, so it is octets.
        if (eq != std::string_view::npos && (quote == std::string_view::npos || eq < quote)) {
            const std::string key = lower(word.substr(0, eq));
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                fail("unknown field " + quoted(word.substr(0, eq + 1)) + " for " + keyword_);
            }
            if (has(key)) fail(key + "= given twice");
            // Only the key was lowered; the value keeps its case, which matters for strings in
            // cud=.
            keyed_.push_back({key, word.substr(eq + 1)});
            return;
        }
        const std::string name = lower(word);
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            if (flag(name)) fail(quoted(name) + " given twice");
            flags_.push_back(name);
            return;
        }
        if (!octets_word(word)) {
            fail("unknown word " + quoted(word) + " for " + keyword_);
        }
        // Octets from several words join in the order written, even with fields between them: 01
        // nr=2 02 gives 01 02.
        append_octets(word, octets_);
    }

    std::string keyword_;
    std::vector<Keyed> keyed_;
    std::vector<std::string> flags_;
    Bytes octets_;
};

// A word meant as a frame or packet name rather than octets: three or more letters and
// hyphens, or a field. Anything shorter is read as octets and gets the octets' message.
bool looks_like_a_name(std::string_view w) {
    // The word must not be empty, which holds for the first word of a split text.
    if (w.front() == '"') return false;
    // npos is the largest value, so a word without '=' fails this comparison and one with '=' but
    // no quote passes it.
    if (w.find('=') < w.find('"')) return true;
    // A word made only of hex letters, such as fade, stays octets, while sabmx is taken for a
    // misspelt name.
    return w.size() >= 3 &&
           std::all_of(w.begin(), w.end(),
                       [](char c) {
                           return c == '-' || std::isalpha(static_cast<unsigned char>(c)) != 0;
                       }) &&
           !std::all_of(w.begin(), w.end(), is_hex);
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Decides which numbers a frame carries: kU none, kI both ns and nr, kS nr only. link_frame() has
// one branch for each.
enum class Link { kU, kI, kS };
// Decides between the 'p' and 'f' flags and which address goes out. For kEither the words of the
// form settle it.
enum class Role { kCommand, kResponse, kEither };

// The name must be in lower case, since the keyword is lowered before the lookup.
struct LinkForm {
    const char* name;
    Link link;
    unsigned control;
    Role role;
};

namespace control = lapb::control;

constexpr LinkForm kLinkForms[] = {
    {"sabm", Link::kU, control::kSABM, Role::kCommand},
    {"sabme", Link::kU, control::kSABME, Role::kCommand},
    {"disc", Link::kU, control::kDISC, Role::kCommand},
    {"ua", Link::kU, control::kUA, Role::kResponse},
    {"dm", Link::kU, control::kDM, Role::kResponse},
    {"frmr", Link::kU, control::kFRMR, Role::kResponse},
    {"i", Link::kI, control::kInfo, Role::kCommand},
    {"rr", Link::kS, control::kRR, Role::kEither},
    {"rnr", Link::kS, control::kRNR, Role::kEither},
    {"rej", Link::kS, control::kREJ, Role::kEither},
};

// Returns nullptr for an unknown keyword; frame() uses that to fall back to plain octets.
const LinkForm* link_form(std::string_view keyword) {
    for (const LinkForm& f : kLinkForms) {
        if (keyword == f.name) return &f;
    }
    return nullptr;
}

struct PacketForm {
    const char* name;
    x25::Packet kind;
    unsigned type;
};

namespace type = x25::type;
using x25::Packet;

// The names rr, rnr and rej also stand in kLinkForms; they don't clash, because this table is
// searched only for the text after '|'. The two names for kCallC encode alike. A data packet has
// type 0 because its type octet is built entirely from ps, pr and the M bit.
constexpr PacketForm kPacketForms[] = {
    {"data", Packet::kData, 0x00},
    {"rr", Packet::kRR, type::kRR},
    {"rnr", Packet::kRNR, type::kRNR},
    {"rej", Packet::kREJ, type::kREJ},
    {"call", Packet::kCall, type::kCall},
    {"call-accepted", Packet::kCallC, type::kCallC},
    {"call-connected", Packet::kCallC, type::kCallC},
    {"clear", Packet::kClear, type::kClear},
    {"clear-confirm", Packet::kClearC, type::kClearC},
    {"interrupt", Packet::kIntr, type::kIntr},
    {"interrupt-confirm", Packet::kIntrC, type::kIntrC},
    {"reset", Packet::kReset, type::kReset},
    {"reset-confirm", Packet::kResetC, type::kResetC},
    {"restart", Packet::kRstart, type::kRstart},
    {"restart-confirm", Packet::kRstartC, type::kRstartC},
    {"diagnostic", Packet::kDiag, type::kDiag},
};

const PacketForm* packet_form(std::string_view keyword) {
    for (const PacketForm& f : kPacketForms) {
        if (keyword == f.name) return &f;
    }
    return nullptr;
}

// The kinds that can carry addresses and facilities. In them the top bit of the first octet is the
// A bit; in the other kinds it is Q.
bool call_family(x25::Packet k) {
    return k == Packet::kCall || k == Packet::kCallC || k == Packet::kClear || k == Packet::kClearC;
}

// "A/B" as two numbers, each checked by ok().
std::pair<unsigned, unsigned> pair_of(std::string_view item, std::string_view args, uint64_t max) {
    const size_t slash = args.find('/');
    if (slash == std::string_view::npos) {
        // The example in the message is built from the item's own name: window alone gives
        // "window:A/B".
        fail("facility " + quoted(item) + " needs two values, as in " +
             std::string(item.substr(0, item.find(':'))) + ":A/B");
    }
    return {static_cast<unsigned>(parse_number(args.substr(0, slash), max, "facility value")),
            static_cast<unsigned>(parse_number(args.substr(slash + 1), max, "facility value"))};
}

// The facility carries the base-2 logarithm of the size: 128 gives 7, because 1 << 7 is 128. A
// size that no shift hits exactly is refused, not rounded.
unsigned packet_size_code(unsigned size, std::string_view item) {
    for (unsigned code = x25::facility::kMinPacketSizeLog2;
         code <= x25::facility::kMaxPacketSizeLog2; ++code) {
        if (size == 1u << code) return code;
    }
    fail("packet size in " + quoted(item) + " is not a power of two from 16 to 4096");
}

// The class is the rate's place in the table plus the first class number, so the order of the
// table is part of the encoding. Two classes share an octet, so each must fit in 4 bits.
unsigned throughput_class(unsigned rate, std::string_view item) {
    for (unsigned i = 0; i < std::size(x25::kThroughputBps); ++i) {
        if (rate == x25::kThroughputBps[i]) return i + x25::kFirstThroughputClass;
    }
    fail("throughput in " + quoted(item) + " is not one of 75, 150 ... 48000, 64000 bit/s");
}

// Appends one facility to out: its code octet, then its parameters. The 0x form copies octets as
// they stand, code included, for facilities that have no name here.
void encode_facility(std::string_view item, Bytes& out) {
    const std::string whole = lower(item);
    if (whole.starts_with("0x")) {
        // The size is noted so that a bare 0x, which adds nothing, is reported.
        const size_t before = out.size();
        append_octets(item.substr(2), out);
        if (out.size() == before) fail("facility " + quoted(item) + " has no octets");
        return;
    }
    const size_t colon = whole.find(':');
    const std::string name = whole.substr(0, colon);
    // The colon's position comes from the lowered copy but cuts the original item, so lower() must
    // keep the length. The view then points at the caller's text and not at a local string.
    const std::string_view args = colon == std::string::npos ? "" : item.substr(colon + 1);
    // Kept apart from args, which is empty both for fast-select and for fast-select: with a colon;
    // the second is an error.
    const bool has_args = colon != std::string::npos;
    auto no_args = [&] {
        if (has_args) fail("facility " + quoted(name) + " takes no value");
    };
    namespace fac = x25::facility;
    auto put = [&](unsigned code, std::initializer_list<unsigned> params) {
        out.push_back(static_cast<uint8_t>(code));
        for (unsigned p : params)
            out.push_back(static_cast<uint8_t>(p));
    };
    if (name == "packet-size") {
        auto [a, b] = pair_of(item, args, 4096);
        put(fac::kPacketSize, {packet_size_code(a, item), packet_size_code(b, item)});
    } else if (name == "window") {
        auto [a, b] = pair_of(item, args, 127);
        put(fac::kWindowSize, {a, b});
    } else if (name == "throughput") {
        auto [a, b] = pair_of(item, args, 64000);
        put(fac::kThroughput, {throughput_class(a, item) << 4 | throughput_class(b, item)});
    } else if (name == "reverse-charging") {
        no_args();
        // Reverse charging and the two fast-select forms use one facility code. Each item writes
        // its own code and parameter; their bits are not merged when a list names several.
        put(fac::kReverseCharging, {fac::kReverseChargingBit});
    } else if (name == "fast-select") {
        no_args();
        put(fac::kReverseCharging, {fac::kFastSelect});
    } else if (name == "fast-select-restricted") {
        no_args();
        put(fac::kReverseCharging, {fac::kFastSelectRestricted});
    } else if (name == "cug") {
        const auto n = static_cast<unsigned>(parse_number(args, 99, "CUG index"));
        // Two BCD digits in one octet: index 42 becomes 0x42. The limit of 99 keeps both digits in
        // their nibbles.
        put(fac::kCug, {(n / 10) << 4 | (n % 10)});
    } else {
        fail("unknown facility " + quoted(item) +
             " (packet-size:A/B, window:A/B, throughput:A/B, reverse-charging, fast-select, "
             "fast-select-restricted, cug:N or 0xHH..)");
    }
}

// The address block: basic (a length nibble each, then BCD digits) or, with the A bit, a
// length octet each counting the TOA and NPI semi-octets, then TOA, NPI and the digits.
void append_addresses(const Form& f, bool a_bit, Bytes& out) {
    auto digits = [&](std::string_view key) {
        // A missing address counts as one with no digits. It still gets its length in the block.
        const std::string_view d = f.value(key).value_or("");
        if (!std::all_of(d.begin(), d.end(), is_digit)) {
            fail("bad " + std::string(key) + " address " + quoted(d) + " (decimal digits)");
        }
        return d;
    };
    const std::string_view called = digits("called"), calling = digits("calling");
    std::vector<unsigned> nibbles;
    if (!a_bit) {
        // The basic format has no place for these fields, so they are refused instead of being
        // dropped silently.
        for (const char* key : {"called-toa", "called-npi", "calling-toa", "calling-npi"}) {
            if (f.has(key)) fail(std::string(key) + "= needs the A-bit format ('a')");
        }
        if (called.size() > 15 || calling.size() > 15) {
            fail("an address of more than 15 digits needs the A-bit format ('a')");
        }
        // The calling length is in the high nibble although the called digits come first:
        // called=123 calling=45 gives 0x23.
        out.push_back(static_cast<uint8_t>(calling.size() << 4 | called.size()));
    } else {
        // Each length counts two semi-octets more than the digits, and 253 + 2 = 255 is the most
        // an octet holds.
        if (called.size() > 253 || calling.size() > 253) fail("address longer than 253 digits");
        out.push_back(static_cast<uint8_t>(called.size() + 2));
        out.push_back(static_cast<uint8_t>(calling.size() + 2));
    }
    auto add = [&](std::string_view d, const char* toa, const char* npi) {
        if (a_bit) {
            // TOA and NPI go in front of the digits even for an empty address, since the lengths
            // above have counted them already.
            nibbles.push_back(static_cast<unsigned>(f.number(toa, 15).value_or(0)));
            nibbles.push_back(static_cast<unsigned>(f.number(npi, 15).value_or(0)));
        }
        for (char c : d)
            nibbles.push_back(static_cast<unsigned>(c - '0'));
    };
    add(called, "called-toa", "called-npi");
    add(calling, "calling-toa", "calling-npi");
    // The two addresses are packed as one run of nibbles, so calling may start in the middle of an
    // octet. Only the end is padded: 123 and 45 give 12 34 50.
    for (size_t i = 0; i < nibbles.size(); i += 2) {
        const unsigned low = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
        out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | low));
    }
}

void append_facility_field(const Form& f, Bytes& out) {
    const Bytes fac = encode_facilities(f.value("fac").value_or(""));
    if (fac.size() > 63) {
        fail("facilities of " + std::to_string(fac.size()) + " octets, more than 63");
    }
    // The length octet goes out even when it is 0, because what follows is found by it.
    out.push_back(static_cast<uint8_t>(fac.size()));
    append(out, fac);
}

// No length goes before the user data, so it must come after the address and facility parts.
void append_user_data(const Form& f, Bytes& out) {
    if (std::optional<std::string_view> cud = f.value("cud")) append_octets(*cud, out);
}

// Tests whether a field is present, not what it holds: called= with no digits is enough to bring
// in the address and facility parts, as is the bare flag 'a'.
bool extended_format(const Form& f) {
    for (const char* key : {"called", "calling", "fac", "cud", "called-toa", "called-npi",
                            "calling-toa", "calling-npi"}) {
        if (f.has(key)) return true;
    }
    return f.flag("a");
}

// Cause and diagnostic are told apart by position alone, so a diagnostic without a cause would be
// read as the cause. When diag_needed is set, the two checks together demand both octets, which
// keeps the address block that follows in its place.
void append_cause(const Form& f, Bytes& out, const char* cause_key, bool diag_needed) {
    const std::optional<uint64_t> cause = f.number(cause_key, 255);
    const std::optional<uint64_t> diag = f.number("diag", 255);
    if (diag && !cause) fail(f.keyword() + ": diag= needs " + cause_key + "= before it");
    if (diag_needed && !diag) {
        fail(f.keyword() + ": the extended format needs " + cause_key + "= and diag=");
    }
    if (cause) out.push_back(static_cast<uint8_t>(*cause));
    if (diag) out.push_back(static_cast<uint8_t>(*diag));
}

}  // namespace

// Encodes a comma-separated list in the order given. An empty list gives no octets; an empty item
// between two commas fails, while one comma at the very end simply ends the loop.
Bytes encode_facilities(std::string_view list) {
    Bytes out;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view item = trim(list.substr(start, comma - start));
        if (item.empty()) fail("empty facility in " + quoted(list));
        encode_facility(item, out);
        start = comma + 1;
    }
    return out;
}

// What stays fixed while one frame is encoded, passed down from frame() to link_frame() and
// packet().
struct Encoder::Context {
    unsigned side;  // by the trace's mark, as vs_ and ps_ are: 0 Snd, 1 Rcv
    unsigned modulo;
    Side sender;

    // The opposite direction, whose send counts supply the automatic nr and pr.
    unsigned other() const { return 1 - side; }
    // A LAPB address depends on both the sender and whether the frame is a command, so neither is
    // enough by itself.
    unsigned address(bool command) const { return lapb::address_of(command, sender); }
};

// Turns one line of text into octets. The first word chooses between link_frame() and plain
// octets; the finished octets then go through follow(), whichever way they were made, so frames
// given in hex also move the counts that auto reads.
Bytes Encoder::frame(std::string_view text, unsigned direction, unsigned mode_bits) {
    const bool received = trace::is_received(direction);
    const Context c{trace::direction_code(received), lapb::modulo_of_mode(mode_bits),
                    side_of(received, dte_received_)};
    // A '|' inside a string belongs to the data and does not start a packet.
    const size_t bar = find_unquoted(text, '|');
    const std::string_view link = text.substr(0, bar);
    // Without a bar the view has a null data(); with a bar and nothing after it the view is empty
    // but not null. link_frame() relies on this to tell "no packet" from "packet missing".
    const std::string_view packet_text =
        bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    const std::vector<std::string_view> words = split_words(link);

    Bytes out;
    if (!words.empty() && link_form(lower(words[0])) != nullptr) {
        out = link_frame(words, packet_text, c);
    } else {
        if (bar != std::string_view::npos) fail("a packet ('|') follows only an I-frame");
        // A misspelt name gets the list of known frames instead of a complaint about hex digits.
        if (!words.empty() && looks_like_a_name(words[0])) {
            fail("unknown frame " + quoted(words[0]) +
                 " (sabm, sabme, disc, ua, dm, frmr, i, rr, rnr, rej, or hex octets)");
        }
        append_octets(link, out);
    }
    if (out.size() > kMaxOctets) {
        fail("more than " + std::to_string(kMaxOctets) + " octets in one record");
    }
    // Comes last, after the checks above: a frame that fails has not touched the counts, so the
    // next auto is unaffected.
    follow(out, direction, mode_bits);
    return out;
}

// The caller must have found words[0] in the table already; the lookup is dereferenced without a
// test.
Bytes Encoder::link_frame(const std::vector<std::string_view>& words, std::string_view packet_text,
                          const Context& c) {
    const LinkForm& lf = *link_form(lower(words[0]));
    // The highest sequence number: 7 for modulo 8, 127 for modulo 128.
    const unsigned top = c.modulo - 1;
    Bytes out;
    if (lf.link == Link::kU) {
        const bool frmr = lf.control == control::kFRMR;
        const Form f = frmr ? Form(lf.name, words, 1, {"addr", "ctl", "vs", "vr"},
                                   {"p", "f", "cr", "w", "x", "y", "z"})
                            : Form(lf.name, words, 1, {"addr"}, {"p", "f"});
        // P and F are the same bit of the control octet. The letter must match the frame's role,
        // so sabm takes 'p' and ua takes 'f'.
        const char* right = lf.role == Role::kCommand ? "p" : "f";
        const char* wrong = lf.role == Role::kCommand ? "f" : "p";
        if (f.flag(wrong)) {
            fail(std::string(lf.name) + " is a " +
                 (lf.role == Role::kCommand ? "command" : "response") + ": its bit is '" + right +
                 "'");
        }
        // addr= overrides the address that the role and sender imply, so a frame with an unusual
        // address can be written.
        out.push_back(static_cast<uint8_t>(
            f.number("addr", 255).value_or(c.address(lf.role == Role::kCommand))));
        out.push_back(
            static_cast<uint8_t>(lf.control | (f.flag(right) ? control::kUnnumberedPF : 0)));
        const bool fields = f.has("ctl") || f.has("vs") || f.has("vr");
        const bool bits = f.flag("cr") || f.flag("w") || f.flag("x") || f.flag("y") || f.flag("z");
        // A frmr with none of these words gets no information field of its own; octets after it
        // can then supply the field as they stand. If one is given, the others default to 0.
        if (frmr && (fields || bits)) {
            // The rejected control field is one octet in modulo 8 and two in modulo 128, hence the
            // two limits.
            const auto ctl =
                static_cast<unsigned>(f.number("ctl", c.modulo == 8 ? 0xFF : 0xFFFF).value_or(0));
            const auto vs = static_cast<unsigned>(f.number("vs", top).value_or(0));
            const auto vr = static_cast<unsigned>(f.number("vr", top).value_or(0));
            const unsigned cr = f.flag("cr") ? 1 : 0;
            // The flags take bits 0 to 3 in the order w, x, y, z: w and z together give 9.
            const auto wxyz = static_cast<uint8_t>((f.flag("w") ? 1 : 0) | (f.flag("x") ? 2 : 0) |
                                                   (f.flag("y") ? 4 : 0) | (f.flag("z") ? 8 : 0));
            const lapb::Layout& m = lapb::layout(c.modulo);
            // The low octet of ctl comes first: 0x1234 goes out as 34 12. The array has room for
            // the longest layout, and frmr_length decides how much of it is sent.
            uint8_t field[5] = {static_cast<uint8_t>(ctl), static_cast<uint8_t>(ctl >> 8)};
            if (m.frmr_control_octets == 1) field[1] = 0;
            m.vs.put(field, vs);
            m.vr.put(field, vr);
            m.cr.put(field, cr);
            // Sets the whole octet, so it must be one that vs, vr and cr do not use.
            field[m.wxyz_octet] = wxyz;
            out.insert(out.end(), field, field + m.frmr_length);
        }
        append(out, f.octets());
    } else if (lf.link == Link::kI) {
        const Form f(lf.name, words, 1, {"ns", "nr", "addr"}, {"p", "f", "auto"});
        if (f.flag("f")) fail("an I-frame is a command: its bit is 'p'");
        const bool automatic = f.flag("auto");
        // The count is reduced again because the modulo comes with each call and may differ from
        // the one it was stored under.
        const auto ns = static_cast<unsigned>(f.required(
            "ns", top, automatic ? std::optional<uint64_t>(vs_[c.side] % c.modulo) : std::nullopt));
        // The automatic nr is the next number expected from the other side: after its frames 0, 1
        // and 2 its count is 3, so nr=3 acknowledges all three.
        const auto nr = static_cast<unsigned>(f.required(
            "nr", top,
            automatic ? std::optional<uint64_t>(vs_[c.other()] % c.modulo) : std::nullopt));
        const unsigned p = f.flag("p") ? 1 : 0;
        const lapb::Layout& m = lapb::layout(c.modulo);
        // The control octets start at zero, which leaves clear the low bit that marks an I-frame.
        // The array covers the longer header; m.header says how many octets go out.
        uint8_t header[3] = {static_cast<uint8_t>(f.number("addr", 255).value_or(c.address(true)))};
        m.ns.put(header, ns);
        m.nr.put(header, nr);
        m.pf.put(header, p);
        out.insert(out.end(), header, header + m.header);
        append(out, f.octets());
        // Octets written before the '|' are already in out, so a packet follows them.
        if (!packet_text.data()) return out;
        append(out, packet(packet_text, c));
        return out;
    } else {
        const Form f(lf.name, words, 1, {"nr", "addr"}, {"p", "f", "resp", "auto"});
        if (f.flag("p") && f.flag("f")) fail("'p' and 'f' together: a command has p, a response f");
        if (f.flag("p") && f.flag("resp")) fail("'p' marks a command: a response has 'f'");
        // The default is a command: rr nr=3 is one with P clear. 'f' makes it a response, and resp
        // makes it a response with F clear.
        const bool command = !f.flag("f") && !f.flag("resp");
        const auto nr = static_cast<unsigned>(f.required(
            "nr", top,
            f.flag("auto") ? std::optional<uint64_t>(vs_[c.other()] % c.modulo) : std::nullopt));
        const unsigned pf = f.flag("p") || f.flag("f") ? 1 : 0;
        const lapb::Layout& m = lapb::layout(c.modulo);
        // The control value from the table supplies the frame type; nr and the P/F bit are then
        // put into the same header.
        uint8_t header[3] = {
            static_cast<uint8_t>(f.number("addr", 255).value_or(c.address(command))),
            static_cast<uint8_t>(lf.control)};
        m.nr.put(header, nr);
        m.pf.put(header, pf);
        out.insert(out.end(), header, header + m.header);
        append(out, f.octets());
    }
    if (packet_text.data()) fail("a packet ('|') follows only an I-frame");
    return out;
}

// Encodes the text after '|'. It first works out which words this kind of packet accepts, lets
// Form sort and check them, then writes the three-octet header and the parts that belong to the
// kind. It reads the counts but does not change them; follow() does that.
Bytes Encoder::packet(std::string_view text, const Context& c) {
    const std::vector<std::string_view> words = split_words(text);
    if (words.empty()) fail("no packet after '|'");
    const PacketForm* pf = packet_form(lower(words[0]));
    Bytes out;
    if (pf == nullptr) {
        if (looks_like_a_name(words[0])) {
            fail("unknown packet " + quoted(words[0]) +
                 " (data, rr, rnr, rej, call, call-accepted, call-connected, clear, "
                 "clear-confirm, interrupt, interrupt-confirm, reset, reset-confirm, restart, "
                 "restart-confirm, diagnostic, or hex octets)");
        }
        append_octets(text, out);
        return out;
    }

    const x25::Packet kind = pf->kind;
    // These lists are the grammar of the packet: a word not added for its kind is refused by Form,
    // so a new field must be added here as well as read below.
    std::vector<const char*> keys{"lcn"};
    std::vector<const char*> flags{"d", "m8", "m128"};
    // 'a' and 'q' name the same bit, so a kind accepts just one of them.
    flags.push_back(call_family(kind) ? "a" : "q");
    switch (kind) {
        case Packet::kData:
            keys.insert(keys.end(), {"ps", "pr"});
            flags.insert(flags.end(), {"m", "auto"});
            break;
        case Packet::kRR:
        case Packet::kRNR:
        case Packet::kREJ:
            keys.push_back("pr");
            flags.push_back("auto");
            break;
        case Packet::kClear:
        case Packet::kReset:
        case Packet::kRstart:
            keys.insert(keys.end(), {"cause", "diag"});
            break;
        case Packet::kDiag:
            keys.push_back("code");
            break;
        default:
            break;
    }
    if (call_family(kind)) {
        keys.insert(keys.end(), {"called", "calling", "fac", "called-toa", "called-npi",
                                 "calling-toa", "calling-npi"});
        // A clear confirmation takes no user data; without the key, append_user_data() finds
        // nothing and adds nothing.
        if (kind != Packet::kClearC) keys.push_back("cud");
    }
    const Form f(pf->name, words, 1, keys, flags);
    if (f.flag("m8") && f.flag("m128")) fail("'m8' and 'm128' together");
    // The packet level may count differently from the link level. m8 or m128 sets it for this
    // packet; otherwise it follows the link.
    const unsigned modulo = f.flag("m8") ? 8 : f.flag("m128") ? 128 : c.modulo;
    const unsigned top = modulo - 1;
    // Restart and diagnostic packets concern the whole interface and not one call, so they go on
    // channel 0 unless lcn= says otherwise.
    const bool zero_default =
        kind == Packet::kRstart || kind == Packet::kRstartC || kind == Packet::kDiag;
    const std::optional<uint64_t> lcn_value = f.number("lcn", 4095);
    if (!lcn_value && !zero_default) fail(std::string(pf->name) + " needs lcn=");
    const auto lcn = static_cast<unsigned>(lcn_value.value_or(0));
    const bool high = f.flag(call_family(kind) ? "a" : "q");
    namespace gfi = x25::gfi;
    // The low nibble holds the top 4 of the channel's 12 bits: lcn=300 is 0x12C, so 1 goes here
    // and 0x2C into the next octet.
    out.push_back(static_cast<uint8_t>((high ? gfi::kQ : 0) | (f.flag("d") ? gfi::kD : 0) |
                                       (modulo == 8 ? gfi::kModulo8 : gfi::kModulo128) | lcn >> 8));
    out.push_back(static_cast<uint8_t>(lcn));
    const x25::Layout& m = x25::layout(modulo);
    // The type octet and what follows it in a data or flow-control packet, by the layout.
    auto put_numbered = [&](unsigned type, unsigned pr, std::optional<unsigned> ps, unsigned more) {
        // The header is laid out from the start of the packet so that the layout's octet positions
        // fit. The first two octets are already in out, so copying starts at the type octet.
        uint8_t header[4] = {0, 0, static_cast<uint8_t>(type)};
        if (ps) m.ps.put(header, *ps);
        m.pr.put(header, pr);
        m.m.put(header, more);
        out.insert(out.end(), header + x25::kTypeOctet, header + m.data_header);
    };

    const bool automatic = f.flag("auto");
    // Counts are kept by channel and direction. Without auto this gives nullopt, which makes
    // required() insist on the field.
    auto next_ps = [&](unsigned side) {
        return automatic ? std::optional<uint64_t>(ps_[lcn][side] % modulo) : std::nullopt;
    };
    switch (kind) {
        case Packet::kData: {
            const auto ps = static_cast<unsigned>(f.required("ps", top, next_ps(c.side)));
            // As with nr on the link, the automatic pr is the next ps expected from the other side
            // on this channel.
            const auto pr = static_cast<unsigned>(f.required("pr", top, next_ps(c.other())));
            put_numbered(0, pr, ps, f.flag("m") ? 1 : 0);
            break;
        }
        case Packet::kRR:
        case Packet::kRNR:
        case Packet::kREJ: {
            const auto pr = static_cast<unsigned>(f.required("pr", top, next_ps(c.other())));
            put_numbered(pf->type, pr, std::nullopt, 0);
            break;
        }
        case Packet::kCall:
        case Packet::kCallC:
        case Packet::kClearC:
            out.push_back(static_cast<uint8_t>(pf->type));
            // A call has its address and facility parts even when they are empty: a bare call
            // lcn=1 ends in two zero octets, one for the address lengths and one for the facility
            // length. The other two kinds stop at the type octet unless a field asks for more.
            if (kind == Packet::kCall || extended_format(f)) {
                append_addresses(f, high, out);
                append_facility_field(f, out);
                append_user_data(f, out);
            }
            break;
        case Packet::kClear: {
            out.push_back(static_cast<uint8_t>(pf->type));
            const bool extended = extended_format(f);
            // Must run before the address block: the block is found by its position after the
            // cause and diagnostic, so both are required when it follows.
            append_cause(f, out, "cause", extended);
            if (extended) {
                append_addresses(f, high, out);
                append_facility_field(f, out);
                append_user_data(f, out);
            }
            break;
        }
        case Packet::kReset:
        case Packet::kRstart:
            out.push_back(static_cast<uint8_t>(pf->type));
            // Both octets are optional here because no address block depends on them; a diagnostic
            // still needs its cause.
            append_cause(f, out, "cause", false);
            break;
        case Packet::kDiag:
            out.push_back(static_cast<uint8_t>(pf->type));
            if (std::optional<uint64_t> code = f.number("code", 255)) {
                out.push_back(static_cast<uint8_t>(*code));
            }
            break;
        default:
            // Interrupts and the plain confirmations consist of the type octet; interrupt data is
            // written as octets and added below.
            out.push_back(static_cast<uint8_t>(pf->type));
            break;
    }
    // Octets in the text come after the named parts, wherever they stood among the words.
    append(out, f.octets());
    return out;
}

// Moves the automatic counts on past one frame. It decodes the octets instead of using the words,
// so explicit numbers and hex frames are followed too. vs_ holds the next ns for each direction,
// ps_ the next ps for each channel and direction.
void Encoder::follow(const Bytes& frame, unsigned direction, unsigned mode_bits) {
    const unsigned side = trace::direction_code(trace::is_received(direction)), other = 1 - side;
    const unsigned modulo = lapb::modulo_of_mode(mode_bits);
    const Octets f{frame.data(), frame.size()};
    const lapb::Lapb d = lapb::decode_lapb(f, modulo);
    switch (d.frame) {
        case lapb::Frame::kSABM:
        case lapb::Frame::kSABME:
        case lapb::Frame::kUA:
            // Link setup and its acknowledgement restart numbering in both directions. The packet
            // counts are left as they are.
            vs_ = {0, 0};
            return;
        case lapb::Frame::kREJ:
            // A REJ asks the other side to send again from nr: if it had reached 5 and nr is 2,
            // its next automatic ns is 2.
            if (d.nr.present) vs_[other] = d.nr.value;
            return;
        case lapb::Frame::kInfo:
            break;
        default:
            return;
    }
    // Counts on from the number actually sent, so an explicit ns= also sets where auto continues.
    // In modulo 8, 7 is followed by 0.
    if (d.ns.present) vs_[side] = (d.ns.value + 1) % modulo;
    if (!d.carries_packet()) return;
    const x25::X25 p = x25::decode_x25(f.from(d.info_offset));
    // Without a known format or a channel number there is no count to choose, so the packet is
    // passed over.
    if (!p.gfi.known_format() || !p.lcn.present) return;
    std::array<uint8_t, 2>& ps = ps_[p.lcn.value];
    switch (p.packet) {
        case x25::Packet::kData:
            // Wraps by the packet's own modulo, which can differ from the link's when m8 or m128
            // was given.
            ps[side] = static_cast<uint8_t>((p.ps.value + 1) % p.gfi.modulo);
            break;
        case x25::Packet::kREJ:
            // The packet-level REJ works like the one on the link, but for this channel alone.
            if (p.pr.present) ps[other] = static_cast<uint8_t>(p.pr.value);
            break;
        case x25::Packet::kCall:
        case x25::Packet::kCallC:
        case x25::Packet::kReset:
        case x25::Packet::kResetC:
            // Setting up or resetting a call restarts both directions of its channel at 0; other
            // channels keep their counts.
            ps = {0, 0};
            break;
        case x25::Packet::kRstart:
        case x25::Packet::kRstartC:
            // A restart affects the whole interface, so the counts of all channels go back to 0,
            // whatever channel the packet names.
            std::fill(ps_.begin(), ps_.end(), std::array<uint8_t, 2>{0, 0});
            break;
        default:
            break;
    }
}

}  // namespace text
