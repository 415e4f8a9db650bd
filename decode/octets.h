// The octets of one frame or packet, and the name tables the decoders look codes up in.
#pragma once

#include <cstddef>
#include <cstdint>

// Octets are read only through at(): an octet past the end cannot be reached, and a decoder
// asks has() before it reports a field as present.
struct Octets {
    const unsigned char* data = nullptr;
    size_t size = 0;

    bool has(size_t i) const { return i < size; }
    unsigned at(size_t i) const { return i < size ? data[i] : 0; }
    // The octets from offset on; empty when the frame ends before it.
    Octets from(size_t offset) const {
        return offset < size ? Octets{data + offset, size - offset} : Octets{data + size, 0};
    }
    // The first n octets, or all of them when there are fewer.
    Octets first(size_t n) const { return Octets{data, n < size ? n : size}; }
};

// A field that a frame may be too short to hold.
template <typename T>
struct Field {
    bool present = false;
    T value{};

    constexpr void set(bool has, T v) {
        present = has;
        value = has ? v : T{};
    }
};

// A field of bits in one octet of a frame or packet: read from the octets, or put into a header
// being built.
struct Bits {
    size_t octet;
    unsigned shift, mask;

    bool in(Octets o) const { return o.has(octet); }
    unsigned of(Octets o) const { return (o.at(octet) >> shift) & mask; }
    void put(unsigned char* header, unsigned value) const {
        header[octet] = static_cast<unsigned char>(header[octet] | (value & mask) << shift);
    }
};

// Name tables: {code, name} rows; the caller chooses the name for a code no row has.
template <typename Name>
struct NameCode {
    unsigned value;
    Name name;
};

template <typename Name, size_t N>
Name lookup_name(const NameCode<Name> (&table)[N], unsigned value, Name fallback) {
    for (const NameCode<Name>& row : table) {
        if (row.value == value) return row.name;
    }
    return fallback;
}
