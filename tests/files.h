// Files for the tests: whole files read and written, and scratch folders removed with the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under the system's temporary folder, removed with the object.
class Scratch {
   public:
    Scratch() {
        std::string templ = (std::filesystem::temp_directory_path() / "lnkshow-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::filesystem::filesystem_error(
                "mkdtemp", templ, std::error_code(errno, std::generic_category()));
        dir_ = templ;
    }
    ~Scratch() { std::filesystem::remove_all(dir_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

   private:
    std::filesystem::path dir_;
};
