/*
 * Turns a message into the full text of a usage error and ends the process with it.
 * usage_error_for walks the subcommand names down from the root, extending the program name as it
 * goes, and hands the command it reaches to usage_error, which lays out the text through
 * format_usage_error. The returned ParseExit carries only a kind and the text; write() picks the
 * stream from the kind and exit() adds the exit code.
 */
#include "app/cli/usage_errors.h"

#include "app/cli/help_layout.h"
#include "app/core/command_output.h"
#include "app/core/errors.h"
#include "app/platform/console.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrove::cli {

// Options keep the order of `ids`, while positionals are sorted back into definition order and
// placed after them. Ids that `command` does not define are skipped silently.
std::string smart_usage(const CommandDef& command, const std::string& bin_name, const std::vector<std::string>& ids) {
    std::vector<std::string> options;
    std::vector<std::pair<std::size_t, std::string>> positionals;
    for (const std::string& id : ids) {
        const ArgDef* arg = command.find_arg(id);
        if (!arg) continue;
        if (arg->is_positional()) {
            // The subtraction has meaning only while find_arg returns a pointer into command.args.
            // The index serves as both duplicate check and sort key.
            std::size_t index = static_cast<std::size_t>(arg - command.args.data());
            if (std::none_of(positionals.begin(), positionals.end(), [&](auto& p) { return p.first == index; }))
                positionals.emplace_back(index, positional_usage(*arg, true));
        } else {
            // Duplicates are judged by the displayed text, not by the id.
            std::string shown = arg->display();
            if (std::find(options.begin(), options.end(), shown) == options.end()) options.push_back(shown);
        }
    }
    std::sort(positionals.begin(), positionals.end());
    std::string out = bin_name;
    for (const std::string& o : options) out += " " + o;
    for (const auto& p : positionals) out += " " + p.second;
    if (command.subcommand_required) out += " <COMMAND>";
    return out;
}

std::string format_usage_error(std::string_view message, const std::string& usage) {
    return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

void ParseExit::write() const {
    const bool to_stdout = kind == Kind::Help || kind == Kind::Version;
    const auto written = write_standard_stream(to_stdout ? StandardStream::Output : StandardStream::Error, text);
    // A failed write to standard error is not acted on; the exit code of the kind still applies.
    if (to_stdout && !written) {
        // Help or version that never arrived is a failed command, as for any other text output.
        write_error_text("error: " + CliError(core_error::WriteHumanOutput{written.error()}).message() + "\n");
        exit_process(1);
    }
}

void ParseExit::exit() const {
    write();
    // The run time is not shut down on these exits: nothing is waited for.
    exit_process(exit_code());
}

ParseExit usage_error(const CommandDef& command, const std::string& bin_name, std::string_view message) {
    return ParseExit{ParseExit::Kind::UsageError, format_usage_error(message, usage_line(command, bin_name))};
}

Result<ParseExit, std::string> usage_error_for(const CommandDef& root, const std::vector<std::string>& path,
                                               std::string_view message) {
    const CommandDef* command = &root;
    std::string bin = root.name;
    for (const std::string& name : path) {
        command = command->find_subcommand(name);
        if (!command) return Unexpected(std::string("parsed subcommand exists in the CLI definition"));
        // The defined name is appended, so a path that holds an alias still prints the command's
        // own name.
        bin += " " + command->name;
    }
    return usage_error(*command, bin, message);
}

}  // namespace kestrove::cli
