// Time of day of a record: PC timer ticks (18.206 a second) to "HH:MM:SS.T".
#include "trace/timestamp.h"

void HexToString(unsigned char* buffer, uint8_t value, uint8_t flag) {
    buffer[0] = static_cast<unsigned char>('0' + value / 10 % 10);
    buffer[1] = static_cast<unsigned char>('0' + value % 10);
    buffer[2] = flag == 0 ? ':' : flag == 1 ? '\0' : '.';
}

void GetTimeStampString(uint32_t current_ticks, unsigned char* timer_string) {
    // The arithmetic is 32-bit on purpose: tick counts past 2^32 / 1000 wrap exactly as the
    // recorder's own clock text did, and the listing has to show the same time.
    uint32_t seconds = current_ticks * 1000u / 18206u;
    uint32_t tenth_of_seconds = (current_ticks * 10000u - seconds * 182060u) / 18206u;

    uint32_t total_minutes = seconds / 60;
    seconds %= 60;
    uint32_t minutes = total_minutes % 60;
    uint32_t hours = total_minutes / 60 % 24;  // the recorder's clock starts again after 23

    unsigned char* p = timer_string;
    HexToString(p, static_cast<uint8_t>(hours), 0);
    p += 3;
    HexToString(p, static_cast<uint8_t>(minutes), 0);
    p += 3;
    HexToString(p, static_cast<uint8_t>(seconds), 2);
    p += 3;
    // The tenths go in as a two-digit field; keep its second digit only.
    HexToString(p, static_cast<uint8_t>(tenth_of_seconds), 1);
    p[0] = p[1];
    p[1] = '\0';
}
