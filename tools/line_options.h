// What lnkstat and lnk2json share: the options that set up the analysis of a line (the output,
// the side that is the DTE, the LAPB window, more XOT ports) and the opening of a trace or of
// an XOT capture in its place.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/model.h"
#include "analysis/sides.h"
#include "toolkit/toolkit.h"
#include "trace/record.h"
#include "xot/stream.h"

namespace lineopts {

// The codes of the shared long options that have no letter; a tool's own start at kOwn.
enum Code : int { kDte = 256, kWindow, kXotPort, kOwn };

constexpr char kShort[] = "o:";

struct Settings {
    analysis::Options analysis;
    std::string trace = "-", output = "-";
    std::vector<uint16_t> xot_ports{xot::kXotPort};
};

// The help of --dte, and of --xot-port, --help and --version, which end both tools' options, in
// the columns of both usage texts.
inline constexpr char kDteHelp[] =
    R"(      --dte=SIDE         snd or rcv: the side that is the DTE, whatever the
                         trace's link set-up says
)";
inline constexpr char kLastHelp[] =
    R"(      --xot-port=PORT    a capture: XOT on TCP port PORT too, besides 1998;
                         may be given again
  -h, --help             show this help and exit
  -V, --version          show the version and exit
)";

// -o, --output, --dte, --window and --xot-port, then the tool's own.
std::vector<option> options(std::initializer_list<option> own);

// --dte's value into o: -1 to go on, or the status of a usage error.
int take_dte(const std::string& value, analysis::Options& o);

// --threshold's NAME=VALUE (a number of 0 or more) into t: -1 to go on, or the status of a
// usage error.
int take_threshold(const std::string& value, analysis::Thresholds& t);

// One of the shared options into s: -1 to go on, or the status of a usage error. Any other
// code is the tool's, and left alone.
int take(int code, const char* value, Settings& s);

// Opens the trace named and the output (what names the output in the terminal refusal). A
// trace text given as the trace gets a warning. 0, or the exit status after its message.
int open(const Settings& s, toolkit::Input& in, toolkit::Output& out, const char* what);

// The sides of a trace that can be read twice (a file, gzip data or not, standard input
// redirected from one),
// from its deciding record, read ahead through a second opening of the same file: nothing for
// a pipe or a terminal, which the tool then holds records for (analysis/sides.h).
std::optional<analysis::SideDecision> read_ahead(const std::string& name, toolkit::Input& in);

// read_ahead() into the analysis options, unless --dte decided already.
void read_ahead(Settings& s, toolkit::Input& in);
void read_ahead(const std::string& name, toolkit::Input& in, analysis::Options& options);

// Once the trace is read: a record of length 0 that ended it (after `records` records) goes
// into the analysis and on standard error, and so does a hold that ran out.
std::string zero_length_warning(uint64_t record);
void stop_warnings(const toolkit::Input& in, analysis::Analysis& a, trace::Stop stop,
                   uint64_t records);

// A pcap or pcapng capture, to be read as XOT in the trace's place.
bool is_capture(toolkit::Input& in);

// The warnings of an XOT capture once read: cut inside a packet, or no TCP segment on an XOT
// port at all.
void capture_warnings(const toolkit::Input& in, const xot::Result& r);

}  // namespace lineopts
