// The JSON writer's escaping and separators, and the X.25 packet object: fields the packet has
// no octet for are left out, the NUI keeps its octets unless asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "deep_cases.h"
#include "hex.h"
#include "json/json_writer.h"
#include "json/x25_json.h"
#include "json_check.h"

namespace {

std::string escaped(const std::string& octets) {
    std::string out;
    JsonWriter::escape(out, octets);
    return out;
}

TEST(JsonWriter, EscapesControlsQuotesAndEveryOctetThatIsNoUtf8) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\"q\" \\ /", "\\\"q\\\" \\\\ /"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\\u007f"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xE9t\xE9", "\\u00e9t\\u00e9"},                                   // Latin-1, not UTF-8
        {"\x80\xBF", "\\u0080\\u00bf"},                                     // stray continuations
        {"\xC0\xAF \xE0\x80\xAF", "\\u00c0\\u00af \\u00e0\\u0080\\u00af"},  // overlong
        {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},                          // a surrogate
        {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},               // past U+10FFFF
        {"\xE2\x82", "\\u00e2\\u0082"},                                     // cut short at the end
        {"\xE2\x82x", "\\u00e2\\u0082x"},  // cut short by an ASCII octet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.in), c.out) << c.out;
    }
}

TEST(JsonWriter, SeparatorsAndValues) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.field("a", 1u);
    w.field("b", "x");
    w.key("c");
    w.begin_array();
    w.number(-2);
    w.boolean(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.fixed(1.25, 1);
    w.fixed(2.0 / 0.0, 3);
    w.end_array();
    const unsigned char octets[] = {0x00, 0xAB};
    w.key("h");
    w.hex(octets, 2);
    w.end_object();
    EXPECT_EQ(out, R"({"a":1,"b":"x","c":[-2,true,null,{},[],1.2,null],"h":"00ab"})");
    EXPECT_EQ(w.depth(), 0u);
}

std::string packet_json(const char* packet, Side side, X25JsonOptions options = {}) {
    const auto p = hex(packet);
    std::string out;
    JsonWriter w(out);
    write_x25_json(w, Octets{p.data(), p.size()}, side, options);
    return out;
}

TEST(X25Json, CallRequestWithAddressesFacilitiesAndProtocol) {
    EXPECT_EQ(packet_json("10 01 0B 34 12 34 56 70 05 42 07 07 C6 00 01 00 00 00", Side::kDte),
              R"({"lcn":1,"type":11,"packet":"call","name":"CALL REQUEST","modulo":8,"d":false,)"
              R"("a":false,"called":{"length":4,"digits":"1234"},"calling":{"length":3,)"
              R"("digits":"567"},"facilities_length":5,"facilities":[{"offset":9,"code":66,)"
              R"("class":"B","section":"x25","name":"packet size","value":"from called 128 )"
              R"(octets, from calling 128 octets","octets":"0707","from_called":128,)"
              R"("from_calling":128},{"offset":12,"code":198,"class":"D","section":"x25",)"
              R"("name":"NUI selection","value":"0 octets"}],"user_data":{"offset":14,)"
              R"("length":4,"hex":"01000000"},"protocol":{"id":1,"name":"X.29 PAD",)"
              R"("use_class":"CCITT"}})");
}

TEST(X25Json, FieldsThePacketHasNoOctetForAreLeftOut) {
    // Modulo-128 data packet of three octets: no P(R), no M.
    EXPECT_EQ(packet_json("20 05 0A", Side::kDce),
              R"({"lcn":5,"type":10,"packet":"data","name":"DATA","modulo":128,"d":false,)"
              R"("q":false,"ps":5,"user_data":{"offset":4,"length":0,"hex":""}})");
    // A clear with its cause and no diagnostic; bit 8 keeps its low bits.
    EXPECT_EQ(packet_json("10 01 13 85", Side::kDce),
              R"({"lcn":1,"type":19,"packet":"clear","name":"CLEAR INDICATION","modulo":8,)"
              R"("d":false,"a":false,"cause":133,"cause_name":"DTE originated",)"
              R"("dte_originated":true,"cause_low_bits":5,"cause_low_name":"network congestion"})");
    // Two octets: no type, so no name but UNKNOWN, and the GFI's unknown format said.
    EXPECT_EQ(packet_json("00 01", Side::kDte),
              R"({"lcn":1,"packet":"unknown","name":"UNKNOWN","unknown_format":true,"d":false})");
}

TEST(X25Json, TheNuiOctetsOnlyWhenAsked) {
    const char* call = "10 01 0B 00 05 C6 03 41 42 43";
    const std::string hidden = packet_json(call, Side::kDte);
    EXPECT_EQ(hidden.find("414243"), std::string::npos) << hidden;
    EXPECT_NE(hidden.find(R"("value":"3 octets")"), std::string::npos) << hidden;
    X25JsonOptions show;
    show.show_credentials = true;
    EXPECT_NE(packet_json(call, Side::kDte, show).find(R"("octets":"414243")"), std::string::npos);
}

// Every prefix of every packet of the deep decoder's table, from a heap copy of exactly its
// size: always valid JSON.
TEST(X25Json, EveryPrefixIsValidJson) {
    for (const deep_cases::Case& c : deep_cases::kCases) {
        const auto full = hex(c.packet);
        for (size_t n = 0; n <= full.size(); ++n) {
            std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
            std::copy(full.begin(), full.begin() + static_cast<long>(n), copy.get());
            SCOPED_TRACE(std::string(c.packet) + " cut to " + std::to_string(n));
            std::string out;
            JsonWriter w(out);
            write_x25_json(w, Octets{copy.get(), n}, c.side, X25JsonOptions{true});
            EXPECT_EQ(json_check::fault(out), "") << out;
        }
    }
}

TEST(JsonCheck, RejectsWhatIsNoJson) {
    for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "\"\x01\"", "\"\xC3\"", "01", "1.",
                            "\"\\x\"", "{\"a\":1}x", "tru"}) {
        EXPECT_NE(json_check::fault(bad), "") << bad;
    }
    EXPECT_EQ(json_check::fault(R"( {"a":[1,-0.5e+3,true,null,"\u00e9\n"]} )"), "");
}

}  // namespace
