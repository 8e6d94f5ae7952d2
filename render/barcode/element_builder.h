#pragma once
// Builds the Narrow/Wide runs of ITF, Code 39 and Codabar once their extent is
// known, leaving them out for symbols of more than kMaxSymbolRuns runs: their
// encoders check all the data and count the extent before any run is built, so
// very long data costs no memory (see LinearSymbol::oversized).
#include <cstdint>
#include <span>

#include "render/barcode/linear_symbol.h"

namespace kestrove::render {

class ElementBuilder {
public:
    // Starts the symbol; `extent` must already count every run that will be added.
    explicit ElementBuilder(const SymbolExtent& extent) {
        symbol_.extent = extent;
        symbol_.oversized = extent.runs > kMaxSymbolRuns;
        if (!symbol_.oversized) symbol_.runs.reserve(static_cast<std::size_t>(extent.runs));
    }

    bool building() const { return !symbol_.oversized; }

    void add(bool is_bar, bool wide) {
        if (building()) symbol_.runs.push_back({is_bar, wide ? BarWidth::wide() : BarWidth::narrow()});
    }

    // `count` elements from `pattern`, bit (count - 1) first, starting with a bar.
    void add_pattern(unsigned pattern, int count) {
        for (int bit = count - 1; bit >= 0; --bit) add(((count - 1 - bit) % 2) == 0, (pattern >> bit) & 1u);
    }

    // The symbol, its HRI text the data bytes unchanged (as all three show it).
    LinearSymbol finish(std::span<const std::uint8_t> data) {
        if (building()) symbol_.hri_text.assign(data.begin(), data.end());
        return std::move(symbol_);
    }

private:
    LinearSymbol symbol_;
};

}  // namespace kestrove::render
