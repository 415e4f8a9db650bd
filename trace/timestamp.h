// Time of day of a record: PC timer ticks (18.206 a second) to "HH:MM:SS.T".
#pragma once

#include <cstdint>

// Writes the ten-character text and two zero bytes into timer_string[0..11].
void GetTimeStampString(uint32_t current_ticks, unsigned char* timer_string);

// Writes the two decimal digits of value (0 to 99) and the separator chosen by flag
// (0 ':', 1 a zero byte, anything else '.') at buffer[0..2].
void HexToString(unsigned char* buffer, uint8_t value, uint8_t flag);
