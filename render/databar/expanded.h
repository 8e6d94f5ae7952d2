#pragma once
// GS1 DataBar Expanded (ISO/IEC 24724), single row, with the encodation methods
// for compressed GTIN, weight, date and price element strings and general-purpose
// compaction of the rest.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

inline constexpr std::uint8_t kExpandedFnc1 = 29;

// Front end of GS k m = 78. '(' and ')' are shown only; "{1" encodes FNC1 and shows
// nothing; "{(" and "{)" are literal brackets. Reasons: 0 fewer than 2 bytes, 1 a
// byte outside the GS1 encodable set, 2 a bad escape, an element string not
// beginning with two digits, or any refusal of the encoder.
EncodeResult encode_gs1_databar_expanded(std::span<const std::uint8_t> data);

// Bits, most significant first.
class BitStream {
public:
    void append_bits(std::uint32_t value, unsigned count);
    std::size_t size() const { return bits_.size(); }
    const std::vector<bool>& bits() const { return bits_; }
    void set(std::size_t index, bool bit) { bits_[index] = bit; }
    void truncate(std::size_t count) { bits_.resize(count); }

private:
    std::vector<bool> bits_;
};

// The 12 GTIN digits after "01" and the indicator: four groups of three, 10 bits each.
void append_gtin_digits(BitStream& bits, std::span<const std::uint8_t, 12> digits);

// YY x 384 + (MM - 1) x 32 + DD; nothing unless six digits, month 1 to 12, day 0 to 31.
std::optional<std::uint32_t> expanded_date_value(std::span<const std::uint8_t> yymmdd);

}  // namespace kestrove::render
