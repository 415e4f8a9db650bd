// The X.25 code tables the deep decoder names fields from: facilities (X.25 clause 7),
// clearing, resetting, restarting and registration causes (clause 5), diagnostics (Annex E),
// protocol identifiers of call user data (X.29, ISO/IEC TR 9577, RFC 1356) and the status of
// the PVC set-up packet of X.25 over TCP (RFC 1613). Names are lower case and unpadded; each
// lookup gives nullptr for a code no row names, and the caller chooses what to show then.
#pragma once

namespace x25 {

const char* facility_name(unsigned code);

enum class CauseTable { kClearing, kResetting, kRestarting, kRegistration };

// The name of a cause code with bit 8 clear (and the two gateway codes of ISO 8208 with it set).
const char* cause_name(CauseTable table, unsigned code);

const char* diagnostic_name(unsigned code);

const char* protocol_name(unsigned id);

// Bits 0xC0 of the first octet of call user data.
const char* use_class_name(unsigned use_class);

// Reason octet of the called line address modified notification and of the call redirection
// or deflection notification.
const char* address_modified_reason(unsigned code);

const char* pvc_status_name(unsigned status);

}  // namespace x25
