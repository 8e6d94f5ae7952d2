/*
 * Finds the cheapest encoding in two passes. The first runs from the last token to the first and
 * stores, for each position and state, the fewest symbol characters still needed and the decision
 * that achieves it. The second starts with no set and no latch, follows the stored decisions
 * forward and writes the notation. Each option the first pass prices must be one that
 * encode_values accepts when written out, or valid data would be rejected.
 */
#include "render/barcode/code128_planner.h"

#include "render/invariant.h"

#include <array>
#include <limits>

namespace kestrove::render {
namespace {

// None is the state before the start character; no decision leads back to it.
enum class Set : std::uint8_t { None, A, B, C };
constexpr int kStates = 8;  // Set x latch

// The set fills the upper bits and the latch bit 0: set B with the latch on is 2 x 2 + 1 = 5.
// state_set and state_latch undo this.
constexpr int state_index(Set set, bool latch) { return static_cast<int>(set) * 2 + (latch ? 1 : 0); }
constexpr Set state_set(int state) { return static_cast<Set>(state / 2); }
constexpr bool state_latch(int state) { return (state % 2) != 0; }

// Marks a state with no way to the end. consider() turns it down before adding to it, so the sum
// cannot wrap.
constexpr std::uint64_t kImpossible = std::numeric_limits<std::uint64_t>::max() / 4;

// What to do with the token at a position: how many tokens it takes (2 for a digit pair), how many
// FNC4 go before it, and the set and latch involved.
struct Decision {
    std::uint8_t consumed = 0;  // 0: none found yet
    std::uint8_t fnc4 = 0;
    Set set = Set::None;
    bool shift = false;
    bool next_latch = false;
};

char set_letter(Set set) {
    switch (set) {
        case Set::A: return 'A';
        case Set::B: return 'B';
        default: return 'C';
    }
}

}  // namespace

std::string plan_code128_sets(const std::vector<Code128Token>& tokens) {
    const std::size_t n = tokens.size();
    std::vector<std::array<std::uint64_t, kStates>> cost(n + 1);
    std::vector<std::array<Decision, kStates>> choice(n);
    cost[n].fill(0);

    // Backwards, because a decision needs the finished costs one or two positions further on.
    for (std::size_t pos = n; pos-- > 0;) {
        const Code128Token& token = tokens[pos];
        for (int state = 0; state < kStates; ++state) {
            const Set current = state_set(state);
            const bool latch = state_latch(state);
            std::uint64_t best = kImpossible;
            Decision best_decision;
            // Entering a set costs one character, whether as the start character from None or as a
            // later switch.
            const auto sw = [&](Set x) -> std::uint64_t { return current == x ? 0 : 1; };
            const auto consider = [&](std::uint64_t own, std::size_t consumed, Set set, bool next_latch,
                                      std::uint8_t fnc4, bool shift) {
                // A shift stays in the current set; everything else moves to `set`.
                const Set after = shift ? current : set;
                const std::uint64_t rest = cost[pos + consumed][state_index(after, next_latch)];
                if (rest >= kImpossible) return;
                const std::uint64_t total = own + rest;
                // Strictly less, so the first option considered wins a tie; reordering the
                // consider() calls below can change the plan.
                if (total < best) {
                    best = total;
                    best_decision = {static_cast<std::uint8_t>(consumed), fnc4, set, shift, next_latch};
                }
            };

            switch (token.kind) {
                case Code128Token::Kind::Data: {
                    const std::uint8_t x = token.byte & 0x7F;
                    // The high bit disagrees with the latch, so this byte needs one FNC4 for
                    // itself or two to turn the latch over. In set B, three bytes 0xE9 cost 2 + 2
                    // + 2 = 6 singly but 3 + 1 + 1 = 5 latched.
                    const bool flip = ((token.byte & 0x80) != 0) != latch;
                    const std::uint8_t f = flip ? 1 : 0;
                    if (x < 32) {
                        consider(1 + sw(Set::A) + f, 1, Set::A, latch, f, false);
                        // A shift is offered only between A and B, and costs the shift character
                        // plus the data.
                        if (current == Set::B) consider(2 + f, 1, Set::A, latch, f, true);
                        if (flip) consider(current == Set::A ? 3 : 4, 1, Set::A, !latch, 2, false);
                    } else {
                        consider(1 + sw(Set::B) + f, 1, Set::B, latch, f, false);
                        if (current == Set::A) consider(2 + f, 1, Set::B, latch, f, true);
                        if (flip) consider(current == Set::B ? 3 : 4, 1, Set::B, !latch, 2, false);
                        if (x <= 95) {
                            consider(1 + sw(Set::A) + f, 1, Set::A, latch, f, false);
                            if (flip) consider(current == Set::A ? 3 : 4, 1, Set::A, !latch, 2, false);
                        }
                    }
                    // Two digits share one character. From None, "1234" costs 1 + 1 + 1 = 3 in set
                    // C against 5 in set B. The latch carries through unchanged.
                    if (pos + 1 < n && token.is_digit() && tokens[pos + 1].is_digit())
                        consider(1 + sw(Set::C), 2, Set::C, latch, 0, false);
                    break;
                }
                case Code128Token::Kind::Fnc1:
                    consider(1 + sw(Set::B), 1, Set::B, latch, 0, false);
                    consider(1 + sw(Set::A), 1, Set::A, latch, 0, false);
                    consider(1 + sw(Set::C), 1, Set::C, latch, 0, false);
                    break;
                case Code128Token::Kind::Fnc3:
                    // FNC3 does not exist in set C, so unlike FNC1 it has no option there.
                    consider(1 + sw(Set::B), 1, Set::B, latch, 0, false);
                    consider(1 + sw(Set::A), 1, Set::A, latch, 0, false);
                    break;
            }
            cost[pos][state] = best;
            choice[pos][state] = best_decision;
        }
    }

    std::string plan;
    plan.reserve(n * 2 + 4);
    Set current = Set::None;
    bool latch = false;
    for (std::size_t pos = 0; pos < n;) {
        const Decision& d = choice[pos][state_index(current, latch)];
        if (d.consumed == 0) broken_invariant("every byte can be represented by Code 128");
        const Code128Token& token = tokens[pos];
        if (d.shift) {
            // The FNC4 goes before the shift, since the parser takes the byte right after "{S" as
            // the data. `current` is left alone, as the shift ends with that byte.
            if (d.fnc4 == 1) plan += "{4";
            plan += "{S";
            plan.push_back(static_cast<char>(token.byte & 0x7F));
        } else {
            // The switch is written before any FNC4, because the parser picks FNC4's value from
            // the set in force and refuses it in set C.
            if (d.set != current) {
                plan.push_back('{');
                plan.push_back(set_letter(d.set));
            }
            for (int i = 0; i < d.fnc4; ++i) plan += "{4";
            if (d.consumed == 2) {
                if (!token.is_digit() || !tokens[pos + 1].is_digit())
                    broken_invariant("internal error: entered unreachable code: a data choice cannot span a control token");
                plan.push_back(static_cast<char>(token.byte));
                plan.push_back(static_cast<char>(tokens[pos + 1].byte));
            } else if (token.kind == Code128Token::Kind::Fnc1) {
                plan += "{1";
            } else if (token.kind == Code128Token::Kind::Fnc3) {
                plan += "{3";
            } else {
                const char c = static_cast<char>(token.byte & 0x7F);
                // A single '{' would start an escape. 0xFB also ends up here, as its low seven
                // bits are '{'.
                if (c == '{') plan += "{{";
                else plan.push_back(c);
            }
            current = d.set;
        }
        latch = d.next_latch;
        pos += d.consumed;
    }
    return plan;
}

}  // namespace kestrove::render
