/*
 * Decodes a call's stored set-up packet into plain values for a report, and looks up the words for
 * cause and diagnostic codes. The functions that take a call start from call.setup.view() and
 * return an empty result when it holds no octets, before any decoding. decode_x25() gives the
 * header that the address and detail decoders then need. No state is kept, so each function
 * decodes the packet afresh.
 */
#include "report/call_facts.h"

#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "decode/x25_names.h"

namespace report {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(Octets o) {
    std::string s;
    for (size_t i = 0; i < o.size; ++i) {
        s += kHex[o.at(i) >> 4];
        s += kHex[o.at(i) & 0x0F];
    }
    return s;
}

// The test is on the length being present, not on its value, so a length of zero still yields a
// fact; nullopt means there was no length.
std::optional<AddressFact> address(const x25::Address& a) {
    if (!a.length.present) return std::nullopt;
    AddressFact f;
    f.digits = a.digits.text();
    f.toa = a.toa;
    f.npi = a.npi;
    f.cut_short = a.cut_short;
    return f;
}

x25::CauseTable table(CauseKind kind) {
    switch (kind) {
        case CauseKind::kResetting:
            return x25::CauseTable::kResetting;
        case CauseKind::kRestarting:
            return x25::CauseTable::kRestarting;
        // Leaves the switch for the return below it, which also gives a value outside the
        // enumerators a table.
        case CauseKind::kClearing:
            break;
    }
    return x25::CauseTable::kClearing;
}

}  // namespace

CallFacts call_facts(const analysis::Call& call) {
    CallFacts facts;
    const Octets p = call.setup.view();
    if (p.size == 0) return facts;
    const x25::X25 header = x25::decode_x25(p);
    const x25::Detail d = x25::decode_detail(p, header);
    if (d.addresses.present) {
        facts.called = address(d.addresses.called);
        facts.calling = address(d.addresses.calling);
    }
    x25::FacilityWalk walk(p, d.facilities);
    for (x25::Facility f; walk.next(f);) {
        FacilityFact fact;
        fact.code = f.code;
        // A std::string cannot be assigned from a null pointer, so a facility without a name keeps
        // the empty string.
        if (f.name != nullptr) fact.name = f.name;
        fact.value = x25::facility_value(p, f);
        facts.facilities.push_back(std::move(fact));
    }
    facts.facilities_cut_short = d.facilities.cut_short;
    if (d.user_data.present()) facts.user_data = hex(d.user_data.in(p));
    if (d.protocol.id.present) {
        facts.protocol_id = d.protocol.id.value;
        if (d.protocol.name != nullptr) facts.protocol = d.protocol.name;
    }
    return facts;
}

Octets setup_tail(const analysis::Call& call) {
    const Octets p = call.setup.view();
    if (p.size == 0) return {};
    const x25::X25 header = x25::decode_x25(p);
    if (header.packet != x25::Packet::kCall) return {};
    const x25::Addresses a = x25::decode_call_addresses(p, header);
    if (!a.present || a.cut_short) return {};
    return p.from(a.end);
}

x25::Addresses setup_addresses(const analysis::Call& call) {
    const Octets p = call.setup.view();
    if (p.size == 0) return {};
    const x25::X25 header = x25::decode_x25(p);
    // A call packet needs only its address block decoded; other packets go through the full detail
    // decoder.
    if (header.packet == x25::Packet::kCall) return x25::decode_call_addresses(p, header);
    return x25::decode_detail(p, header).addresses;
}

std::string cause_name(CauseKind kind, unsigned cause) {
    // Keeps the low eight bits, since the decoder is given a single octet: 0x105 would be looked
    // up as 0x05.
    const unsigned char octet = static_cast<unsigned char>(cause);
    const x25::Cause c = x25::decode_cause(table(kind), Octets{&octet, 1}, 0);
    std::string name = c.name != nullptr ? c.name : "";
    if (c.low_name != nullptr && c.low_bits != 0) name += std::string(" (") + c.low_name + ")";
    return name;
}

std::string diagnostic_name(unsigned diagnostic) {
    const char* name = x25::diagnostic_name(diagnostic);
    return name != nullptr ? name : "";
}

}  // namespace report
