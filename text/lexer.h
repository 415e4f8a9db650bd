// The words of a trace text: blanks between words, quoted strings kept whole, numbers in
// decimal or 0x hexadecimal, and octets as hex pairs, HH*N repeats and C-escaped strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/record.h"

namespace text {

using Bytes = std::vector<uint8_t>;

// The most octets a record can hold.
constexpr size_t kMaxOctets = trace::kMaxFrame;

// Thrown with the reason only; whoever reads the lines adds where it happened.
struct Error {
    std::string reason;
};

[[noreturn]] void fail(std::string reason);

// A word as messages show it: cut after 60 characters (never inside a UTF-8 one), with "...";
// quoted() puts it in single quotes.
std::string clip(std::string_view text);
std::string quoted(std::string_view text);
std::string lower(std::string_view text);

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c);
int hex_value(char c);

std::string_view trim(std::string_view text);

// The words of text; a quoted string is part of its word with its blanks.
std::vector<std::string_view> split_words(std::string_view text);

// The words of text between blanks, a quote an octet like any other: for fields, where a
// string has no place.
std::vector<std::string_view> split_blanks(std::string_view text);

// Where the first c outside a quoted string stands, or npos.
size_t find_unquoted(std::string_view text, char c);

// A number in decimal, or in hexadecimal after 0x, from 0 to max.
uint64_t parse_number(std::string_view text, uint64_t max, std::string_view what);

// Decimal digits only, from min to max (the record fields' own rule: a stray sign or hex prefix
// in a fixture is a mistake worth stopping for).
uint64_t parse_decimal(std::string_view text, uint64_t min, uint64_t max, std::string_view what);

// One octet as one or two hex digits, as in flags=0C.
uint8_t parse_hex_octet(std::string_view text, std::string_view what);

// Appends the octets of text: hex pairs with or without blanks, HH*N for N (1 to 65535) octets
// HH, and "strings" with the C escapes \\ \" \' \? \a \b \f \n \r \t \v, \xHH and \NNN octal.
// out may hold no more than kMaxOctets afterwards.
void append_octets(std::string_view text, Bytes& out);

// Reads the quoted string at the start of text and returns its octets; text is left after the
// closing quote.
Bytes take_string(std::string_view& text);

// The other way: octets as a quoted string that take_string reads back to the same octets.
std::string string_literal(const uint8_t* data, size_t size);

// Octets as hex pairs with a blank between them; a run of eight or more equal octets as HH*N.
std::string hex_octets(const uint8_t* data, size_t size);

// Octets the way a person reads them: printable runs as strings, the rest as hex pairs.
std::string data_octets(const uint8_t* data, size_t size);

}  // namespace text
