// The deep X.25 decoder against tshark: three traces (the sample, a fixture of calls with
// facilities, causes and diagnostics, and a generated trace) are converted by lnk2pcap, tshark
// decodes the capture, and every packet's addresses, facilities with their values, causes,
// diagnostics, protocol identifier and registration length are held against what the deep
// decoder gives for the same octets. Where tshark reads a packet differently, the difference
// is named in a table below, and each must still show up, so one that stops happening is noticed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tracegen.h"
#include "decode/lapb.h"
#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "records.h"
#include "run.h"
#include "trace/record.h"
#include "tshark.h"

namespace {

namespace fs = std::filesystem;
using namespace x25;

// Where tshark's reading and the deep decoder's differ. Each is applied only where it holds.
enum DifferenceId {
    // The enumerators are indices into both kDifferences and the seen array, so they must stay in
    // the same order as the table's entries; a new difference needs its enumerator and its entry
    // at the same position.
    kModulo128,
    kBothSides,
    kToaNpiAsDigits,
    kToaNpiLengths,
    kBit8Causes,
    kNetworkFacilities,
    kExtendedClear,
    kCutAsMalformed,
    kWordingDiffers,
    kRegistrationDiagnostic,
    kExtendedCode,
};
const Difference kDifferences[] = {
    {"modulo 128",
     "a capture has no place for a frame's LAPB modulo and tshark reads every control field as "
     "modulo 8, so it finds the packet of a modulo-128 record an octet early: those records are "
     "not compared"},
    {"names of both sides",
     "tshark does not carry the direction of the SITA pseudo-header into X.25, so it names a "
     "call, a clear, a reset and a restart by both sides' names (\"Incoming call/Call "
     "request\"); the deep decoder's name for the packet's side must be one of the two"},
    {"TOA and NPI read as digits",
     "with the A bit set, tshark shows the type of address and the numbering plan as the first "
     "two digits of each address"},
    {"A-bit address lengths through the nibble masks",
     "with the A bit set, tshark reads the two length octets through the basic format's nibble "
     "masks, so the calling length it shows is the high nibble of the whole octet"},
    {"bit 8 causes named DTE originated only",
     "tshark names every cause from 0x80 to 0xFF \"DTE originated\" and drops what the low bits "
     "say: a private network's cause (ISO 8208) or the gateway causes C1 and C3"},
    {"network facilities read as X.25 facilities",
     "after a marker of the calling or called network, codes are that network's own; tshark "
     "names and decodes them as X.25 facilities, the deep decoder shows their octets"},
    {"extended clear format",
     "tshark reads only the cause and the diagnostic of a clear, not the address block, "
     "facilities and clear user data of the extended format"},
    {"a field cut short is a malformed packet",
     "where a field runs past the packet, tshark stops with a malformed packet and shows none "
     "of the facilities; the deep decoder marks the field cut short: the mark is compared with "
     "tshark's, the fields are not"},
    {"wording of names",
     "a few names are worded differently (listed in kWording); compared through that list"},
    {"registration diagnostics named as causes",
     "tshark looks the diagnostic of a registration confirmation up in its table of "
     "registration causes, so it names most diagnostics \"Unknown\": the code is compared, "
     "the name is not"},
    {"extended facility codes",
     "code 0xFF extends a facility code, the code proper follows it; tshark reads 0xFF as a "
     "class D code with a length octet and runs past the field: such a packet is not compared"},
};

// Wording of tshark's names against ours: each pair turns words of ours into tshark's.
const std::pair<const char*, const char*> kWording[] = {
    {"ship absent", "destination absent"},
    {"invalid facility request", "invalid facility requested"},
    {"DTE restarting", "DTE originated"},
    {"timer expired for", "time expired for"},
    {"permanent virtual circuit", "PVC"},
    {"unrecognisable", "unrecognizable"},
};

// Lower case letters and digits only, so "Disconnection - normal" is "disconnection, normal".
std::string plain(const std::string& s) {
    std::string out;
    // The loop variable is unsigned because isalnum and tolower are undefined for negative values,
    // which a plain char can hold for octets above 0x7F.
    for (unsigned char c : s) {
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// At least two lower case digits, so 0x01 becomes "01". Codes, causes and parameter octets are
// compared as text with the hex in tshark's value attributes, so the leading zero and the case
// matter.
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", v);
    return buf;
}

// One field of tshark's PDML.
struct TField {
    // The attributes of one field element: show is the displayed value, showname the label with
    // its text, value the raw octets in hex.
    std::string name, show, showname, value;
};

std::string attribute(const std::string& line, const std::string& key) {
    // The leading blank and the =" after the key make the match exact: without them "name" would
    // be found inside "showname", and "show" at its start. An attribute that is not there gives an
    // empty string.
    const std::string open = " " + key + "=\"";
    const size_t a = line.find(open);
    if (a == std::string::npos) return "";
    const size_t from = a + open.size();
    // The value ends at the next quote, since a quote inside an attribute is written as an entity.
    const std::string raw = line.substr(from, line.find('"', from) - from);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        // An entity runs from the ampersand to the semicolon. Setting i to the semicolon makes the
        // loop go on behind it, so "&lt;" adds one character; a named entity not in this list adds
        // nothing.
        const size_t semi = raw.find(';', i);
        const std::string entity = raw.substr(i + 1, semi - i - 1);
        if (entity == "quot") out += '"';
        if (entity == "amp") out += '&';
        if (entity == "lt") out += '<';
        if (entity == "gt") out += '>';
        if (entity == "apos") out += '\'';
        if (entity.starts_with("#x")) out += static_cast<char>(std::stoul(entity.substr(2), 0, 16));
        i = semi;
    }
    return out;
}

// tshark's packets: the x25 fields of each, and whether it called the packet malformed.
struct TPacket {
    // Kept in the order of the PDML, with nested fields flattened into one list. tshark_view
    // depends on that order to give each value to the facility it follows.
    std::vector<TField> fields;
    bool malformed = false;
};

std::vector<TPacket> pdml_packets(const std::string& pdml) {
    std::vector<TPacket> out;
    std::istringstream in(pdml);
    std::string line;
    while (std::getline(in, line)) {
        // Every packet gets an entry, even one without any X.25 field, so that the index of a
        // packet here stays the index of its trace record in agree.
        if (line.find("<packet>") != std::string::npos) out.emplace_back();
        // Lines before the first packet are skipped; out.back() below needs an element.
        if (out.empty()) continue;
        if (line.find("<proto name=\"_ws.malformed\"") != std::string::npos)
            out.back().malformed = true;
        if (line.find("<field name=\"x25.") == std::string::npos) continue;
        out.back().fields.push_back({attribute(line, "name"), attribute(line, "show"),
                                     attribute(line, "showname"), attribute(line, "value")});
    }
    return out;
}

// What both readings are compared on, in one form.
struct View {
    // An empty string means the reading does not show the field, which differs from a length shown
    // as "0". A field absent on both sides therefore compares equal.
    std::string called, calling;
    std::string called_length, calling_length;
    std::vector<std::string> facilities;  // "code" or "code:key=value,..."
    std::string cause, cause_name, diagnostic, diagnostic_name;
    std::string protocol, registration_length;
    bool cut = false;
};

// The text of a showname after "Label: " and before " (" when there is one.
std::string shown_name(const std::string& showname) {
    const size_t colon = showname.find(": ");
    std::string s = colon == std::string::npos ? showname : showname.substr(colon + 2);
    // The last " (" is taken, so only the trailing code goes and a name with parentheses of its
    // own keeps them: "Cause: A (B) (0x05)" gives "A (B)".
    const size_t paren = s.rfind(" (");
    return paren == std::string::npos ? s : s.substr(0, paren);
}

std::string number_in(const std::string& s) {
    // Base 0 lets stoul go by the prefix, so "0x0a" and "10" both give "10". Text without a number
    // throws and fails the test.
    return std::to_string(std::stoul(s, nullptr, 0));
}

// The facility keys tshark gives, in the deep view's form.
void tshark_facility_value(std::string& f, const TField& t) {
    // The first key is joined with a colon and later ones with a comma, as in
    // "42:called=128,calling=128". Keys stand in the order tshark gives its fields, and
    // deep_facility has to push its own in the same order because the strings are compared whole.
    auto add = [&](const std::string& key, const std::string& v) {
        f += (f.find(':') == std::string::npos ? ":" : ",") + key + "=" + v;
    };
    const std::string& n = t.name;
    // tshark shows the packet size as a power of two, so a shown 7 becomes 128, the form used for
    // the deep decoder's value.
    if (n == "x25.facility.packet_size.called_dte")
        add("called", std::to_string(1u << std::stoul(t.show)));
    if (n == "x25.facility.packet_size.calling_dte")
        add("calling", std::to_string(1u << std::stoul(t.show)));
    if (n == "x25.window_size.called_dte") add("called", number_in(t.show));
    if (n == "x25.window_size.calling_dte") add("calling", number_in(t.show));
    if (n == "x25.facility.throughput.called_dte" || n == "x25.facility.throughput.calling_dte") {
        // The rate is the first word of the text: a showname ending in ": 9600 bps (0x0a)" gives
        // "9600".
        const std::string v = shown_name(t.showname);
        add(n.ends_with("called_dte") ? "called" : "calling", v.substr(0, v.find(' ')));
    }
    if (n == "x25.reverse_charging") add("rc", t.show == "True" || t.show == "1" ? "1" : "0");
    if (n == "x25.fast_select") add("fs", number_in(t.show));
    if (n == "x25.icrd") add("icrd", number_in(t.show));
    // For these facilities the raw octets are compared in hex, without interpreting the digits,
    // against the parameter octets deep_facility writes under the same key.
    if (n == "x25.facility.cug" || n == "x25.facility.cug_outgoing_acc" ||
        n == "x25.facility.bilateral_cug" || n == "x25.facility.cug_ext" ||
        n == "x25.facility.cug_outgoing_acc_ext" || n == "x25.facility.data_network_id_code")
        add("bcd", t.value);
    if (n == "x25.facility.transit_delay") add("ms", number_in(t.show));
    // The length is added for code C6 alone, because that is the one code for which deep_facility
    // writes a len key; added to another facility it would make the strings differ.
    if (n == "x25.facility_length" && f.starts_with("c6")) add("len", number_in(t.show));
    if (n == "x25.facility.comp_mark") add("param", t.value);
    if (n == "x25.facility.cumulative_ete_transit_delay") add("ms", number_in(t.show));
}

View tshark_view(const TPacket& p) {
    View v;
    v.cut = p.malformed;
    for (const TField& t : p.fields) {
        const std::string& n = t.name;
        // The DCE and DTE address fields share the slots of the called and calling address, so
        // compare needs no separate case for them.
        if (n == "x25.called_address" || n == "x25.dce_address") v.called = t.show;
        if (n == "x25.calling_address" || n == "x25.dte_address") v.calling = t.show;
        if (n == "x25.called_address_length" || n == "x25.dce_address_length")
            v.called_length = t.show;
        if (n == "x25.calling_address_length" || n == "x25.dte_address_length")
            v.calling_length = t.show;
        // "x25.facility.class" has 18 characters, so a size of 19 admits only names with a single
        // class letter after it. Such a field opens a new facility whose text starts as its code
        // in hex.
        if (n.starts_with("x25.facility.class") && n.size() == 19) {
            v.facilities.push_back(t.value);
            continue;
        }
        // Fields after a facility code are offered to the latest facility; tshark_facility_value
        // ignores names it does not know, so addresses, causes and the like pass through
        // unchanged.
        if (!v.facilities.empty()) tshark_facility_value(v.facilities.back(), t);
        if (n == "x25.clear_cause" || n == "x25.reset_cause" || n == "x25.restart_cause" ||
            n == "x25.reg_confirm.cause") {
            v.cause = hex2(static_cast<unsigned>(std::stoul(t.show, nullptr, 0)));
            v.cause_name = shown_name(t.showname);
        }
        if (n == "x25.diagnostic" || n == "x25.reg_confirm.diagnostic") {
            v.diagnostic = number_in(t.show);
            v.diagnostic_name = shown_name(t.showname);
        }
        if (n == "x25.x263_sec_protocol_id") v.protocol = t.value;
        if (n == "x25.reg_request_length" || n == "x25.reg_confirm_length")
            v.registration_length = number_in(t.show);
    }
    return v;
}

// The same keys from the deep decoder, for the codes whose values tshark decodes.
std::string deep_facility(Octets p, const Facility& f, bool& network) {
    std::string s = hex2(f.code);
    // A code without a name that is not a marker has no value to compare, so the code stands
    // alone. The section tells whether it belongs to one of the networks, which compare needs to
    // tell this case from other bare codes.
    if (f.name == nullptr && !f.is_marker()) {
        network = f.section == Section::kCallingNetwork || f.section == Section::kCalledNetwork;
        return s;
    }
    const Octets o = f.params.in(p);
    std::vector<std::string> keys;
    const TwoWay t = two_way_value(p, f);
    // Called goes before calling to match tshark's field order, and a direction that is not
    // present adds no key.
    auto two = [&] {
        if (t.from_called.present) keys.push_back("called=" + std::to_string(t.from_called.value));
        if (t.from_calling.present)
            keys.push_back("calling=" + std::to_string(t.from_calling.value));
    };
    std::string bcd;
    for (size_t i = 0; i < o.size; ++i)
        bcd += hex2(o.at(i));
    switch (f.code) {
        case 0x00:
            keys.push_back("param=" + bcd);
            break;
        case 0x01:
            // Three values share one octet: bits 7 and 6, bits 5 and 4, and bit 0. An octet of
            // 0xC1 gives "01:fs=3,icrd=0,rc=1".
            keys.push_back("fs=" + std::to_string(o.at(0) >> 6));
            keys.push_back("icrd=" + std::to_string(o.at(0) >> 4 & 3));
            keys.push_back("rc=" + std::to_string(o.at(0) & 1));
            break;
        case 0x02:
        case 0x42:
        case 0x43:
            two();
            break;
        case 0x03:
        case 0x09:
        case 0x41:
        case 0x44:
        case 0x47:
        case 0x48:
            keys.push_back("bcd=" + bcd);
            break;
        case 0x49:
        case 0xCA:
            // Two octets, high one first: 0x01 0x2C gives 300. The shift binds tighter than the
            // bitwise or, so no parentheses are needed.
            keys.push_back("ms=" + std::to_string(o.at(0) << 8 | o.at(1)));
            break;
        case 0xC6:
            keys.push_back("len=" + std::to_string(f.declared));
            break;
        // Other codes stay without keys, and compare then looks at the code alone.
        default:
            break;
    }
    for (size_t i = 0; i < keys.size(); ++i)
        s += (i == 0 ? ":" : ",") + keys[i];
    return s;
}

// The deep decoder's reading in the common form, with the facts about the packet that compare uses
// to decide which of the named differences applies.
struct Deep {
    View view;
    bool extended_code = false;     // a facility whose code 0xFF extends
    bool network_facility = false;  // a facility past a network's marker
    bool extended_clear = false;    // a clear with an address block
    bool a_format = false;
    std::string toa_npi_called, toa_npi_calling;  // TOA, NPI and digits, as tshark shows them
    const char* cause_low_name = nullptr;
};

std::string address_text(const Address& a, bool with_toa_npi) {
    // With the flag set, the type of address and the numbering plan go before the digits in
    // decimal: 1, 1 and "234" give "11234". Either one is left out when it is not present.
    std::string s;
    if (with_toa_npi && a.toa.present) s += std::to_string(a.toa.value);
    if (with_toa_npi && a.npi.present) s += std::to_string(a.npi.value);
    return s + a.digits.text();
}

Deep deep_view(Octets p, const X25& h) {
    Deep d;
    const Detail x = decode_detail(p, h);
    View& v = d.view;
    v.cut = x.cut_short;
    const Addresses& b = x.addresses;
    if (b.present) {
        d.a_format = b.a_format;
        v.called = address_text(b.called, false);
        v.calling = address_text(b.calling, false);
        d.toa_npi_called = address_text(b.called, true);
        d.toa_npi_calling = address_text(b.calling, true);
        v.called_length = std::to_string(b.called.length.value);
        v.calling_length = std::to_string(b.calling.length.value);
        // Only a clear is marked, not its confirmation; the address block is what tells the
        // extended format from the short one.
        d.extended_clear = h.packet == Packet::kClear;
    }
    FacilityWalk walk(p, x.facilities);
    Facility f;
    while (walk.next(f)) {
        // deep_facility reports through the last argument whether an unnamed code lies in a
        // network's section, so the flag describes the packet and not a single facility.
        v.facilities.push_back(deep_facility(p, f, d.network_facility));
        if (f.extensions != 0) d.extended_code = true;
    }
    if (x.cause.code.present) {
        v.cause = hex2(x.cause.code.value);
        // A missing name becomes an empty string here and for the diagnostic below, as a
        // std::string cannot be built from a null pointer.
        v.cause_name = x.cause.name != nullptr ? x.cause.name : "";
        d.cause_low_name = x.cause.low_name;
    }
    if (x.diagnostic.present) {
        v.diagnostic = std::to_string(x.diagnostic.value);
        const char* name = diagnostic_name(x.diagnostic.value);
        v.diagnostic_name = name != nullptr ? name : "";
    }
    if (x.protocol.id.present) v.protocol = hex2(x.protocol.id.value);
    if (x.registration.length.present)
        v.registration_length = std::to_string(x.registration.length.value);
    return d;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A name of ours against tshark's, through the wording table.
void same_name(const std::string& ours, const std::string& theirs, bool seen[]) {
    // Names that agree once case, blanks and punctuation are gone return before the table is used,
    // so the wording difference is marked only when the words themselves differ.
    if (plain(ours) == plain(theirs)) return;
    std::string worded = lower(ours);
    // Pairs are applied in table order, each at its first occurrence only, and a later pair sees
    // what an earlier one has replaced. "Timer expired for" thus becomes "time expired for" before
    // the comparison.
    for (const auto& [from, to] : kWording) {
        const size_t at = worded.find(lower(from));
        if (at != std::string::npos) worded.replace(at, std::string(from).size(), lower(to));
    }
    EXPECT_EQ(plain(worded), plain(theirs)) << ours << " / " << theirs;
    seen[kWordingDiffers] = true;
}

// The packet type's names in tshark's "Incoming call/Call request".
std::vector<std::string> tshark_type_names(const TPacket& p) {
    std::vector<std::string> out;
    for (const TField& t : p.fields) {
        if (t.name != "x25.type") continue;
        // The label and trailing code are removed first, then the text is split at the slash; a
        // type with one name for both sides gives one element.
        std::istringstream names(shown_name(t.showname));
        std::string name;
        while (std::getline(names, name, '/'))
            out.push_back(plain(name));
    }
    return out;
}

void compare(const Deep& ours, const TPacket& tp, const X25& h, Side side, bool seen[]) {
    const View theirs = tshark_view(tp);
    const View& v = ours.view;

    const char* name = side_name(h, side);
    // These are pointers, so the test is whether side_name returned the very string packet_name
    // gives, not whether two texts are equal. The type name is checked only when they differ.
    if (name != packet_name(h.packet)) {
        const std::vector<std::string> both = tshark_type_names(tp);
        EXPECT_NE(std::find(both.begin(), both.end(), plain(name)), both.end()) << name;
        if (both.size() == 2) seen[kBothSides] = true;
    }

    if (ours.extended_code) {
        seen[kExtendedCode] = true;
        return;
    }
    // The marks are compared before leaving, so a packet that only one side finds cut short still
    // fails. When ours is cut, the remaining fields are not compared, because tshark shows no
    // facilities for it.
    EXPECT_EQ(v.cut, theirs.cut) << "cut short / malformed";
    if (v.cut) {
        seen[kCutAsMalformed] = true;
        return;
    }

    // The second condition keeps the exception tied to what tshark really shows: if it gave an
    // address length for such a clear, the addresses would be compared below and this difference
    // would no longer be marked.
    if (ours.extended_clear && theirs.called_length.empty()) {
        seen[kExtendedClear] = true;
    } else if (ours.a_format && (v.called_length != "0" || v.calling_length != "0")) {
        // Reached only when at least one address has a length; with both at zero there are no
        // leading digits to allow for, and the ordinary comparison applies.
        EXPECT_EQ(ours.toa_npi_called, theirs.called);
        EXPECT_EQ(ours.toa_npi_calling, theirs.calling);
        EXPECT_EQ(v.called_length, theirs.called_length);
        seen[kToaNpiAsDigits] = true;
        // The calling length is noted and not required to match. A length octet of 12 is 0x0C,
        // whose high nibble is 0, so tshark would show 0 against our 12.
        if (v.calling_length != theirs.calling_length) seen[kToaNpiLengths] = true;
    } else {
        EXPECT_EQ(v.called, theirs.called);
        EXPECT_EQ(v.calling, theirs.calling);
        EXPECT_EQ(v.called_length, theirs.called_length);
        EXPECT_EQ(v.calling_length, theirs.calling_length);
        if (!ours.extended_clear) {
            // An assertion, since the loop indexes both lists with the same i. On failure it
            // leaves compare, and agree goes on with the next record.
            ASSERT_EQ(v.facilities.size(), theirs.facilities.size());
            for (size_t i = 0; i < v.facilities.size(); ++i) {
                const std::string& f = v.facilities[i];
                // No colon means that deep_facility gave the code alone. tshark may still have
                // added values to its string, so only its first two characters, the code, are
                // compared.
                if (f.find(':') == std::string::npos && ours.network_facility) {
                    EXPECT_EQ(f, theirs.facilities[i].substr(0, 2));
                    seen[kNetworkFacilities] = true;
                } else if (f.find(':') != std::string::npos) {
                    // With values on our side the whole strings must match, including the order of
                    // the keys.
                    EXPECT_EQ(f, theirs.facilities[i]);
                } else {
                    EXPECT_EQ(f, theirs.facilities[i].substr(0, 2));
                }
            }
        }
    }

    EXPECT_EQ(v.cause, theirs.cause);
    if (!v.cause.empty()) {
        same_name(v.cause_name, theirs.cause_name, seen);
        // A low name is present when the low bits carry a meaning of their own, which tshark
        // drops; just the general name went into the comparison above.
        if (ours.cause_low_name != nullptr) seen[kBit8Causes] = true;
    }
    EXPECT_EQ(v.diagnostic, theirs.diagnostic);
    if (h.packet == Packet::kRegistC) {
        seen[kRegistrationDiagnostic] = true;
    } else if (!v.diagnostic_name.empty()) {
        same_name(v.diagnostic_name, theirs.diagnostic_name, seen);
    }
    // The protocol identifier comes from user data, and tshark does not read that part of an
    // extended clear.
    if (!ours.extended_clear) {
        EXPECT_EQ(v.protocol, theirs.protocol);
    }
    EXPECT_EQ(v.registration_length, theirs.registration_length);
}

struct Totals {
    // records counts every record read, packets those handed to compare, and with_detail those of
    // them with facilities, a cause or an address block.
    size_t records = 0, packets = 0, with_detail = 0;
};

// Converts one trace, has tshark decode it, and compares every packet.
Totals agree(const std::string& tshark, const std::vector<unsigned char>& trace, bool seen[]) {
    Totals n;
    Scratch dir;
    write_file(dir / "t.trc", std::string(trace.begin(), trace.end()));
    const Outcome conv = run_in(dir.dir(), LNK2PCAP_BIN, {"-q", "t.trc", "t.pcap"});
    EXPECT_EQ(conv.status, 0) << conv.err;
    const Outcome pdml = run_in(dir.dir(), tshark, {"-n", "-r", "t.pcap", "-T", "pdml"});
    EXPECT_EQ(pdml.status, 0) << pdml.err;
    const std::vector<TPacket> theirs = pdml_packets(pdml.out);

    MemoryTrace t(trace);
    for (trace::Record r; t.next(r);) {
        // Counted before any record is skipped, so that i stays in step with tshark's packets and
        // the final count covers frames without a packet and modulo-128 records too.
        const size_t i = n.records++;
        if (i >= theirs.size()) {
            ADD_FAILURE() << "tshark has fewer packets than the trace records";
            break;
        }
        const unsigned modulo = r.header.modulo128() ? 128 : 8;
        const Octets f{r.octets, r.size};
        const lapb::Lapb l = lapb::decode_lapb(f, modulo);
        // Frames that carry no packet have nothing for the X.25 decoder; they still take up their
        // index in tshark's list.
        if (!l.carries_packet()) continue;
        if (modulo == 128) {
            seen[kModulo128] = true;
            continue;
        }
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const Octets p = f.from(l.info_offset);
        const X25 h = decode_x25(p);
        // The DTE is the Snd side in these traces.
        const Side side = r.header.received() ? Side::kDce : Side::kDte;
        const Deep ours = deep_view(p, h);
        ++n.packets;
        // An address length is "0" and not empty when the block is there without digits, so such a
        // packet counts as well.
        if (!ours.view.facilities.empty() || !ours.view.cause.empty() ||
            !ours.view.called_length.empty())
            ++n.with_detail;
        compare(ours, theirs[i], h, side, seen);
    }
    EXPECT_EQ(n.records, theirs.size());
    return n;
}

std::vector<unsigned char> built(const Scratch& dir, const fs::path& text) {
    make_trace(dir / "built.trc", read_file(text));
    // The file is read back at once, which lets the next call with the same directory overwrite
    // it.
    const std::string s = read_file(dir / "built.trc");
    return {s.begin(), s.end()};
}

TEST(TsharkDeepAgreement, SampleFixtureAndGeneratedTrace) {
    const std::optional<std::string> tshark = find_tshark();
    if (!tshark) GTEST_SKIP() << "tshark is not installed";
    // Shared by all three traces: a difference has to show up in at least one of them, not in
    // each.
    bool seen[std::size(kDifferences)] = {};
    Scratch dir;
    const fs::path data(TEST_DATA_DIR);
    const struct {
        const char* name;
        std::vector<unsigned char> trace;
        // The least number of packets with detail the trace must yield, so that the test cannot
        // pass because decoding found next to nothing to compare.
        size_t min_detail;
    } traces[] = {
        {"sample", built(dir, data / ".." / "examples" / "sample.trc.txt"), 4},
        {"fixture", built(dir, data / "deep" / "calls.trc.txt"), 20},
        {"generated", tracegen::make_trace(400'000, 20240605), 50},
    };
    for (const auto& t : traces) {
        SCOPED_TRACE(t.name);
        const Totals n = agree(*tshark, t.trace, seen);
        EXPECT_GE(n.with_detail, t.min_detail) << n.packets << " packets compared";
    }
    // Checked after the loop, when the marks of all the traces have been gathered.
    expect_every_difference_seen(kDifferences, seen);
}

}  // namespace
