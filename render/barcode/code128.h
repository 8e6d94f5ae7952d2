#pragma once
// The Code 128 family (ISO/IEC 15417): explicit Code 128 in the ESC/POS brace
// notation ("{A", "{B", "{C", "{1".."{4", "{S", "{{"), GS1-128 and Code 128 auto.
// GS1-128 and auto plan their tokens with plan_code128_sets and encode the plan
// with encode_code128; reason indexes refer to each system's own table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "render/barcode/code128_planner.h"
#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

// Reasons: 0 no "{A"/"{B"/"{C" start (or nothing after it), 1 a character that
// the current set cannot hold, 2 any other malformed sequence.
EncodeResult encode_code128(std::span<const std::uint8_t> data);

// Reasons: 0 fewer than 2 bytes or no token besides the leading FNC1, 1 a byte
// from 0x80 on, 2 a malformed structure ('*' without its element, bad escape).
EncodeResult encode_gs1_128(std::span<const std::uint8_t> data);

// Reasons: 0 empty data.
EncodeResult encode_code128_auto(std::span<const std::uint8_t> data);

// The digits of the tokens from a GS1 element's start up to a '*', or nothing
// when there is none or one of them is not a digit data token.
std::optional<std::vector<std::uint8_t>> collect_gs1_check_digits(std::span<const Code128Token> tokens);

// The symbol values of a brace-notation plan, start to check character (STOP
// excluded), for tests; nothing when encode_code128 would reject it.
std::optional<std::vector<std::uint8_t>> code128_values(std::span<const std::uint8_t> data);

}  // namespace kestrove::render
