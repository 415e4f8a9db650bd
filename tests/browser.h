// Headless Chromium for the page tests: the DOM after the page's script has run, the console
// messages it logged, and screenshots. Each run gets a new empty profile and no network.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"

// The browser: $CHROMIUM, else the one CMake found, else chromium on PATH.
inline std::optional<std::string> find_chromium() {
    if (const char* env = std::getenv("CHROMIUM"); env != nullptr && *env != '\0') return env;
#ifdef LNK_CHROMIUM
    if (std::string found = LNK_CHROMIUM; !found.empty() && found.find("NOTFOUND") == found.npos)
        return found;
#endif
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    return std::nullopt;
}

struct PageLoad {
    int status = -1;
    std::string dom;                   // --dump-dom: the document after its script ran
    std::vector<std::string> console;  // every console message and uncaught error
    std::string err;                   // the browser's whole log
};

struct LoadOptions {
    std::filesystem::path screenshot;  // when set, a PNG of the window instead of the DOM
    int width = 1280, height = 1600;
    bool scripts = true;
    std::string fragment;  // "#call-1": the page scrolled to (and its script opening) that part
};

inline PageLoad load_page(const std::string& chromium, const std::filesystem::path& html,
                          const LoadOptions& how = {}) {
    const Scratch profile;
    std::vector<std::string> args{"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--hide-scrollbars",
                                  "--enable-logging=stderr",
                                  "--v=0",
                                  "--user-data-dir=" + profile.dir().string()};
    // Chromium refuses to start its sandbox as root; anyone else keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (!how.scripts) args.push_back("--blink-settings=scriptEnabled=false");
    if (how.screenshot.empty()) {
        args.push_back("--dump-dom");
    } else {
        args.push_back("--screenshot=" + how.screenshot.string());
        args.push_back("--window-size=" + std::to_string(how.width) + "," +
                       std::to_string(how.height));
    }
    args.push_back("file://" + std::filesystem::absolute(html).string() + how.fragment);
    const Outcome r = run_in(profile.dir(), chromium, args);
    PageLoad load{r.status, r.out, {}, r.err};
    std::stringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find(":CONSOLE") != line.npos) load.console.push_back(line);
    return load;
}
