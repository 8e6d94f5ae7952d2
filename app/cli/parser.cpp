#include "app/cli/parser.h"

#include "app/cli/value_parsers.h"
#include "app/command_output.h"
#include "app/errors.h"
#include "app/platform/console.h"
#include "app/platform/path_text.h"
#include "app/terminal_text_utf8.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace kestrove::cli {

namespace {

constexpr std::size_t kTermWidth = 100;  // the layout width; help text is not wrapped
constexpr std::string_view kTab = "  ";
constexpr std::string_view kNextLineIndent = "        ";
constexpr std::size_t kTabWidth = 2;

// A byte that starts no character is one column wide.
std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for_each_utf8(
        text,
        [&](char32_t cp, std::string_view) {
            const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
            width += w > 0 ? static_cast<std::size_t>(w) : 0;
        },
        [&](unsigned char) { ++width; });
    return width;
}

// The help goes on the line below each name when the names take more than 40% of the width
// and some help would not fit beside them.
bool help_goes_below(std::size_t taken, std::size_t help_width) {
    return kTermWidth >= taken && static_cast<double>(taken) / static_cast<double>(kTermWidth) > 0.40 &&
           help_width > kTermWidth - taken;
}

// Starts the help on the line below its name; returns the help's indent.
std::size_t break_before_help(std::string& out) {
    out += '\n';
    out += kTab;
    out += kNextLineIndent;
    return kTab.size() + kNextLineIndent.size();
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

void trim_end(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
}

ArgDef make_help_flag(bool command_has_long_help) {
    ArgDef help;
    help.id = "help";
    help.kind = ArgKind::Flag;
    help.action = FlagAction::Help;
    help.short_name = 'h';
    help.long_name = "help";
    if (command_has_long_help) {
        help.help = "Print help (see more with '--help')";
        help.long_help = "Print help (see a summary with '-h')";
    } else {
        help.help = "Print help";
    }
    return help;
}

ArgDef make_version_flag() {
    ArgDef version;
    version.id = "version";
    version.kind = ArgKind::Flag;
    version.action = FlagAction::Version;
    version.short_name = 'V';
    version.long_name = "version";
    version.help = "Print version";
    return version;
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
    std::size_t order = 0;
    for (ArgDef& arg : command.args)
        if (!arg.is_positional()) arg.display_order = order++;
    for (const ArgDef& global : inherited)
        if (!command.find_arg(global.id)) command.args.push_back(global);
    command.args.push_back(make_help_flag(command.has_long_help()));
    if (is_root && command.version) command.args.push_back(make_version_flag());
    if (command.subcommands.empty()) return;
    std::vector<ArgDef> globals;
    for (const ArgDef& arg : command.args)
        if (arg.global) globals.push_back(arg);
    for (CommandDef& sub : command.subcommands) complete_command(sub, globals, false);
    command.subcommands.push_back(make_help_command());
}

// ---------------------------------------------------------------- help

bool uses_long_help(const CommandDef& command) {
    if (!command.long_about.empty()) return true;
    return std::any_of(command.args.begin(), command.args.end(), [](const ArgDef& a) { return !a.long_help.empty(); });
}

std::string spec_values(const ArgDef& arg, bool use_long) {
    std::vector<std::string> parts;
    if (arg.default_text) {
        std::string shown = *arg.default_text;
        parts.push_back(fmt::format("[default: {}]", shown));
    }
    if (!arg.possible_values.empty()) parts.push_back(fmt::format("[possible values: {}]", join(arg.possible_values, ", ")));
    return join(parts, use_long ? "\n" : " ");
}

std::string option_sort_key(const ArgDef& arg) {
    if (arg.short_name) {
        char c = arg.short_name;
        std::string key(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        key += (c >= 'a' && c <= 'z') ? '0' : '1';
        return key;
    }
    if (!arg.long_name.empty()) return arg.long_name;
    return "{" + arg.id;
}

// Help text lines after the first are indented to the help column.
std::string indent_continuation(const std::string& text, std::size_t indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += spaces(indent);
    }
    return out;
}

void write_args(std::string& out, std::vector<const ArgDef*> args, bool positional, bool use_long) {
    if (positional) {
        // definition order
    } else {
        std::stable_sort(args.begin(), args.end(), [](const ArgDef* a, const ArgDef* b) {
            return std::make_pair(a->display_order, option_sort_key(*a)) <
                   std::make_pair(b->display_order, option_sort_key(*b));
        });
    }
    std::size_t longest = 2;
    for (const ArgDef* arg : args) longest = std::max(longest, display_width(arg->display()));
    bool next_line = use_long;
    if (!next_line) {
        for (const ArgDef* arg : args) {
            std::size_t taken = longest + kTabWidth * 2 + (positional ? 0 : 4);
            std::size_t h_w = display_width(arg->help) + display_width(spec_values(*arg, false));
            if (help_goes_below(taken, h_w)) next_line = true;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const ArgDef& arg = *args[i];
        if (i) {
            out += '\n';
            if (next_line && use_long) out += '\n';
        }
        out += kTab;
        if (arg.short_name) {
            out += '-';
            out += arg.short_name;
        } else if (!arg.long_name.empty()) {
            out += kTab;
            out += kTab;
        }
        std::string shown = arg.display();
        if (!arg.long_name.empty()) {
            if (arg.short_name) out += ", ";
            out += shown;
        } else if (arg.short_name) {
            out += shown.substr(2);  // "-x <V>" without the "-x" already written
        } else {
            out += shown;
        }
        std::size_t indent;
        if (next_line) {
            indent = break_before_help(out);
        } else {
            std::size_t width = display_width(shown);
            std::size_t padding = positional ? kTabWidth : (!arg.long_name.empty() ? kTabWidth : kTabWidth + 4);
            out += spaces(longest + padding - width);
            indent = longest + kTabWidth * 2 + (positional ? 0 : 4);
        }
        std::string help = use_long && !arg.long_help.empty() ? arg.long_help : arg.help;
        std::string specs = spec_values(arg, use_long);
        if (!specs.empty()) {
            if (!help.empty()) help += use_long ? "\n\n" : " ";
            help += specs;
        }
        out += indent_continuation(help, indent);
    }
}

void write_subcommands(std::string& out, const CommandDef& command, bool use_long) {
    std::vector<const CommandDef*> shown;
    for (const CommandDef& sub : command.subcommands)
        if (!sub.hidden) shown.push_back(&sub);
    std::size_t longest = 2;
    for (const CommandDef* sub : shown) longest = std::max(longest, display_width(sub->name));
    bool next_line = use_long;
    if (!next_line) {
        for (const CommandDef* sub : shown) {
            std::size_t taken = longest + kTabWidth * 2;
            std::size_t h_w = display_width(sub->about);
            if (help_goes_below(taken, h_w)) next_line = true;
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const CommandDef& sub = *shown[i];
        if (i) out += '\n';
        out += kTab;
        out += sub.name;
        std::size_t indent;
        if (next_line) {
            indent = break_before_help(out);
        } else {
            out += spaces(longest + kTabWidth - display_width(sub.name));
            indent = longest + kTabWidth * 2;
        }
        out += indent_continuation(sub.about.empty() ? sub.long_about : sub.about, indent);
    }
}

bool needs_options_tag(const CommandDef& command) {
    for (const ArgDef& arg : command.args) {
        if (arg.is_positional() || arg.action != FlagAction::Set) continue;
        if (arg.required) continue;
        return true;
    }
    return false;
}

std::string positional_usage(const ArgDef& arg, bool required) {
    std::string text = required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.repeatable) text += "...";
    return text;
}

// The usage line of an error that names what was used: `bin`, the options among `ids` and
// then the positionals among them, then the subcommand placeholder.
std::string smart_usage(const CommandDef& command, const std::string& bin_name, const std::vector<std::string>& ids) {
    std::vector<std::string> options;
    std::vector<std::pair<std::size_t, std::string>> positionals;
    for (const std::string& id : ids) {
        const ArgDef* arg = command.find_arg(id);
        if (!arg) continue;
        if (arg->is_positional()) {
            std::size_t index = static_cast<std::size_t>(arg - command.args.data());
            if (std::none_of(positionals.begin(), positionals.end(), [&](auto& p) { return p.first == index; }))
                positionals.emplace_back(index, positional_usage(*arg, true));
        } else {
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

}  // namespace

// ---------------------------------------------------------------- definition

std::string ArgDef::display() const {
    if (kind == ArgKind::Positional) return positional_usage(*this, required);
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

std::string usage_line(const CommandDef& command, const std::string& bin_name) {
    std::string out = bin_name;
    if (needs_options_tag(command)) out += " [OPTIONS]";
    for (const ArgDef& arg : command.args)
        if (!arg.is_positional() && arg.required) out += " " + arg.display();
    for (const ArgDef& arg : command.args)
        if (arg.is_positional() && arg.required) out += " " + positional_usage(arg, true);
    for (const ArgDef& arg : command.args)
        if (arg.is_positional() && !arg.required) out += " " + positional_usage(arg, false);
    bool visible_subcommands = std::any_of(command.subcommands.begin(), command.subcommands.end(),
                                           [](const CommandDef& s) { return !s.hidden; });
    if (visible_subcommands) out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return out;
}

std::string render_help(const CommandDef& command, const std::string& bin_name, bool long_help) {
    bool use_long = long_help && uses_long_help(command);
    std::string out;
    const std::string& about = use_long && !command.long_about.empty() ? command.long_about : command.about;
    if (!about.empty()) out += about + "\n\n";
    out += "Usage: " + usage_line(command, bin_name);

    std::vector<const ArgDef*> positionals, options;
    for (const ArgDef& arg : command.args) (arg.is_positional() ? positionals : options).push_back(&arg);
    bool subcommands = std::any_of(command.subcommands.begin(), command.subcommands.end(),
                                   [](const CommandDef& s) { return !s.hidden; });
    if (subcommands || !positionals.empty() || !options.empty()) {
        out += "\n\n";
        bool first = true;
        if (subcommands) {
            first = false;
            out += "Commands:\n";
            write_subcommands(out, command, use_long);
        }
        if (!positionals.empty()) {
            if (!first) out += "\n\n";
            first = false;
            out += "Arguments:\n";
            write_args(out, positionals, true, use_long);
        }
        if (!options.empty()) {
            if (!first) out += "\n\n";
            out += "Options:\n";
            write_args(out, options, false, use_long);
        }
    }
    if (!command.after_help.empty()) out += "\n\n" + command.after_help;
    trim_end(out);
    out += '\n';
    return out;
}

std::string format_usage_error(std::string_view message, const std::string& usage) {
    return fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage);
}

// ---------------------------------------------------------------- results

const MatchedArg* ParseResult::find(std::string_view id) const {
    for (const MatchedArg& arg : args)
        if (arg.id == id) return &arg;
    return nullptr;
}

MatchedArg* ParseResult::find(std::string_view id) {
    for (MatchedArg& arg : args)
        if (arg.id == id) return &arg;
    return nullptr;
}

bool ParseResult::given(std::string_view id) const {
    const MatchedArg* arg = find(id);
    return arg && arg->source == ValueSource::CommandLine;
}

std::vector<std::string> given_long_names(const CommandDef& root, const ParseResult& result) {
    std::vector<std::string> names;
    const CommandDef* command = &root;
    const ParseResult* level = &result;
    while (command && level) {
        for (const MatchedArg& matched : level->args) {
            if (matched.source != ValueSource::CommandLine) continue;
            const ArgDef* arg = command->find_arg(matched.id);
            if (arg && !arg->is_positional() && !arg->long_name.empty()) names.push_back(arg->long_name);
        }
        if (!level->subcommand) break;
        command = command->find_subcommand(level->subcommand_name);
        level = level->subcommand.get();
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> subcommand_path(const ParseResult& result) {
    std::vector<std::string> path;
    for (const ParseResult* level = &result; level->subcommand; level = level->subcommand.get())
        path.push_back(level->subcommand_name);
    return path;
}

void ParseExit::exit() const {
    const bool to_stdout = kind == Kind::Help || kind == Kind::Version;
    const auto written = write_standard_stream(to_stdout ? StandardStream::Output : StandardStream::Error, text);
    if (to_stdout && !written) {
        // Help or version that never arrived is a failed command, as for any other text output.
        write_error_text("error: " + CliError(core_error::WriteHumanOutput{written.error()}).message() + "\n");
        exit_process(1);
    }
    // The run time is not shut down on these exits: nothing is waited for.
    exit_process(exit_code());
}

// ---------------------------------------------------------------- parsing

namespace {

class LevelParser {
public:
    LevelParser(const CommandDef& command, std::string bin_name, const std::vector<std::string>& args,
                std::size_t position)
        : command_(command), bin_name_(std::move(bin_name)), args_(args), position_(position) {}

    Result<ParseResult, ParseExit> parse();

private:
    ParseExit usage_error(std::string_view message) const {
        return {ParseExit::Kind::UsageError, format_usage_error(message, usage_line(command_, bin_name_))};
    }
    ParseExit usage_error(std::string_view message, const std::string& usage) const {
        return {ParseExit::Kind::UsageError, format_usage_error(message, usage)};
    }
    ParseExit empty_value_error(const ArgDef& arg) const {
        std::string message = fmt::format("a value is required for '{}' but none was supplied", arg.display());
        if (!arg.possible_values.empty())
            message += fmt::format("\n  [possible values: {}]", join(arg.possible_values, ", "));
        return usage_error(message);
    }
    Result<Value, ParseExit> convert(const ArgDef& arg, std::string_view raw) const;
    // Records an occurrence; fails for a second occurrence of a single-valued argument.
    Result<MatchedArg*, ParseExit> start_occurrence(const ArgDef& arg);
    Result<void, ParseExit> add_value(const ArgDef& arg, std::string_view raw);
    Result<void, ParseExit> resolve_pending();
    // `by_long`: given as "--name" (help: the long form) rather than "-x".
    Result<void, ParseExit> flag(const ArgDef& arg, bool by_long);
    Result<void, ParseExit> help_subcommand();
    Result<void, ParseExit> validate();
    std::vector<std::string> explicit_ids() const {
        std::vector<std::string> ids;
        for (const MatchedArg& m : result_.args)
            if (m.source == ValueSource::CommandLine) ids.push_back(m.id);
        return ids;
    }

    const CommandDef& command_;
    std::string bin_name_;
    const std::vector<std::string>& args_;
    std::size_t position_;
    ParseResult result_;
    const ArgDef* pending_ = nullptr;
    std::size_t next_positional_ = 0;
    std::size_t user_values_ = 0;
};

Result<Value, ParseExit> LevelParser::convert(const ArgDef& arg, std::string_view raw) const {
    switch (arg.type) {
    case ValueType::Path: return Value(platform::path_from_text(raw));
    case ValueType::Text:
        if (!is_valid_utf8(raw)) return Unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
        return Value(std::string(raw));
    case ValueType::Enum: {
        std::string text = lossy_utf8(raw);
        for (std::size_t i = 0; i < arg.possible_values.size(); ++i)
            if (arg.possible_values[i] == text) return Value(EnumIndex{i});
        return Unexpected(usage_error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", text,
                                                  arg.display(), join(arg.possible_values, ", "))));
    }
    case ValueType::Parsed: {
        if (!is_valid_utf8(raw)) return Unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
        auto value = arg.parser(raw);
        if (!value)
            return Unexpected(usage_error(fmt::format("invalid value '{}' for '{}': {}", raw, arg.display(), value.error())));
        return std::move(value).value();
    }
    case ValueType::None: break;
    }
    return Value{};
}

Result<MatchedArg*, ParseExit> LevelParser::start_occurrence(const ArgDef& arg) {
    MatchedArg* matched = result_.find(arg.id);
    if (matched && matched->source == ValueSource::CommandLine && !arg.repeatable)
        return Unexpected(usage_error(fmt::format("the argument '{}' cannot be used multiple times", arg.display())));
    if (!matched) {
        result_.args.push_back(MatchedArg{arg.id, ValueSource::CommandLine, {}, 0});
        matched = &result_.args.back();
    }
    ++matched->occurrences;
    ++user_values_;
    return matched;
}

Result<void, ParseExit> LevelParser::add_value(const ArgDef& arg, std::string_view raw) {
    auto value = convert(arg, raw);
    if (!value) return Unexpected(std::move(value).error());
    result_.find(arg.id)->values.push_back(std::move(value).value());
    return {};
}

Result<void, ParseExit> LevelParser::resolve_pending() {
    const ArgDef* arg = pending_;
    pending_ = nullptr;
    if (arg && !arg->optional_value) return Unexpected(empty_value_error(*arg));
    return {};
}

Result<void, ParseExit> LevelParser::flag(const ArgDef& arg, bool by_long) {
    if (arg.action == FlagAction::Help)
        return Unexpected(ParseExit{ParseExit::Kind::Help, render_help(command_, bin_name_, by_long)});
    if (arg.action == FlagAction::Version)
        return Unexpected(ParseExit{ParseExit::Kind::Version, fmt::format("{} {}\n", command_.name,
                                                                          command_.version.value_or(""))});
    auto occurrence = start_occurrence(arg);
    if (!occurrence) return Unexpected(std::move(occurrence).error());
    return {};
}

Result<void, ParseExit> LevelParser::help_subcommand() {
    const CommandDef* target = &command_;
    std::string bin = bin_name_;
    for (std::size_t i = position_; i < args_.size(); ++i) {
        const CommandDef* sub = target->find_subcommand(args_[i]);
        if (!sub) {
            return Unexpected(ParseExit{ParseExit::Kind::UsageError,
                                        format_usage_error(fmt::format("unrecognized subcommand '{}'", lossy_utf8(args_[i])),
                                                           usage_line(*target, bin))});
        }
        bin += " " + sub->name;
        target = sub;
    }
    return Unexpected(ParseExit{ParseExit::Kind::Help, render_help(*target, bin, /*long_help=*/true)});
}

bool looks_like_flag(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

// "-1", "-0.5", "-inf": a minus and what a number option reads, without a second sign.
bool looks_like_negative_number(std::string_view token) {
    if (token.size() < 2 || token[0] != '-' || token[1] == '-' || token[1] == '+') return false;
    return parse_f64_option(token.substr(1)).has_value();
}

Result<ParseResult, ParseExit> LevelParser::parse() {
    bool trailing = false;
    while (position_ < args_.size()) {
        const std::string& token = args_[position_++];
        if (pending_ && (trailing || !looks_like_flag(token) ||
                         (pending_->number && looks_like_negative_number(token)))) {
            const ArgDef* arg = pending_;
            pending_ = nullptr;
            KESTROVE_TRY(add_value(*arg, token));
            continue;
        }
        if (!trailing && token == "--") {
            KESTROVE_TRY(resolve_pending());
            trailing = true;
            continue;
        }
        if (!trailing && token.size() > 2 && token.compare(0, 2, "--") == 0) {
            std::string_view body = std::string_view(token).substr(2);
            std::optional<std::string_view> inline_value;
            if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
                inline_value = body.substr(eq + 1);
                body = body.substr(0, eq);
            }
            const ArgDef* arg = command_.find_long(body);
            if (!arg) {
                (void)resolve_pending();
                return Unexpected(usage_error(fmt::format("unexpected argument '--{}' found", lossy_utf8(body))));
            }
            KESTROVE_TRY(resolve_pending());
            if (arg->kind == ArgKind::Flag) {
                if (inline_value)
                    return Unexpected(usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                              lossy_utf8(*inline_value), arg->display())));
                KESTROVE_TRY(flag(*arg, true));
                continue;
            }
            KESTROVE_TRY(start_occurrence(*arg));
            if (inline_value) {
                KESTROVE_TRY(add_value(*arg, *inline_value));
            } else {
                pending_ = arg;
            }
            continue;
        }
        if (!trailing && looks_like_flag(token)) {
            std::string_view cluster = std::string_view(token).substr(1);
            for (std::size_t i = 0; i < cluster.size(); ++i) {
                const ArgDef* arg = command_.find_short(cluster[i]);
                if (!arg) {
                    (void)resolve_pending();
                    return Unexpected(usage_error(fmt::format("unexpected argument '-{}' found", lossy_utf8(cluster.substr(i, 1)))));
                }
                KESTROVE_TRY(resolve_pending());
                if (arg->kind == ArgKind::Flag) {
                    KESTROVE_TRY(flag(*arg, false));
                    continue;
                }
                KESTROVE_TRY(start_occurrence(*arg));
                std::string_view rest = cluster.substr(i + 1);
                if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
                if (!rest.empty() || i + 1 < cluster.size()) {
                    KESTROVE_TRY(add_value(*arg, rest));
                } else {
                    pending_ = arg;
                }
                break;
            }
            continue;
        }
        // A word: the subcommand, or the next positional.
        if (!trailing && !command_.subcommands.empty()) {
            const CommandDef* sub = command_.find_subcommand(token);
            if (sub && sub->is_help_command) {
                ++user_values_;
                KESTROVE_TRY(help_subcommand());
            }
            if (sub) {
                LevelParser child(*sub, bin_name_ + " " + sub->name, args_, position_);
                auto parsed = child.parse();
                if (!parsed) return Unexpected(std::move(parsed).error());
                result_.subcommand_name = sub->name;
                result_.subcommand = std::make_unique<ParseResult>(std::move(parsed).value());
                position_ = args_.size();
                break;
            }
        }
        std::vector<const ArgDef*> positionals;
        for (const ArgDef& arg : command_.args)
            if (arg.is_positional()) positionals.push_back(&arg);
        if (next_positional_ >= positionals.size()) {
            if (!command_.subcommands.empty() && positionals.empty() && !trailing)
                return Unexpected(usage_error(fmt::format("unrecognized subcommand '{}'", lossy_utf8(token))));
            return Unexpected(usage_error(fmt::format("unexpected argument '{}' found", lossy_utf8(token))));
        }
        const ArgDef& arg = *positionals[next_positional_];
        if (!arg.repeatable) ++next_positional_;
        if (!result_.find(arg.id)) KESTROVE_TRY(start_occurrence(arg));
        KESTROVE_TRY(add_value(arg, token));
    }
    KESTROVE_TRY(resolve_pending());
    // Options given without a value at the end of the line.
    KESTROVE_TRY(validate());
    return std::move(result_);
}

Result<void, ParseExit> LevelParser::validate() {
    if (!result_.subcommand && command_.help_when_empty && user_values_ == 0)
        return Unexpected(ParseExit{ParseExit::Kind::HelpOnError, render_help(command_, bin_name_, false)});
    if (!result_.subcommand && command_.subcommand_required) {
        std::vector<std::string> names;
        for (const CommandDef& sub : command_.subcommands)
            if (!sub.hidden) names.push_back(sub.name);
        return Unexpected(usage_error(fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                                                  bin_name_, join(names, ", "))));
    }
    // Defaults, converted like typed values.
    for (const ArgDef& arg : command_.args) {
        if (!arg.default_text || result_.find(arg.id)) continue;
        auto value = convert(arg, *arg.default_text);
        if (!value) return Unexpected(std::move(value).error());
        result_.args.push_back(MatchedArg{arg.id, ValueSource::Default, {std::move(value).value()}, 0});
    }
    // Conflicts, in the order the arguments were given.
    std::vector<std::string> given = explicit_ids();
    for (const std::string& id : given) {
        const ArgDef* arg = command_.find_arg(id);
        std::vector<std::string> conflicting;
        for (const std::string& other_id : given) {
            if (other_id == id) continue;
            const ArgDef* other = command_.find_arg(other_id);
            bool conflict = std::find(arg->conflicts_with.begin(), arg->conflicts_with.end(), other_id) != arg->conflicts_with.end() ||
                            std::find(other->conflicts_with.begin(), other->conflicts_with.end(), id) != other->conflicts_with.end();
            if (conflict) conflicting.push_back(other_id);
        }
        if (conflicting.empty()) continue;
        std::vector<std::string> used;
        for (const std::string& u : given)
            if (std::find(conflicting.begin(), conflicting.end(), u) == conflicting.end()) used.push_back(u);
        std::vector<std::string> usage_ids;
        for (const std::string& u : used)
            for (const std::string& r : command_.find_arg(u)->requires_args)
                if (std::find(used.begin(), used.end(), r) == used.end() &&
                    std::find(conflicting.begin(), conflicting.end(), r) == conflicting.end())
                    usage_ids.push_back(r);
        usage_ids.insert(usage_ids.end(), used.begin(), used.end());
        std::string message = fmt::format("the argument '{}' cannot be used with", arg->display());
        if (conflicting.size() == 1) {
            message += fmt::format(" '{}'", command_.find_arg(conflicting[0])->display());
        } else {
            message += ":";
            for (const std::string& c : conflicting) message += "\n  " + command_.find_arg(c)->display();
        }
        std::string usage = usage_ids.empty() ? usage_line(command_, bin_name_) : smart_usage(command_, bin_name_, usage_ids);
        return Unexpected(usage_error(message, usage));
    }
    // Required arguments: the command's own, then what the given ones require.
    std::vector<std::string> required;
    for (const ArgDef& arg : command_.args)
        if (arg.required) required.push_back(arg.id);
    for (const std::string& id : given)
        for (const std::string& r : command_.find_arg(id)->requires_args)
            if (std::find(required.begin(), required.end(), r) == required.end()) required.push_back(r);
    std::vector<std::string> missing;
    for (const std::string& id : required)
        if (!result_.given(id) && !result_.find(id)) missing.push_back(id);
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        std::vector<const ArgDef*> shown;
        for (const std::string& id : missing) {
            const ArgDef* arg = command_.find_arg(id);
            if (!arg->is_positional()) shown.push_back(arg);
        }
        for (const std::string& id : missing) {
            const ArgDef* arg = command_.find_arg(id);
            if (arg->is_positional()) shown.push_back(arg);
        }
        for (const ArgDef* arg : shown) message += "\n  " + arg->display();
        std::string usage;
        if (given.empty()) {
            usage = usage_line(command_, bin_name_);
        } else {
            std::vector<std::string> ids = required;
            ids.insert(ids.end(), given.begin(), given.end());
            usage = smart_usage(command_, bin_name_, ids);
        }
        return Unexpected(usage_error(message, usage));
    }
    return {};
}

// Every level ends up holding the global options given anywhere on the line; a deeper
// occurrence wins over a shallower one.
void propagate_globals(const CommandDef& command, ParseResult& level, std::map<std::string, MatchedArg>& values) {
    for (const ArgDef& arg : command.args) {
        if (!arg.global) continue;
        const MatchedArg* here = level.find(arg.id);
        if (!here) continue;
        auto it = values.find(arg.id);
        if (it == values.end() || !(it->second.source > here->source)) values[arg.id] = *here;
    }
    if (level.subcommand) {
        if (const CommandDef* sub = command.find_subcommand(level.subcommand_name))
            propagate_globals(*sub, *level.subcommand, values);
    }
    for (const auto& [id, matched] : values) {
        if (!command.find_arg(id)) continue;
        if (MatchedArg* existing = level.find(id))
            *existing = matched;
        else
            level.args.push_back(matched);
    }
}

}  // namespace

Result<ParseResult, ParseExit> parse_command_line(const CommandDef& root, const std::vector<std::string>& args) {
    LevelParser parser(root, root.name, args, args.empty() ? 0 : 1);
    auto result = parser.parse();
    if (!result) return result;
    std::map<std::string, MatchedArg> values;
    propagate_globals(root, *result, values);
    return result;
}

Result<ParseExit, std::string> usage_error_for(const CommandDef& root, const std::vector<std::string>& path,
                                               std::string_view message) {
    const CommandDef* command = &root;
    std::string bin = root.name;
    for (const std::string& name : path) {
        command = command->find_subcommand(name);
        if (!command) return Unexpected(std::string("parsed subcommand exists in the CLI definition"));
        bin += " " + command->name;
    }
    return ParseExit{ParseExit::Kind::UsageError, format_usage_error(message, usage_line(*command, bin))};
}

}  // namespace kestrove::cli
