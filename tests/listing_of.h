// Runs decoder calls against a real listing descriptor and returns what reached the file.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "hex.h"
#include "listing/x25dec.h"
#include "sysio/sysio.h"

template <typename Fn>
std::string listing_of(Fn&& fn) {
    const Scratch dir;
    const std::string path = (dir / "listing").string();
    dfile_handle = sysio::open_write(path.c_str());
    fn();
    sysio::close(dfile_handle);
    dfile_handle = 1;
    return read_file(path);
}

struct DisplaySettings {
    int mode = 0, ascii = 0, complete = 0;
};

// One record through the dispatcher. The frame is a heap copy of exactly its size, so the
// sanitizer sees a read past its end.
inline std::string entry_of(const std::vector<unsigned char>& frame, unsigned direction,
                            unsigned mode_flag, DisplaySettings s,
                            const char* time_stamp = "08:30:00.0") {
    decode_mode = s.mode;
    is_ascii_display = s.ascii;
    is_complete_display = s.complete;
    std::vector<unsigned char> copy(frame);
    const auto* stamp = reinterpret_cast<const unsigned char*>(time_stamp);
    return listing_of([&] {
        X25Worker(copy.empty() ? nullptr : copy.data(), copy.size(), stamp, direction, mode_flag);
    });
}
