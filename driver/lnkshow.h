// The playback driver: options, the head of the listing, and the record loop.
#pragma once

#include "trace/record.h"

// The trace, and the names the trace and the listing were opened by (for messages).
extern int sfile_handle;
extern const char* infile;
extern const char* outfile;

// The frame being listed and the title, as large as the trace format lets them be.
extern unsigned char read_buf[trace::kMaxFrame];
extern char buffer1[trace::kMaxTitle + 1];

// "lnkshow: NAME: reason" on standard error, in one write. The name is shown with a line feed
// as \n, and every other control octet, or octet that is not part of a printable UTF-8
// character, as \xNN, so that a name can neither break the line nor act on a terminal.
void report_file_error(const char* name, int err);

// Runs the whole program; returns the exit status (0 listed, 1 usage or option error,
// 2 reading the trace or writing the listing failed).
int lnkshow_main(int argc, char** argv);

// Parses the options into the settings and opens the files they name. Every error prints its
// message and the parsing goes on; returns 1 when any error was found, else 0.
int proc_input(int argc, char** argv);
