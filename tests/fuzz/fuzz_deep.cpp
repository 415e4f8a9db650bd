// Fuzz target: the deep X.25 decoder and the packet's JSON object. The first input octet picks
// the side (bit 0) and whether the NUI is shown (bit 1); the rest is the packet, in a block of
// exactly its size. Beyond what the sanitizers catch: every span the decoder gives lies inside
// the packet, the facility walk ends, and the JSON object and the packet's octets as a JSON
// string are valid JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode/x25.h"
#include "decode/x25_detail.h"
#include "json/json_writer.h"
#include "json/x25_json.h"
#include "json_check.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "fuzz_deep: %s %s\n", what, detail.c_str());
    std::abort();
}

void inside(const x25::Span& s, size_t size, const char* what) {
    if (s.length != 0 && s.offset + s.length > size) fault("span past the packet:", what);
}

void check_detail(Octets p, const x25::Detail& d) {
    inside(d.user_data, p.size, "user data");
    inside(d.facilities.field, p.size, "facilities");
    inside(d.registration.field, p.size, "registration");
    inside(d.protocol.field, p.size, "protocol");
    inside(d.pvc.initiator_name, p.size, "initiator name");
    inside(d.pvc.responder_name, p.size, "responder name");
    for (const x25::Address* a : {&d.addresses.called, &d.addresses.calling}) {
        if (a->digits.count != 0 && a->digits.first + a->digits.count > 2 * p.size)
            fault("digits past the packet");
        (void)a->digits.text();
    }
    x25::FacilityWalk walk(p, d.facilities);
    x25::Facility f;
    size_t count = 0;
    while (walk.next(f)) {
        inside(f.params, p.size, "facility parameters");
        if (++count > d.facilities.field.length) fault("the facility walk does not end");
        (void)x25::facility_value(p, f, true);
        (void)x25::two_way_value(p, f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Side side = (data[0] & 0x01) != 0 ? Side::kDce : Side::kDte;
    X25JsonOptions options;
    options.show_credentials = (data[0] & 0x02) != 0;
    const Octets p{data + 1, size - 1};

    const x25::X25 h = x25::decode_x25(p);
    const x25::Detail d = x25::decode_detail(p, h);
    check_detail(p, d);

    std::string out;
    JsonWriter w(out);
    write_x25_json(w, p, h, d, side, options);
    if (w.depth() != 0) fault("JSON object left open");
    std::string why = json_check::fault(out);
    if (!why.empty()) fault("invalid JSON:", why + "\n" + out);

    out.clear();
    w.string(std::string_view(reinterpret_cast<const char*>(p.data), p.size));
    why = json_check::fault(out);
    if (!why.empty()) fault("invalid JSON string:", why + "\n" + out);
    return 0;
}
