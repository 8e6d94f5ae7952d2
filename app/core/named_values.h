#pragma once
// Tables of an enumeration's values and the names they are shown and typed as: one table per
// enumeration, from which its to_string and the command line's list of values both read.
#include <array>
#include <cstddef>
#include <string_view>

namespace kestrove {

// One row of a table of names: a value and the text it is shown as.
template <class Value>
struct NamedValue {
    Value value;
    std::string_view name;
};

// The name of `value` in `names`; the first row's for a value that the table lacks.
template <class Value, std::size_t N>
constexpr std::string_view name_in(const std::array<NamedValue<Value>, N>& names, Value value) {
    for (const NamedValue<Value>& row : names)
        if (row.value == value) return row.name;
    return names[0].name;
}

// The values of `names`, in the table's order.
template <class Value, std::size_t N>
constexpr std::array<Value, N> values_of(const std::array<NamedValue<Value>, N>& names) {
    std::array<Value, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = names[i].value;
    return values;
}

}  // namespace kestrove
