#pragma once
// 1-D symbols as text for tests: module strings, the UTF-8 of an HRI text, and the reason
// text of a rejected encoding, with a table of such cases.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "render/barcode/barcode_systems.h"
#include "render/barcode/linear_symbol.h"

namespace kestrove::testing {

// '1' for a bar module, '0' for a space module; Narrow/Wide runs at module width 2.
inline std::string module_string(const render::LinearSymbol& symbol) {
    std::string out;
    for (const auto& run : symbol.runs) {
        const std::uint32_t modules = run.width.kind == render::BarWidth::Kind::Modules ? run.width.modules
                                      : run.width.kind == render::BarWidth::Kind::Narrow ? 2
                                                                                         : 5;
        out.append(modules, run.is_bar ? '1' : '0');
    }
    return out;
}

inline std::string module_string(const std::vector<std::uint8_t>& modules) {
    std::string out;
    for (auto m : modules) out.push_back(m ? '1' : '0');
    return out;
}

inline std::string u8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

inline std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The reason text of a rejected encoding of `data`, or "ok".
inline std::string outcome(BarcodeSystem system, std::string_view data) {
    auto r = render::encode_barcode(system, to_bytes(data));
    return r ? "ok" : std::string(render::barcode_reason_text(system, r.error()));
}

// One encoding and its outcome: the reason text, or "ok".
struct ReasonCase {
    BarcodeSystem system;
    std::string data;
    std::string expected;
};

inline void expect_outcomes(const std::vector<ReasonCase>& cases) {
    for (const ReasonCase& c : cases)
        EXPECT_EQ(outcome(c.system, c.data), c.expected) << barcode_display_name(c.system) << " [" << c.data << "]";
}

}  // namespace kestrove::testing
