// lnkshow's listing: the dispatch of each record by decode mode, and the entries of the three
// modes, printed from the fields the decoders (decode/) give. The line they are built in and
// the output path are in listing/line.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "listing/line.h"

// The LAPB modulo of the record being listed: 0 modulo 8, 1 modulo 128.
extern uint8_t f_modulo;

// f_modulo as the decoders take it: 8 or 128.
inline unsigned record_modulo() {
    return f_modulo == 0 ? 8 : 128;
}

extern const char* const FrameNameTable[11];
extern const char* const PacketNameTable[18];

void disp_header(int mode);
void X25Worker(const unsigned char* buffer, size_t frame_size, const unsigned char* time_stamp,
               unsigned direction, unsigned mode_flag);

// The printers build their entry in `line` from the decoders' fields and leave it there for
// X25Worker to end.
void X25Frame(Line& line, const unsigned char* time_stamp, const unsigned char* ptr,
              size_t frame_size, uint8_t color);
void X25Packet(Line& line, const unsigned char* time_stamp, const unsigned char* ptr,
               size_t frame_size, uint8_t color);
