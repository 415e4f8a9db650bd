// Text into HTML: every text written into the page goes through escape() or, straight from a
// trace, escape_octets(), so that no octet of it can open a tag, end an attribute or break the
// page's encoding.
#pragma once

#include <string>
#include <string_view>

namespace page {

// Appends text of the report's own (UTF-8) as HTML character data that is also safe inside a
// quoted attribute value: & < > " ' become references, and control octets show as the Unicode
// control pictures (U+2400 on), so that no octet can open a tag or end an attribute.
void escape(std::string& out, std::string_view text);

// The same for octets straight from a trace (a title, user data): an octet from 0xA0 up is its
// Latin-1 character, as the JSON report reads it, and one of the C1 range (0x80 to 0x9F),
// which has no glyph, shows as U+FFFD. The page stays valid UTF-8 whatever the trace holds.
void escape_octets(std::string& out, std::string_view octets);
std::string escaped(std::string_view text);

// A JSON string of the characters escape() (octets false) or escape_octets() (octets true)
// shows, every one outside printable ASCII and every HTML metacharacter as a \u escape, so the
// page's data holds no octet that could end its element.
void json_string(std::string& out, std::string_view text, bool octets);

// A number with at most `decimals` digits after the point, trailing zeros dropped: the short
// form SVG coordinates are written in.
void number(std::string& out, double value, int decimals = 1);

// Digits grouped by thousands with a narrow no-break space, as the report prints counts: "3 120".
std::string grouped(unsigned long long value);

}  // namespace page
