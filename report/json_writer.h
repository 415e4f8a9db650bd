// A JSON writer into a string: objects, arrays and values in order, with the commas put in for
// the caller. Strings are octets from a trace: printable ASCII goes as it is, and every other
// octet as \u00XX (the octet as a Latin-1 character), so any title or address comes out as
// valid JSON and each octet can be told back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace report {

class JsonWriter {
   public:
    // pretty: one member or element a line, indented by two spaces a level.
    explicit JsonWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    JsonWriter& key(std::string_view k);
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& string(std::string_view s);
    JsonWriter& number(uint64_t v);
    JsonWriter& seconds(double s);  // three decimals: the clock has microseconds, ticks ~55 ms
    JsonWriter& boolean(bool b);
    JsonWriter& null();
    JsonWriter& hex(const unsigned char* octets, size_t n);  // "0a1b..." as a string

   private:
    void comma();
    void close(char bracket);

    std::string& out_;
    bool pretty_;
    unsigned depth_ = 0;
    bool first_ = true;  // no value yet in the object or array just opened
    bool after_key_ = false;
};

// Appends s to out as the body of a JSON string (no quotes).
void json_escape(std::string& out, std::string_view s);

}  // namespace report
