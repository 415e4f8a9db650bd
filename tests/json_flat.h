// A JSON document flattened to paths and values, for tests that check a few figures of a
// report: {"lapb": {"rej": {"dte": 1}}, "calls": [{"lcn": 5}]} gives "lapb.rej.dte" = "1" and
// "calls.0.lcn" = "5". Strings keep their quotes, so "\"open\"" is told from a number; objects
// and arrays also get their size, as "calls.#" = "1". A document that is not JSON throws.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

class JsonFlat {
   public:
    explicit JsonFlat(const std::string& text) : s_(text) {
        value("");
        blanks();
        if (at_ != s_.size()) fail("text after the document");
    }
    const std::map<std::string, std::string>& values() const { return values_; }
    // The value at path, or "(none)".
    std::string operator[](const std::string& path) const {
        const auto it = values_.find(path);
        return it == values_.end() ? "(none)" : it->second;
    }

   private:
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " +
                                 std::to_string(at_));
    }
    void blanks() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
            ++at_;
    }
    char peek() {
        blanks();
        if (at_ >= s_.size()) fail("unexpected end");
        return s_[at_];
    }
    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        ++at_;
    }
    std::string string() {
        expect('"');
        std::string out = "\"";
        while (at_ < s_.size() && s_[at_] != '"') {
            if (static_cast<unsigned char>(s_[at_]) < 0x20) fail("control octet in a string");
            if (s_[at_] == '\\') out += s_[at_++];
            if (at_ < s_.size()) out += s_[at_++];
        }
        if (at_ >= s_.size()) fail("string not ended");
        ++at_;
        return out + "\"";
    }
    static std::string join(const std::string& path, const std::string& key) {
        return path.empty() ? key : path + "." + key;
    }
    void value(const std::string& path) {
        const char c = peek();
        if (c == '{') {
            ++at_;
            size_t n = 0;
            if (peek() != '}') {
                do {
                    const std::string key = string();
                    expect(':');
                    value(join(path, key.substr(1, key.size() - 2)));
                    ++n;
                } while (peek() == ',' && ++at_);
            }
            expect('}');
            values_[join(path, "#")] = std::to_string(n);
        } else if (c == '[') {
            ++at_;
            size_t n = 0;
            if (peek() != ']') {
                do {
                    value(join(path, std::to_string(n++)));
                } while (peek() == ',' && ++at_);
            }
            expect(']');
            values_[join(path, "#")] = std::to_string(n);
        } else if (c == '"') {
            values_[path] = string();
        } else {
            const size_t from = at_;
            while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) ||
                                       s_[at_] == '-' || s_[at_] == '.' || s_[at_] == '+'))
                ++at_;
            if (at_ == from) fail("no value");
            const std::string v = s_.substr(from, at_ - from);
            if (v != "true" && v != "false" && v != "null" &&
                !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '-'))
                fail("not a value");
            values_[path] = v;
        }
    }

    const std::string& s_;
    size_t at_ = 0;
    std::map<std::string, std::string> values_;
};

// The values at paths, each one that differs reported with its path:
// expect_values(j, {{"calls.#", "1"}, {"calls.0.direction", "\"outgoing\""}}).
inline void expect_values(const JsonFlat& j,
                          std::initializer_list<std::pair<const char*, const char*>> want) {
    for (const auto& [path, value] : want)
        EXPECT_EQ(j[path], value) << path;
}
