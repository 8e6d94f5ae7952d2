#pragma once
// The command line as data: commands, their arguments, help texts and value parsers. The
// parser, the help printer, the usage-error report and the usage-event builder all read it.
#include "app/cli/args.h"
#include "render/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrove::cli {

// The index of the matched member of a value enumeration.
struct EnumIndex {
    std::size_t index = 0;
    bool operator==(const EnumIndex&) const = default;
};

// A parsed value. Text is valid UTF-8; a path holds the argument's bytes unchanged.
using Value = std::variant<std::monostate, std::string, std::filesystem::path, std::uint16_t, std::uint32_t,
                           std::uint64_t, double, ListenAddress, NetworkTarget, Ipv4Subnet, EnumIndex>;

// A value parser of the program's own: the reason on failure is shown after
// "invalid value '{}' for '{}': ".
using ValueParser = std::function<Result<Value, std::string>(std::string_view text)>;

enum class ValueType : std::uint8_t {
    None,  // a flag
    Text,  // UTF-8 text
    Path,  // bytes, unchanged
    Enum,  // one of possible_values, exactly as written
    Parsed,  // `parser` on UTF-8 text
};

enum class ArgKind : std::uint8_t { Flag, Option, Positional };

// What a flag does beyond being recorded.
enum class FlagAction : std::uint8_t { Set, Help, Version };

struct ArgDef {
    std::string id;  // the record's field name
    ArgKind kind = ArgKind::Flag;
    FlagAction action = FlagAction::Set;
    char short_name = 0;
    std::string long_name;                   // without "--"; empty for positionals
    std::vector<std::string> hidden_aliases; // accepted long names never shown
    std::string value_name;
    std::string help;
    std::string long_help;                   // under --help, when not empty
    ValueType type = ValueType::None;
    ValueParser parser;                      // ValueType::Parsed
    std::vector<std::string> possible_values;  // ValueType::Enum
    std::optional<std::string> default_text;
    bool required = false;
    bool global = false;          // accepted at any depth below the command that defines it
    bool repeatable = false;      // every occurrence adds a value
    bool optional_value = false;  // the value may be left out
    bool number = false;          // its value is a number: "-1" or "-inf" after it is its value, not an option
    std::vector<std::string> conflicts_with;
    std::vector<std::string> requires_args;
    std::size_t display_order = 999;  // help lists options by (display_order, name)

    // "--long <VALUE>", "--long [<VALUE>]", "--long", "<NAME>" or "[NAME]".
    std::string display() const;
    bool is_positional() const { return kind == ArgKind::Positional; }
};

struct CommandDef {
    std::string name;
    std::string about;
    std::string long_about;   // under --help, when not empty
    std::string after_help;
    std::optional<std::string> version;
    bool subcommand_required = false;
    bool help_when_empty = false;  // given no argument at all: help on stderr, exit 2
    bool hidden = false;
    bool is_help_command = false;  // the generated `help` subcommand
    std::vector<std::string> aliases;
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;

    const ArgDef* find_arg(std::string_view id) const;
    const ArgDef* find_long(std::string_view long_name) const;
    const ArgDef* find_short(char short_name) const;
    // By name or alias.
    const CommandDef* find_subcommand(std::string_view name) const;
    bool has_long_help() const { return !long_about.empty(); }
};

// Adds what every definition gets: the global options propagated down, the help flag, the
// root's version flag and the `help` subcommand of every command that has subcommands.
void complete_definition(CommandDef& root);

}  // namespace kestrove::cli
