// X.25 code tables, one {code, name} table per field.
#include "decode/x25_names.h"

#include "decode/octets.h"

namespace x25 {

namespace {

using Name = NameCode<const char*>;

// Keys are whole facility codes, with no bits masked off, so codes that differ only in their upper
// bits are separate rows: 0x03 is a closed user group selection, 0x43 a window size. 0x00 has a
// row of its own, so a marker comes back with a name and not as an unknown code. Row order carries
// no meaning for the lookup, which scans from the top and stops at the first match; a second row
// with the same code would never be reached.
constexpr Name kFacilities[] = {
    {0x00, "marker"},
    {0x01, "reverse charging and fast select"},
    {0x02, "throughput class"},
    {0x03, "closed user group selection"},
    {0x04, "charging information request"},
    {0x08, "called line address modified notification"},
    {0x09, "closed user group with outgoing access selection"},
    {0x0A, "minimum throughput class"},
    {0x0B, "expedited data negotiation"},
    {0x41, "bilateral closed user group selection"},
    {0x42, "packet size"},
    {0x43, "window size"},
    {0x44, "RPOA selection"},
    {0x47, "closed user group selection (extended)"},
    {0x48, "closed user group with outgoing access selection (extended)"},
    {0x49, "transit delay selection and indication"},
    {0xC1, "charging: call duration"},
    {0xC2, "charging: segment count"},
    {0xC3, "call redirection or deflection notification"},
    {0xC4, "RPOA selection (extended)"},
    {0xC5, "charging: monetary unit"},
    {0xC6, "NUI selection"},
    {0xC9, "called address extension"},
    {0xCA, "end-to-end transit delay"},
    {0xCB, "calling address extension"},
    {0xD1, "call deflection selection"},
    {0xD2, "priority"},
};

// Causes as a network sends them with bit 8 clear. ISO 8208 also has a private network send
// these with bit 8 set, and adds the two gateway codes.
constexpr Name kClearing[] = {
    {0x00, "DTE originated"},
    {0x01, "number busy"},
    {0x03, "invalid facility request"},
    {0x05, "network congestion"},
    {0x09, "out of order"},
    {0x0B, "access barred"},
    {0x0D, "not obtainable"},
    {0x11, "remote procedure error"},
    {0x13, "local procedure error"},
    {0x15, "RPOA out of order"},
    {0x19, "reverse charging acceptance not subscribed"},
    {0x21, "incompatible destination"},
    {0x29, "fast select acceptance not subscribed"},
    {0x39, "ship absent"},
    {0xC1, "gateway-detected procedure error"},
    {0xC3, "gateway congestion"},
};

// Cause codes mean something only within their own table. 0x05 is a local procedure error here but
// network congestion for a clearing, and 0x01 is out of order here but number busy there, so rows
// can't be shared or merged between the cause tables.
constexpr Name kResetting[] = {
    {0x00, "DTE originated"},         {0x01, "out of order"},
    {0x03, "remote procedure error"}, {0x05, "local procedure error"},
    {0x07, "network congestion"},     {0x09, "remote DTE operational"},
    {0x0F, "network operational"},    {0x11, "incompatible destination"},
    {0x1D, "network out of order"},
};

// 0x03 is network congestion here, while the registration table has it as an invalid facility
// request. 0x7F stands in both with the same text, so a change of wording has to be made twice.
constexpr Name kRestarting[] = {
    {0x00, "DTE restarting"},
    {0x01, "local procedure error"},
    {0x03, "network congestion"},
    {0x07, "network operational"},
    {0x7F, "registration/cancellation confirmed"},
};

// There is no row for 0x00 here, unlike in the other three cause tables, so a zero cause gets a
// null pointer from cause_name.
constexpr Name kRegistration[] = {
    {0x03, "invalid facility request"},
    {0x05, "network congestion"},
    {0x13, "local procedure error"},
    {0x7F, "registration/cancellation confirmed"},
};

// Codes are decimal here, where most of the other tables use hexadecimal. A row that names a whole
// group, such as 64, answers only for its own code: 79 has no row and gets no name, not the text
// of 64. Texts are not unique either: 227 and 244 read the same, as do 228 and 245, so a name
// can't be turned back into its code, and a listing that must tell them apart has to show the
// number too.
constexpr Name kDiagnostics[] = {
    {0, "no additional information"},
    {1, "invalid P(S)"},
    {2, "invalid P(R)"},
    {16, "packet type invalid"},
    {17, "packet type invalid for state r1"},
    {18, "packet type invalid for state r2"},
    {19, "packet type invalid for state r3"},
    {20, "packet type invalid for state p1"},
    {21, "packet type invalid for state p2"},
    {22, "packet type invalid for state p3"},
    {23, "packet type invalid for state p4"},
    {24, "packet type invalid for state p5"},
    {25, "packet type invalid for state p6"},
    {26, "packet type invalid for state p7"},
    {27, "packet type invalid for state d1"},
    {28, "packet type invalid for state d2"},
    {29, "packet type invalid for state d3"},
    {32, "packet not allowed"},
    {33, "unidentifiable packet"},
    {34, "call on one-way logical channel"},
    {35, "invalid packet type on a permanent virtual circuit"},
    {36, "packet on unassigned logical channel"},
    {37, "reject not subscribed to"},
    {38, "packet too short"},
    {39, "packet too long"},
    {40, "invalid general format identifier"},
    {41, "restart or registration packet with nonzero bits"},
    {42, "packet type not compatible with facility"},
    {43, "unauthorised interrupt confirmation"},
    {44, "unauthorised interrupt"},
    {45, "unauthorised reject"},
    {48, "timer expired"},
    {49, "timer expired for incoming call"},
    {50, "timer expired for clear indication"},
    {51, "timer expired for reset indication"},
    {52, "timer expired for restart indication"},
    {53, "timer expired for call deflection"},
    {64, "call set-up, call clearing or registration problem"},
    {65, "facility/registration code not allowed"},
    {66, "facility parameter not allowed"},
    {67, "invalid called DTE address"},
    {68, "invalid calling DTE address"},
    {69, "invalid facility/registration length"},
    {70, "incoming call barred"},
    {71, "no logical channel available"},
    {72, "call collision"},
    {73, "duplicate facility requested"},
    {74, "non-zero address length"},
    {75, "non-zero facility length"},
    {76, "facility not provided when expected"},
    {77, "invalid CCITT-specified DTE facility"},
    {78, "maximum number of call redirections or deflections exceeded"},
    {80, "miscellaneous"},
    {81, "improper cause code from DTE"},
    {82, "not aligned octet"},
    {83, "inconsistent Q bit setting"},
    {84, "NUI problem"},
    {112, "international problem"},
    {113, "remote network problem"},
    {114, "international protocol problem"},
    {115, "international link out of order"},
    {116, "international link busy"},
    {117, "transit network facility problem"},
    {118, "remote network facility problem"},
    {119, "international routing problem"},
    {120, "temporary routing problem"},
    {121, "unknown called DNIC"},
    {122, "maintenance action"},
    {144, "timer expired or retransmission count surpassed"},
    {145, "timer expired or retransmission count surpassed for interrupt confirmation"},
    {146, "timer expired or retransmission count surpassed for data"},
    {147, "timer expired or retransmission count surpassed for reject"},
    {160, "DTE-specific signals"},
    {161, "DTE operational"},
    {162, "DTE not operational"},
    {163, "DTE resource constraint"},
    {164, "fast select not subscribed"},
    {165, "invalid partially full DATA packet"},
    {166, "D-bit procedure not supported"},
    {167, "registration/cancellation confirmed"},
    {224, "OSI network service problem"},
    {225, "disconnection, transient condition"},
    {226, "disconnection, permanent condition"},
    {227, "connection rejection, reason unspecified, transient condition"},
    {228, "connection rejection, reason unspecified, permanent condition"},
    {229, "connection rejection, quality of service not available, transient condition"},
    {230, "connection rejection, quality of service not available, permanent condition"},
    {231, "connection rejection, NSAP unreachable, transient condition"},
    {232, "connection rejection, NSAP unreachable, permanent condition"},
    {233, "reset, reason unspecified"},
    {234, "reset, congestion"},
    {235, "connection rejection, NSAP address unknown, permanent condition"},
    {240, "higher layer initiated"},
    {241, "disconnection, normal"},
    {242, "disconnection, abnormal"},
    {243, "disconnection, incompatible information in user data"},
    {244, "connection rejection, reason unspecified, transient condition"},
    {245, "connection rejection, reason unspecified, permanent condition"},
    {246, "connection rejection, quality of service not available, transient condition"},
    {247, "connection rejection, quality of service not available, permanent condition"},
    {248, "connection rejection, incompatible information in user data"},
    {249, "connection rejection, unrecognisable protocol identifier in user data"},
    {250, "reset, user resynchronisation"},
};

// Matched against the whole identifier octet, so 0xCC gives IP, while its top two bits alone would
// select a row of the use class table below.
constexpr Name kProtocols[] = {
    {0x01, "X.29 PAD"}, {0x80, "SNAP"}, {0x81, "CLNP"}, {0x82, "ES-IS"},
    {0x83, "IS-IS"},    {0x8E, "IPv6"}, {0xCC, "IP"},
};

// Keyed by the two-bit value 0 to 3, not by the bits in their place in the octet.
constexpr Name kUseClasses[] = {
    {0, "CCITT"},
    {1, "national"},
    {2, "international user bodies"},
    {3, "DTE-DTE"},
};

// Only codes with bits 8 and 7 not both set need a row; address_modified_reason answers the 64
// codes 0xC0 to 0xFF before it looks here.
constexpr Name kAddressModified[] = {
    {0x01, "call redirection, originally called DTE busy"},
    {0x07, "call distribution within a hunt group"},
    {0x09, "call redirection, originally called DTE out of order"},
    {0x0F, "systematic call redirection"},
};

// Zero is a real status with a name, not a sign that the status is absent. The codes have gaps,
// for example 0x01 to 0x07, which get no name.
constexpr Name kPvcStatus[] = {
    {0x00, "waiting to connect"},
    {0x08, "destination disconnected"},
    {0x09, "PVC/TCP connection refused"},
    {0x0A, "PVC/TCP routing error"},
    {0x0B, "PVC/TCP connect timed out"},
    {0x10, "trying to connect via TCP"},
    {0x11, "awaiting PVC-SETUP reply"},
    {0x12, "connected"},
    {0x13, "no such destination interface"},
    {0x14, "destination interface is not up"},
    {0x15, "non-X.25 destination interface"},
    {0x16, "no such destination PVC"},
    {0x17, "destination PVC configuration mismatch"},
    {0x18, "mismatched flow control values"},
    {0x19, "cannot support flow control values"},
    {0x1A, "PVC set-up protocol error"},
};

}  // namespace

// The result points to a string literal: it stays valid for the whole run and must not be freed or
// written to. The same holds for the other lookups here.
const char* facility_name(unsigned code) {
    // The cast is needed because lookup_name deduces its name type from both the table and the
    // fallback; a bare nullptr has a type of its own, and the deduction would fail.
    return lookup_name(kFacilities, code, static_cast<const char*>(nullptr));
}

// The code is compared as given; bit 8 is not stripped here. A caller holding 0x81 must clear the
// bit first to get 0x01, "number busy". It must not do so for the gateway codes: 0xC1 has a
// clearing row, but 0x41 has none.
const char* cause_name(CauseTable table, unsigned code) {
    // Typed as const char* so that it agrees with the tables' name type when lookup_name deduces
    // it.
    const char* none = nullptr;
    // With no default label, a compiler that checks switches over enums can report a CauseTable
    // value added without a case.
    switch (table) {
        case CauseTable::kClearing:
            return lookup_name(kClearing, code, none);
        case CauseTable::kResetting:
            return lookup_name(kResetting, code, none);
        case CauseTable::kRestarting:
            return lookup_name(kRestarting, code, none);
        case CauseTable::kRegistration:
            return lookup_name(kRegistration, code, none);
    }
    // Reached only by a value outside the four enumerators, which a cast can produce; it is
    // treated like an unknown code.
    return none;
}

// Takes the diagnostic code alone, without the cause that came with it.
const char* diagnostic_name(unsigned code) {
    return lookup_name(kDiagnostics, code, static_cast<const char*>(nullptr));
}

const char* protocol_name(unsigned id) {
    return lookup_name(kProtocols, id, static_cast<const char*>(nullptr));
}

// The caller must shift the two bits down first: an octet of 0xCC gives 0xCC >> 6 = 3, "DTE-DTE",
// whereas 0xC0 itself matches no row.
const char* use_class_name(unsigned use_class) {
    // The fallback is a string literal and not a null pointer, so this result is never null, and a
    // null test can't detect a value outside 0 to 3.
    return lookup_name(kUseClasses, use_class, "");
}

// Both top bits must be set for the deflection answer: 0xC7 is taken as a deflection whatever its
// low bits, but 0x47 and 0x87 go on to the table, where they match nothing and give a null
// pointer.
const char* address_modified_reason(unsigned code) {
    // Bits 8 and 7 both set: the called DTE deflected the call; the other bits are its own.
    if ((code & 0xC0) == 0xC0) return "called DTE originated (call deflection)";
    // The code is looked up unmasked, so 0x07 finds the hunt group row only when its upper bits
    // are clear.
    return lookup_name(kAddressModified, code, static_cast<const char*>(nullptr));
}

const char* pvc_status_name(unsigned status) {
    return lookup_name(kPvcStatus, status, static_cast<const char*>(nullptr));
}

}  // namespace x25
