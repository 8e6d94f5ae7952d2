// The consistency of the command table that the compiler cannot see: names that rows refer to
// by text, and names that must be unique at their level.
#include "app/cli/command_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace kestrove {
namespace {

void check_level(const cli::CommandDef& command, const std::string& path) {
    std::set<std::string> ids, long_names;
    std::set<char> short_names;
    for (const cli::ArgDef& arg : command.args) {
        EXPECT_TRUE(ids.insert(arg.id).second) << path << ": two arguments are called " << arg.id;
        if (!arg.long_name.empty()) {
            EXPECT_TRUE(long_names.insert(arg.long_name).second) << path << ": --" << arg.long_name << " twice";
        }
        for (const std::string& alias : arg.hidden_aliases)
            EXPECT_TRUE(long_names.insert(alias).second) << path << ": --" << alias << " twice";
        if (arg.short_name) {
            EXPECT_TRUE(short_names.insert(arg.short_name).second) << path << ": -" << arg.short_name;
        }
    }
    for (const cli::ArgDef& arg : command.args) {
        for (const std::string& other : arg.conflicts_with)
            EXPECT_NE(command.find_arg(other), nullptr) << path << ": " << arg.id << " conflicts with unknown " << other;
        for (const std::string& other : arg.requires_args)
            EXPECT_NE(command.find_arg(other), nullptr) << path << ": " << arg.id << " requires unknown " << other;
    }
    std::set<std::string> names;
    for (const cli::CommandDef& sub : command.subcommands) {
        EXPECT_TRUE(names.insert(sub.name).second) << path << ": two subcommands are called " << sub.name;
        check_level(sub, path + " " + sub.name);
    }
}

TEST(CommandTable, NamesAreUniqueAndReferencesResolve) { check_level(cli_definition(), "kestrove"); }

// Every command of the tree reads back into its record, defaults included: each leaf of the
// tree, given a value for each required positional ("{}" suits every one, the usage event's JSON too).
void each_leaf(const cli::CommandDef& command, std::vector<std::string> line,
               const std::function<void(const std::vector<std::string>&)>& visit) {
    if (command.is_help_command) return;
    if (command.subcommands.empty()) {
        for (const cli::ArgDef& arg : command.args)
            if (arg.is_positional() && arg.required) line.push_back("{}");
        visit(line);
        return;
    }
    for (const cli::CommandDef& sub : command.subcommands) {
        std::vector<std::string> deeper = line;
        deeper.push_back(sub.name);
        each_leaf(sub, deeper, visit);
    }
}

TEST(CommandTable, EveryCommandReadsBack) {
    std::set<std::string> seen;
    each_leaf(cli_definition(), {"kestrove"}, [&](const std::vector<std::string>& line) {
        seen.insert(line[1]);
        auto parsed = cli::parse_command_line(cli_definition(), line);
        ASSERT_TRUE(parsed) << line[1] << ": " << parsed.error().text;
        auto cli = parse_cli(*parsed);
        EXPECT_TRUE(cli) << line[1] << ": " << (cli ? "" : cli.error().text);
    });
    // The walk reaches every top-level command, the hidden one included.
    for (const char* command : {"render", "print", "serve", "printers", "profiles", "telemetry", "__send-telemetry"})
        EXPECT_TRUE(seen.contains(command)) << command;
}

TEST(CommandTable, DefaultsComeFromTheRecords) {
    auto parsed = cli::parse_command_line(cli_definition(), {"kestrove", "serve"});
    ASSERT_TRUE(parsed);
    auto cli = parse_cli(*parsed);
    ASSERT_TRUE(cli);
    const auto& serve = std::get<ServeArgs>(cli->command);
    const ServeArgs fresh;
    EXPECT_EQ(serve.settings.profile, fresh.settings.profile);
    EXPECT_EQ(serve.idle_timeout, fresh.idle_timeout);
    EXPECT_EQ(serve.settings.scale, fresh.settings.scale);
    EXPECT_FALSE(serve.listen.requested);
}

}  // namespace
}  // namespace kestrove
