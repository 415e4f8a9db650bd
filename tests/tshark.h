// tshark, for the tests that hold our reading of a capture against its own: where it is, and the
// fields it gives for every packet.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

// A program of Wireshark's (tshark, capinfos) on PATH, if it is there.
inline std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

inline std::optional<std::string> find_tshark() {
    return find_program("tshark");
}

// The items of text between separators, an empty last one included: "a\tb\t" is three.
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator))
        out.push_back(item);
    if (!text.empty() && text.back() == separator) out.push_back("");
    return out;
}

// `tshark -n -r capture -T fields OPTIONS -e FIELD...`, run in dir.
inline Outcome tshark_fields(const std::string& tshark, const std::filesystem::path& dir,
                             const std::string& capture, const std::vector<std::string>& options,
                             const std::vector<std::string>& fields) {
    std::vector<std::string> args = {"-n", "-r", capture, "-T", "fields"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& f : fields) {
        args.push_back("-e");
        args.push_back(f);
    }
    return run_in(dir, tshark, args);
}

// The rows of tshark's fields output: a packet a line, its fields between tabs.
inline std::vector<std::vector<std::string>> field_rows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        rows.push_back(split(line, '\t'));
    return rows;
}

// Where tshark's reading and ours differ by design. A test keeps its differences in a table,
// applies each only where it holds and marks it seen there; one that no longer shows up is
// reported, so that the table says only what is still true.
struct Difference {
    const char* name;
    const char* why;
};

template <size_t N>
void expect_every_difference_seen(const Difference (&differences)[N], const bool (&seen)[N]) {
    for (size_t k = 0; k < N; ++k) {
        EXPECT_TRUE(seen[k]) << "the difference '" << differences[k].name
                             << "' no longer shows up (" << differences[k].why
                             << "): take it out of the table";
    }
}
