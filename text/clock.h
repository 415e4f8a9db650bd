// Times of day in a trace text, both ways. The recorder's clock counts PC timer ticks, 18.206 a
// second; a tenth of a second holds one or two ticks.
//
//   HH:MM:SS.T        the smallest tick count the listing shows as that time
//   HH:MM:SS.TTT      2 to 6 decimals: the nearest tick
//   +S.TTT            0 to 6 decimals: the previous record's tick count plus the nearest
//                     whole number of ticks
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// True for a word that is a time: it starts with a digit or a '+'.
bool is_time_word(std::string_view word);

// The tick count of a time word; previous is the tick count of the record before, if any.
// Throws Error.
uint32_t parse_time(std::string_view word, std::optional<uint32_t> previous);

// The record field that gives back exactly this tick count: "HH:MM:SS.T" where that does,
// else "HH:MM:SS.TTT", else "ticks=N"; with previous given, "+S.T" where that does.
std::string time_field(uint32_t ticks, std::optional<uint32_t> previous);

}  // namespace text
