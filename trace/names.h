// Names of an enumeration's values, kept as data: a table with one text per value.
#pragma once

#include <cstddef>
#include <string_view>

namespace names {

namespace detail {

// Whether V is one of its enumeration's named values. The compiler spells a named value by its
// name in the function's signature and any other value as a cast, "(Enum)3", so the text ends in
// digits after a parenthesis; g++ and clang both do.
template <auto V>
consteval bool is_enumerator() {
    const std::string_view s = __PRETTY_FUNCTION__;
    const size_t start = s.find("V = ") + 4;
    size_t end = s.find_first_of(";]", start);
    while (end > start && s[end - 1] >= '0' && s[end - 1] <= '9')
        --end;
    return s[end - 1] != ')';
}

}  // namespace detail

// The texts of an enumeration whose values run from 0 without a gap, in the enumeration's
// order. The build checks that there is one for every value and no more, so a value added to
// the enumeration without its text stops the build, as a switch without its case would warn.
template <typename Enum, size_t N>
class Table {
   public:
    consteval explicit Table(const char* const (&texts)[N]) {
        static_assert(detail::is_enumerator<static_cast<Enum>(N - 1)>(),
                      "more texts than the enumeration has values");
        static_assert(!detail::is_enumerator<static_cast<Enum>(N)>(),
                      "every value of the enumeration needs a text");
        for (size_t i = 0; i < N; ++i)
            text_[i] = texts[i];
    }

    constexpr const char* operator[](Enum value) const {
        const auto i = static_cast<size_t>(value);
        return i < N ? text_[i] : "";
    }

   private:
    const char* text_[N] = {};
};

// names::table<Role>({"command", "response", "unknown"}): the enumeration named, the texts counted.
template <typename Enum, size_t N>
consteval Table<Enum, N> table(const char* const (&texts)[N]) {
    return Table<Enum, N>(texts);
}

}  // namespace names
