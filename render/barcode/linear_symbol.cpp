/*
 * Holds what the encoders and the drawing share: encode_runs turns modules into runs, two
 * functions turn runs or a whole extent into dots, and the rest handle digits. Both width
 * functions take wide elements from wide_width_dots, so the drawn runs add up to the width
 * computed from the extent unless it saturates.
 */
#include "render/barcode/linear_symbol.h"

#include "render/invariant.h"
#include "render/saturating.h"

#include <limits>

namespace kestrove::render {
namespace {

// The wide element width for module widths 2 to 6 (5, 8, 10, 13, 16 dots); any other
// module width is a broken invariant.
std::uint32_t wide_width_dots(std::uint32_t module_width) {
    switch (module_width) {
        case 2: return 5;
        case 3: return 8;
        case 4: return 10;
        case 5: return 13;
        case 6: return 16;
        default:
            broken_invariant("internal error: entered unreachable code: GS w accepts only module widths 2 through 6");
    }
}

}  // namespace

LinearSymbol encode_runs(std::span<const std::uint8_t> modules, std::u32string hri_text) {
    LinearSymbol symbol;
    symbol.hri_text = std::move(hri_text);
    for (std::uint8_t module : modules) {
        const bool is_bar = module != 0;
        if (!symbol.runs.empty()) {
            BarRun& last = symbol.runs.back();
            // A run stops at 255 because its count is one byte; 300 equal modules become runs of
            // 255 and 45 in the same colour.
            if (last.is_bar == is_bar && last.width.kind == BarWidth::Kind::Modules && last.width.modules < 255) {
                ++last.width.modules;
                continue;
            }
        }
        symbol.runs.push_back({is_bar, BarWidth::of_modules(1)});
    }
    symbol.extent.modules = modules.size();
    symbol.extent.runs = symbol.runs.size();
    return symbol;
}

std::vector<std::uint8_t> expand_elements_space_first(std::span<const std::uint8_t> widths) {
    std::vector<std::uint8_t> modules;
    bool bar = false;
    // A width of 0 adds no modules but still switches the colour for the next element.
    for (std::uint8_t width : widths) {
        modules.insert(modules.end(), width, bar ? 1 : 0);
        bar = !bar;
    }
    return modules;
}

std::uint32_t run_width_dots(const BarWidth& width, std::uint32_t module_width) {
    switch (width.kind) {
        case BarWidth::Kind::Modules: return width.modules * module_width;
        case BarWidth::Kind::Narrow: return module_width;
        case BarWidth::Kind::Wide: return wide_width_dots(module_width);
    }
    return 0;
}

std::uint32_t symbol_width_dots(const SymbolExtent& extent, std::uint32_t module_width) {
    // Looked up even when the extent has no wide elements, so the module width must be 2 to 6 for
    // every symbol. With 12 narrow and 5 wide elements at width 2, the result is 12 * 2 + 5 * 5 =
    // 49 dots.
    const std::uint64_t wide = wide_width_dots(module_width);
    std::uint64_t dots = sat_mul64(sat_add64(extent.modules, extent.narrow), module_width);
    dots = sat_add64(dots, sat_mul64(extent.wide, wide));
    return dots > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(dots);
}

std::uint8_t gs1_check_digit(std::span<const std::uint8_t> digits) {
    unsigned sum = 0;
    bool weight3 = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += static_cast<unsigned>(*it - '0') * (weight3 ? 3 : 1);
        weight3 = !weight3;
    }
    // The outer remainder turns 10 into 0: a sum of 46 gives 4, a sum of 40 gives 0.
    return static_cast<std::uint8_t>((10 - sum % 10) % 10);
}

// An empty span passes, so callers must check the length themselves.
bool all_digits(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        if (b < '0' || b > '9') return false;
    return true;
}

}  // namespace kestrove::render
