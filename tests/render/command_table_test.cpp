// The command table against the code that reads it: the executors stop a short command with the
// row's mnemonic, and the trace reads every plain row back as the row's kind.
#include <gtest/gtest.h>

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

TEST(CommandTable, PlainRowsAreReadBackAsTheirKind) {
    for (const CommandSpec& spec : kCommandTable) {
        if (!is_plain_layout(spec.layout)) continue;
        Bytes command = spec.prefix == CommandPrefix::None ? Bytes{spec.letter} : Bytes{prefix_byte(spec.prefix), spec.letter};
        command.resize(spec.header, 1);
        EXPECT_EQ(traced_command_kind_value(derive_traced_command_kind(command, nullptr)),
                  static_cast<std::uint8_t>(spec.kind))
            << command_kind_name(spec.kind);
        if (command.size() > 2) {
            command.pop_back();
            EXPECT_TRUE(std::holds_alternative<traced::UnrecognizedSequence>(derive_traced_command_kind(command, nullptr)))
                << command_kind_name(spec.kind);
        }
    }
}

}  // namespace
}  // namespace kestrove::render
