/*
 * Finishes a command definition and answers lookups in it. complete_definition walks the tree from
 * the root, numbering options, handing globals down and appending the generated flags and help
 * commands. It must run once per tree, since a second run would append these again. The find
 * functions search linearly and return a pointer into the definition's own vectors, or null, so a
 * pointer holds only while those vectors are unchanged.
 */
#include "app/cli/definition.h"

#include "app/cli/help_layout.h"

namespace kestrove::cli {

namespace {

// A flag every definition gets, named `name` long and `short_name` short.
ArgDef builtin_flag(std::string name, char short_name, FlagAction action, std::string help,
                    std::string long_help = {}) {
    ArgDef flag;
    // Copied here because `name` is moved into long_name below.
    flag.id = name;
    flag.kind = ArgKind::Flag;
    flag.action = action;
    flag.short_name = short_name;
    flag.long_name = std::move(name);
    flag.help = std::move(help);
    flag.long_help = std::move(long_help);
    return flag;
}

ArgDef make_help_flag(bool command_has_long_help) {
    if (command_has_long_help)
        return builtin_flag("help", 'h', FlagAction::Help, "Print help (see more with '--help')",
                            "Print help (see a summary with '-h')");
    return builtin_flag("help", 'h', FlagAction::Help, "Print help");
}

CommandDef make_help_command() {
    CommandDef help;
    help.name = "help";
    help.about = "Print this message or the help of the given subcommand(s)";
    help.is_help_command = true;
    ArgDef names;
    names.id = "subcommand";
    names.kind = ArgKind::Positional;
    names.value_name = "COMMAND";
    names.help = "Print help for the subcommand(s)";
    names.type = ValueType::Text;
    names.repeatable = true;
    help.args.push_back(std::move(names));
    return help;
}

void complete_command(CommandDef& command, const std::vector<ArgDef>& inherited, bool is_root) {
    // Numbering comes before the inherited and generated flags are added. Generated ones keep 999
    // and sort last; an inherited global keeps the number from its defining command.
    std::size_t order = 0;
    for (ArgDef& arg : command.args)
        if (!arg.is_positional()) arg.display_order = order++;
    // An argument of the command's own wins over a global with the same id.
    for (const ArgDef& global : inherited)
        if (!command.find_arg(global.id)) command.args.push_back(global);
    command.args.push_back(make_help_flag(command.has_long_help()));
    if (is_root && command.version) command.args.push_back(builtin_flag("version", 'V', FlagAction::Version, "Print version"));
    if (command.subcommands.empty()) return;
    // Collected after the inherited globals were merged in, so they travel on: `printers list`
    // gets --non-interactive from the root and --config from `printers`.
    std::vector<ArgDef> globals;
    for (const ArgDef& arg : command.args)
        if (arg.global) globals.push_back(arg);
    for (CommandDef& sub : command.subcommands) complete_command(sub, globals, false);
    // Added after the recursion, so the help command itself gets no flags.
    command.subcommands.push_back(make_help_command());
}

}  // namespace

std::string ArgDef::display() const {
    if (kind == ArgKind::Positional) return positional_usage(*this, required);
    // The std::string around "-" is needed: a literal plus a char would be pointer arithmetic.
    std::string out = !long_name.empty() ? "--" + long_name : std::string("-") + short_name;
    if (kind == ArgKind::Option) out += optional_value ? " [<" + value_name + ">]" : " <" + value_name + ">";
    return out;
}

const ArgDef* CommandDef::find_arg(std::string_view id) const {
    for (const ArgDef& arg : args)
        if (arg.id == id) return &arg;
    return nullptr;
}

const ArgDef* CommandDef::find_long(std::string_view long_name) const {
    for (const ArgDef& arg : args) {
        if (arg.is_positional()) continue;
        if (arg.long_name == long_name) return &arg;
        for (const std::string& alias : arg.hidden_aliases)
            if (alias == long_name) return &arg;
    }
    return nullptr;
}

const ArgDef* CommandDef::find_short(char short_name) const {
    // Zero means no short name, so it must not match a query for zero.
    for (const ArgDef& arg : args)
        if (arg.short_name && arg.short_name == short_name) return &arg;
    return nullptr;
}

const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
    for (const CommandDef& sub : subcommands) {
        if (sub.name == wanted) return &sub;
        for (const std::string& alias : sub.aliases)
            if (alias == wanted) return &sub;
    }
    return nullptr;
}

void complete_definition(CommandDef& root) { complete_command(root, {}, true); }

}  // namespace kestrove::cli
