#pragma once
// How the bytes of an input are written: detected, raw, or hexadecimal text.
#include <cstdint>
#include <string_view>

namespace kestrove {

enum class InputFormat : std::uint8_t { Auto, Binary, Hex };

// "auto", "binary", "hex"
std::string_view to_string(InputFormat format);

}  // namespace kestrove
