#pragma once
// What every 1-D encoder gives back: runs of bars and spaces, the human-readable
// text and a minimum bar height in modules. Encoders are pure functions of the
// data bytes; module width and height are applied only when the symbol is drawn.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/result.h"

namespace kestrove::render {

// How wide a run is for the module width in force.
struct BarWidth {
    enum class Kind : std::uint8_t { Modules, Narrow, Wide };
    Kind kind = Kind::Modules;
    std::uint8_t modules = 1;  // 1 to 255, for Kind::Modules only

    static constexpr BarWidth of_modules(std::uint8_t count) { return {Kind::Modules, count}; }
    static constexpr BarWidth narrow() { return {Kind::Narrow, 1}; }
    static constexpr BarWidth wide() { return {Kind::Wide, 1}; }
    friend constexpr bool operator==(const BarWidth&, const BarWidth&) = default;
};

struct BarRun {
    bool is_bar = false;
    BarWidth width;
    friend constexpr bool operator==(const BarRun&, const BarRun&) = default;
};

// The symbol's width counted by kind, known before (and without) its runs.
struct SymbolExtent {
    std::uint64_t modules = 0;  // sum of the Modules runs' counts
    std::uint64_t narrow = 0;
    std::uint64_t wide = 0;
    std::uint64_t runs = 0;
};

// Symbols with more runs than this are never built: at the narrowest module
// width (2 dots) they are far wider than any sheet the render limits allow, so
// the drawing reports them as too wide from their extent alone.
inline constexpr std::uint64_t kMaxSymbolRuns = 1u << 20;

struct LinearSymbol {
    std::vector<BarRun> runs;
    std::u32string hri_text;
    std::uint8_t min_height_modules = 0;
    SymbolExtent extent;
    // True when the runs (and the HRI text) were left out because the symbol has
    // more than kMaxSymbolRuns runs; `extent` still tells its width.
    bool oversized = false;
};

// Index 0, 1 or 2 into the system's table of reason texts.
using BarcodeReason = std::uint8_t;
using EncodeResult = Result<LinearSymbol, BarcodeReason>;

inline Unexpected<BarcodeReason> barcode_reason(BarcodeReason reason) { return Unexpected(reason); }

// Merges a module pattern (1 bar, 0 space per module) into Modules runs of at
// most 255 modules; min_height_modules is 0.
LinearSymbol encode_runs(std::span<const std::uint8_t> modules, std::u32string hri_text);

// Expands a list of element widths in modules, alternating space, bar, space, ...
// from the left, into a module pattern.
std::vector<std::uint8_t> expand_elements_space_first(std::span<const std::uint8_t> widths);

// Width of the symbol in dots, saturating at the 32-bit maximum.
std::uint32_t symbol_width_dots(const SymbolExtent& extent, std::uint32_t module_width);
std::uint32_t run_width_dots(const BarWidth& width, std::uint32_t module_width);

// The modulo-10 check digit of the EAN/UPC family and GS1: weights 3, 1, 3, ...
// from the rightmost digit. Every byte must be '0' to '9'.
std::uint8_t gs1_check_digit(std::span<const std::uint8_t> digits);

bool all_digits(std::span<const std::uint8_t> bytes);

}  // namespace kestrove::render
