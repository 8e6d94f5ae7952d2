#pragma once
// Code-set planning for Code 128 (ISO/IEC 15417): the shortest sequence of symbol
// characters for a list of tokens, written in the ESC/POS brace notation that
// encode_code128 reads.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::render {

struct Code128Token {
    enum class Kind : std::uint8_t { Data, Fnc1, Fnc3 };
    Kind kind = Kind::Data;
    std::uint8_t byte = 0;  // Kind::Data only

    static constexpr Code128Token data(std::uint8_t b) { return {Kind::Data, b}; }
    static constexpr Code128Token fnc1() { return {Kind::Fnc1, 0}; }
    static constexpr Code128Token fnc3() { return {Kind::Fnc3, 0}; }
    bool is_digit() const { return kind == Kind::Data && byte >= '0' && byte <= '9'; }
};

// Fewest symbol characters by dynamic programming over the eight (code set,
// extended latch) states, ties going to the earlier option; linear in the tokens.
std::string plan_code128_sets(const std::vector<Code128Token>& tokens);

}  // namespace kestrove::render
