// The command table against the code that reads it: the executors stop a short command with the
// row's mnemonic, the trace reads every row back as the row's kind, and every function of a
// function block is found by its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "render/command_table.h"
#include "render/trace.h"
#include "tests/render/render_fixture.h"

namespace kestrove::render {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

std::uint8_t prefix_byte(CommandPrefix prefix) { return prefix == CommandPrefix::Esc ? ESC : GS; }

TEST(CommandTable, ShortCommandsAreTruncatedUnderTheirMnemonic) {
    int checked = 0;
    for (const CommandSpec& spec : kCommandTable) {
        if (spec.prefix == CommandPrefix::None || spec.header <= 2) continue;
        const Bytes input{prefix_byte(spec.prefix), spec.letter};
        EXPECT_EQ(error_of(input).rfind("truncated " + std::string(spec.mnemonic) + " command", 0), 0u) << error_of(input)
            << command_kind_name(spec.kind);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// An instance of a row's command made from the row alone: its code bytes, then, for a function
// block, a length field, the row's cn or m, its fn and eight parameter bytes; otherwise bytes of
// value 1 up to eight in all.
Bytes example_of(const CommandSpec& spec) {
    if (spec.layout == ParameterLayout::Data) return {'A'};
    if (spec.layout == ParameterLayout::Unknown) return {0x01};
    Bytes b;
    if (spec.prefix != CommandPrefix::None) b.push_back(prefix_byte(spec.prefix));
    b.push_back(spec.letter);
    if (spec.function != 0) b.push_back(spec.function);
    if (is_function_block(spec.layout)) {
        const Bytes length = spec.layout == ParameterLayout::Block16 ? Bytes{10, 0} : Bytes{10, 0, 0, 0};
        b.insert(b.end(), length.begin(), length.end());
        b.push_back(spec.selector);
        b.push_back(spec.function_code);
        b.resize(b.size() + 8, '0');
        return b;
    }
    b.resize(8, 1);
    return b;
}

// Every row, read back from its bytes alone, is its kind; a plain row cut short is not.
TEST(CommandTable, EveryRowReadsBackAsItsKind) {
    for (const CommandSpec& spec : kCommandTable) {
        Bytes command = example_of(spec);
        // A skipped GS v 0 has the bytes of any other: the recorder tells the skip.
        const CommandKind expected =
            spec.kind == CommandKind::RasterBitImageSkipped ? CommandKind::RasterBitImage : spec.kind;
        EXPECT_EQ(traced_command_kind_value(derive_traced_command_kind(command, nullptr)),
                  static_cast<std::uint8_t>(expected))
            << command_kind_name(spec.kind) << " " << spec.mnemonic;
        if (!is_plain_layout(spec.layout)) continue;
        command.resize(spec.header);
        if (command.size() > 2) {
            command.pop_back();
            EXPECT_TRUE(std::holds_alternative<traced::UnrecognizedSequence>(derive_traced_command_kind(command, nullptr)))
                << command_kind_name(spec.kind);
        }
    }
}

// Each function of a function block is found by its first parameter byte and its code, and runs
// a handler; a first byte or a code that no row has is its group's error.
TEST(CommandTable, EveryFunctionIsFoundByItsSelectorAndCode) {
    int functions = 0;
    for (const CommandSpec& spec : kCommandTable) {
        if (!is_function_block(spec.layout)) continue;
        EXPECT_EQ(find_function(spec.prefix, spec.letter, spec.function, spec.selector, spec.function_code), &spec)
            << command_kind_name(spec.kind);
        EXPECT_NE(spec.run, nullptr) << command_kind_name(spec.kind);
        EXPECT_NE(spec.errors, nullptr) << command_kind_name(spec.kind);
        EXPECT_EQ(find_function_group(spec.prefix, spec.letter, spec.function, spec.selector)->errors, spec.errors);
        EXPECT_EQ(find_function_block(spec.prefix, spec.letter, spec.function)->mnemonic, spec.mnemonic);
        ++functions;
    }
    EXPECT_EQ(find_function(CommandPrefix::Gs, '(', 'k', '1', 'B'), nullptr);
    EXPECT_EQ(find_function(CommandPrefix::Gs, '(', 'k', '0', 'Q'), nullptr);  // cn 48 is no symbology here
    EXPECT_EQ(find_function_group(CommandPrefix::Gs, '(', 'k', '0'), nullptr);
    EXPECT_EQ(find_function(CommandPrefix::Gs, '8', 'L', '0', 50), nullptr);  // the long form only stores
    EXPECT_EQ(find_function_block(CommandPrefix::Gs, '(', 'E'), nullptr);
    EXPECT_GT(functions, 7);
    const std::pair<Bytes, std::string> errors[] = {
        {{GS, '(', 'k', 3, 0, '0', 'Q', '0'}, "invalid QR parameter cn=48 at byte offset 0"},
        {{GS, '(', 'k', 3, 0, '1', 'R', '0'}, "unsupported QR function 82 at byte offset 0"},
        {{GS, '(', 'L', 2, 0, '1', 50}, "invalid graphics parameter m=49 at byte offset 0"},
        {{GS, '(', 'L', 2, 0, '0', 51}, "unsupported graphics function 51 at byte offset 0"},
        {{GS, '8', 'L', 2, 0, 0, 0, '0', 50}, "unsupported graphics function 50 at byte offset 0"},
        {{GS, '8', 'L', 2, 0, 0, 0, '2', 112}, "invalid graphics parameter m=50 at byte offset 0"},
        {{GS, '(', 'k', 1, 0, '1'}, "truncated GS ( k command at byte offset 0"},
        {{GS, '8', 'L', 1, 0, 0, 0, '0'}, "truncated GS 8 L command at byte offset 0"},
        {{GS, '8', 'K', 2, 0, 0, 0, '0', 112}, "truncated GS 8 L command at byte offset 0"},
    };
    for (const auto& [input, message] : errors) EXPECT_EQ(error_of(input), message);
}

// The table sizes itself: no row is left zero-filled, so a NUL byte is no command but data the
// renderer refuses.
TEST(CommandTable, NoRowIsZeroFilled) {
    for (const CommandSpec& spec : kCommandTable)
        if (spec.kind != CommandKind::UnrecognizedSequence && spec.kind != CommandKind::Text) {
            EXPECT_FALSE(spec.mnemonic.empty()) << command_kind_name(spec.kind);
        }
    EXPECT_EQ(find_command(CommandPrefix::None, 0x00), nullptr);
    EXPECT_EQ(error_of(Bytes{0x00}), "unsupported data byte 0x00 at byte offset 0");
}

// The job view groups and marks commands by category and shows their code bytes: commands that
// share their code share their category, and the categories keep the groups the browser app
// once drew from code bytes (pictures: GS v 0, GS ( L, GS 8 L, ESC *; the text style: text, LF,
// CR, ESC J, ESC d).
TEST(CommandTable, CategoriesFollowTheCodeBytes) {
    const auto code_of = [](const CommandSpec& spec) {
        const Bytes b = example_of(spec);
        return Bytes(b.begin(), b.begin() + spec.code_length);
    };
    // Searched in order rather than kept in a std::map: g++ 12 warns falsely about comparing
    // byte vectors by <=> (-Wstringop-overread).
    const std::vector<std::pair<Bytes, CommandCategory>> shown = {
        {{GS, 'v', '0'}, CommandCategory::Image},  {{GS, '(', 'L'}, CommandCategory::Image},
        {{GS, '8', 'L'}, CommandCategory::Image},  {{ESC, '*'}, CommandCategory::Image},
        {{}, CommandCategory::Text},               {{LF}, CommandCategory::LineFeed},
        {{CR}, CommandCategory::Feed},             {{ESC, 'J'}, CommandCategory::Feed},
        {{ESC, 'd'}, CommandCategory::Feed},
    };
    for (const CommandSpec& spec : kCommandTable) {
        if (spec.kind == CommandKind::UnrecognizedSequence) continue;
        const Bytes code = code_of(spec);
        const auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& row) { return row.first == code; });
        EXPECT_EQ(spec.category, it == shown.end() ? CommandCategory::Control : it->second)
            << command_kind_name(spec.kind) << " " << spec.mnemonic;
        for (const CommandSpec& other : kCommandTable)
            if (other.kind != CommandKind::UnrecognizedSequence && code_of(other) == code_of(spec)) {
                EXPECT_EQ(other.category, spec.category) << command_kind_name(spec.kind);
            }
    }
    EXPECT_EQ(command_spec(CommandKind::UnrecognizedSequence).category, CommandCategory::Unknown);
    EXPECT_EQ(command_category_name(CommandCategory::Text), "text");
    EXPECT_EQ(command_category_name(CommandCategory::LineFeed), "line_feed");
    EXPECT_EQ(command_category_name(CommandCategory::Feed), "feed");
    EXPECT_EQ(command_category_name(CommandCategory::Image), "image");
    EXPECT_EQ(command_category_name(CommandCategory::Control), "control");
    EXPECT_EQ(command_category_name(CommandCategory::Unknown), "unknown");
}

}  // namespace
}  // namespace kestrove::render
