// The playback driver: options, the head of the listing, and the record loop.
#pragma once

// Runs the whole program; returns the exit status (0 listed, 1 usage or option error,
// 2 reading the trace or writing the listing failed).
int lnkshow_main(int argc, char** argv);

// Parses the options into the settings and opens the files they name. Every error prints its
// message and the parsing goes on; returns 1 when any error was found, else 0.
int proc_input(int argc, char** argv);
