// The two ends of an X.25 line. Which end sent a record is worked out from the trace (the LAPB
// addresses of the link set-up) or given by the user; the decoders take it as data, and every
// layer above them names a side with this one type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class Side : uint8_t { kDte, kDce };

// Both sides in the order every table and report shows them: the DTE first.
constexpr std::array<Side, 2> kBothSides{Side::kDte, Side::kDce};

constexpr Side other_side(Side s) {
    return s == Side::kDte ? Side::kDce : Side::kDte;
}

// The side's place in kBothSides: 0 for the DTE, 1 for the DCE, for formats that write a side
// as a number.
constexpr size_t index_of(Side s) {
    return static_cast<size_t>(s);
}

// "dte" or "dce".
constexpr const char* side_label(Side s) {
    return s == Side::kDte ? "dte" : "dce";
}

// The side a trace's record came from. The trace marks each record sent (Snd) or received (Rcv)
// as the monitor saw it; dte_received says which of the two marks is the DTE's.
constexpr Side side_of(bool received, bool dte_received) {
    return received == dte_received ? Side::kDte : Side::kDce;
}

// Whether the trace marks the side's records received: side_of's other way.
constexpr bool received_of(Side s, bool dte_received) {
    return (s == Side::kDte) == dte_received;
}

// The dte_received of a trace that marks a record of side s as received or not.
constexpr bool dte_received_of(Side s, bool received) {
    return (s == Side::kDte) == received;
}

// One value for each side, indexed by Side only, so that no 0 or 1 stands for a side. An
// aggregate: PerSide<int> v{dte, dce}, or PerSide<int> v{} for zeros.
template <typename T>
struct PerSide {
    T by_side[2];

    constexpr T& operator[](Side s) { return by_side[index_of(s)]; }
    constexpr const T& operator[](Side s) const { return by_side[index_of(s)]; }
    constexpr T* begin() { return by_side; }
    constexpr T* end() { return by_side + 2; }
    constexpr const T* begin() const { return by_side; }
    constexpr const T* end() const { return by_side + 2; }
    friend constexpr bool operator==(const PerSide&, const PerSide&) = default;
};
