// A trace back to its text: every record as the line that mktrace turns into the very same
// octets. A frame is written by name where its form gives back every octet, and in hex
// otherwise; either way a comment names the frame and the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "text/encode.h"

namespace text {

struct Record {
    uint8_t flags = 0;
    uint8_t oct1 = 0;
    uint32_t ticks = 0;
    uint16_t length = 0;              // the length field
    const uint8_t* octets = nullptr;  // the frame octets present: length, or fewer at the end
    size_t size = 0;
};

class Writer {
   public:
    explicit Writer(bool relative_times) : relative_(relative_times) {}

    // The title line(s): `title "..."`, or `notitle` and the octets as they are for a file that
    // is empty or ends inside its title. present octets of a title whose length octet is length.
    std::string title(const uint8_t* text, size_t present, size_t length, bool have_length) const;

    // "dte rcv" when the DTE is the Rcv side: the addresses then follow from it.
    std::string dte_line(bool dte_received);

    // One record's line.
    std::string record(const Record& r);

    // The octets of a record header the file ends inside.
    std::string cut_header(const uint8_t* octets, size_t size) const;

    // The frame part alone (what follows the ':'), by name where that gives back the octets.
    // why tells what keeps it in hex when it is.
    std::string frame(const uint8_t* octets, size_t size, unsigned direction, unsigned mode_bits,
                      std::string* why = nullptr);

   private:
    bool relative_;
    std::optional<uint32_t> previous_;
    Encoder check_;
};

// The comment of a frame: the listing's names of the frame and of the packet it carries.
std::string frame_comment(const uint8_t* octets, size_t size, unsigned mode_bits);

}  // namespace text
