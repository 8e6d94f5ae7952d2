#pragma once
// How the bytes of an input are written: detected, raw, or hexadecimal text.
#include "app/core/named_values.h"

#include <cstdint>
#include <string_view>

namespace kestrove {

enum class InputFormat : std::uint8_t { Auto, Binary, Hex };

// The names `--format` takes.
inline constexpr std::array<NamedValue<InputFormat>, 3> kInputFormatNames{
    {{InputFormat::Auto, "auto"}, {InputFormat::Binary, "binary"}, {InputFormat::Hex, "hex"}}};

constexpr std::string_view to_string(InputFormat format) { return name_in(kInputFormatNames, format); }

}  // namespace kestrove
