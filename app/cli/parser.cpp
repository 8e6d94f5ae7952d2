/*
 * Turns the words of a command line into a chain of ParseResult levels, one for each command on
 * the path, or into a ParseExit carrying help, version or error text. parse_command_line starts a
 * LevelParser at the root; a parser reads tokens left to right, hands the rest of the line to a
 * child parser once it meets a subcommand, and then fills defaults and checks conflicts and
 * requirements for its own level. A child validates before its parent does, so its complaints come
 * first. Global options are spread over the levels only after the whole line has parsed.
 */
#include "app/cli/parser.h"
#include "app/core/text_forms.h"

#include "app/cli/help_layout.h"
#include "app/cli/value_parsers.h"
#include "app/core/errors.h"
#include "app/core/terminal_text.h"
#include "app/platform/path_text.h"
#include "app/platform/utf8_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace kestrove::cli {

// Returns null when nothing was matched under `id`; a default counts as a match once validate has
// stored it. The pointer goes into `args`, so appending to that vector can invalidate it.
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

// Narrower than find: an argument that holds only its default is found but not given.
bool ParseResult::given(std::string_view id) const {
    const MatchedArg* arg = find(id);
    return arg && arg->source == ValueSource::CommandLine;
}

// Walks definition and result in step, since a matched id means something only in the definition
// of its own level. Positionals, defaults and arguments without a long name are left out.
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
    // A global option typed once sits in several levels after propagate_globals, so the names are
    // sorted to bring repeats together for unique to drop. The order of the line is lost.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Outermost name first, and empty when the root ran without a subcommand.
std::vector<std::string> subcommand_path(const ParseResult& result) {
    std::vector<std::string> path;
    for (const ParseResult* level = &result; level->subcommand; level = level->subcommand.get())
        path.push_back(level->subcommand_name);
    return path;
}

namespace {

// Parses one command level. It keeps references to the definition and the argument vector, so both
// must outlive it, and parse() moves the result out, so an instance serves for one run.
class LevelParser {
public:
    LevelParser(const CommandDef& command, std::string bin_name, const std::vector<std::string>& args,
                std::size_t position)
        : command_(command), bin_name_(std::move(bin_name)), args_(args), position_(position) {}

    Result<ParseResult, ParseExit> parse();

private:
    ParseExit usage_error(std::string_view message) const { return cli::usage_error(command_, bin_name_, message); }
    ParseExit usage_error(std::string_view message, const std::string& usage) const {
        return {ParseExit::Kind::UsageError, format_usage_error(message, usage)};
    }
    ParseExit empty_value_error(const ArgDef& arg) const {
        std::string message = fmt::format("a value is required for '{}' but none was supplied", arg.display());
        if (!arg.possible_values.empty())
            message += fmt::format("\n  [possible values: {}]", fmt::join(arg.possible_values, ", "));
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
    // Ids in the order of their first occurrence, because a repeated argument reuses its existing
    // entry. validate relies on this order when it picks which conflict to report.
    std::vector<std::string> explicit_ids() const {
        std::vector<std::string> ids;
        for (const MatchedArg& m : result_.args)
            if (m.source == ValueSource::CommandLine) ids.push_back(m.id);
        return ids;
    }

    const CommandDef& command_;
    std::string bin_name_;
    const std::vector<std::string>& args_;
    // Index of the next unread token. parse() advances it before handling a token, so a child
    // parser or help_subcommand starting here sees the word after the current one.
    std::size_t position_;
    ParseResult result_;
    // The option whose occurrence is recorded but whose value may still follow in the next token;
    // null at other times.
    const ArgDef* pending_ = nullptr;
    // Counts positionals already filled, in definition order; it stays put on a repeatable one.
    std::size_t next_positional_ = 0;
    // Tells an empty level from a used one for help_when_empty. Defaults do not raise it.
    std::size_t user_values_ = 0;
};

// Typed text and default text both come through here. A path takes the raw bytes without the UTF-8
// check that text and parsed values must pass.
Result<Value, ParseExit> LevelParser::convert(const ArgDef& arg, std::string_view raw) const {
    switch (arg.type) {
    case ValueType::Path: return Value(platform::path_from_text(raw));
    case ValueType::Text:
        if (!is_valid_utf8(raw)) return Unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
        return Value(std::string(raw));
    case ValueType::Enum: {
        const std::string text = lossy_utf8(raw);
        // The value is stored as its position in possible_values, not as text. With values "a",
        // "b", "c", the word "b" becomes EnumIndex 1, and value_as uses that index on kEnumValues,
        // so the two lists must keep the same order.
        for (std::size_t i = 0; i < arg.possible_values.size(); ++i)
            if (arg.possible_values[i] == text) return Value(EnumIndex{i});
        return Unexpected(usage_error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", escape_for_terminal(raw),
                                                  arg.display(), fmt::join(arg.possible_values, ", "))));
    }
    case ValueType::Parsed: {
        if (!is_valid_utf8(raw)) return Unexpected(usage_error("invalid UTF-8 was detected in one or more arguments"));
        auto value = arg.parser(raw);
        if (!value)
            return Unexpected(usage_error(fmt::format("invalid value '{}' for '{}': {}", escape_for_terminal(raw),
                                                      arg.display(), escape_for_terminal(value.error()))));
        return std::move(value).value();
    }
    case ValueType::None: break;
    }
    return Value{};
}

// A repeatable option gathers into one entry: given twice with the values a and b, it ends with
// occurrences 2 and values {a, b}. The returned pointer holds only until another entry is appended
// to the result.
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
    // The entry must already exist, so start_occurrence has to run before add_value for the same
    // argument.
    result_.find(arg.id)->values.push_back(std::move(value).value());
    return {};
}

// Called when something other than a value follows the pending option, or when the line ends. An
// option with an optional value passes and keeps an empty value list, which read_member turns into
// ListenRequest::first_free_port.
Result<void, ParseExit> LevelParser::resolve_pending() {
    const ArgDef* arg = pending_;
    pending_ = nullptr;
    if (arg && !arg->optional_value) return Unexpected(empty_value_error(*arg));
    return {};
}

// Help and version leave through the error channel, which stops parsing at that token: later words
// are not read and validate does not run, so help can be had from an otherwise incomplete line.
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

// Follows the remaining words down the command tree and never returns success. After "help render"
// under "kestrove", the target is render and bin is "kestrove render"; with no words left, the
// help is that of the current command.
Result<void, ParseExit> LevelParser::help_subcommand() {
    const CommandDef* target = &command_;
    std::string bin = bin_name_;
    for (std::size_t i = position_; i < args_.size(); ++i) {
        const CommandDef* sub = target->find_subcommand(args_[i]);
        if (!sub) {
            return Unexpected(
                cli::usage_error(*target, bin, fmt::format("unrecognized subcommand '{}'", escape_for_terminal(args_[i]))));
        }
        bin += " " + sub->name;
        target = sub;
    }
    return Unexpected(ParseExit{ParseExit::Kind::Help, render_help(*target, bin, /*long_help=*/true)});
}

// A lone "-" is an ordinary word and can be a value or a positional. "--" does count as a flag
// here, which keeps a pending option from taking it as its value.
bool looks_like_flag(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

// "-1", "-0.5", "-inf": a minus and what a number option reads, without a second sign.
bool looks_like_negative_number(std::string_view token) {
    // The sign is cut off before parsing, so a further sign has to be refused here: "--1" and
    // "-+1" are not numbers, while "-0.5" is read as "0.5" and accepted.
    if (token.size() < 2 || token[0] != '-' || token[1] == '-' || token[1] == '+') return false;
    return parse_f64_option(token.substr(1)).has_value();
}

Result<ParseResult, ParseExit> LevelParser::parse() {
    bool trailing = false;
    while (position_ < args_.size()) {
        const std::string& token = args_[position_++];
        // The pending option has first claim on the token, ahead of subcommands and positionals,
        // even when its value is optional. A token starting with a minus is taken only by a number
        // option and only if it reads as a number, so "-5" can be a value while "-x" is still an
        // option.
        if (pending_ && (trailing || !looks_like_flag(token) ||
                         (pending_->number && looks_like_negative_number(token)))) {
            const ArgDef* arg = pending_;
            pending_ = nullptr;
            KESTROVE_TRY(add_value(*arg, token));
            continue;
        }
        // After this marker the remaining tokens are positionals, whatever they look like, and a
        // second "--" is a plain value. An option still waiting for a required value fails here.
        if (!trailing && token == "--") {
            KESTROVE_TRY(resolve_pending());
            trailing = true;
            continue;
        }
        if (!trailing && token.size() > 2 && token.compare(0, 2, "--") == 0) {
            std::string_view body = std::string_view(token).substr(2);
            std::optional<std::string_view> inline_value;
            // Only the first '=' separates name from value: "--set=a=b" gives the name "set" and
            // the value "a=b". "--set=" gives an empty value, which differs from no value and does
            // not leave the option pending.
            if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
                inline_value = body.substr(eq + 1);
                body = body.substr(0, eq);
            }
            // The name is looked up before the pending option is settled, so an unknown option is
            // reported in preference to the missing value of the one before it.
            const ArgDef* arg = command_.find_long(body);
            if (!arg) {
                (void)resolve_pending();
                return Unexpected(usage_error(fmt::format("unexpected argument '--{}' found", escape_for_terminal(body))));
            }
            KESTROVE_TRY(resolve_pending());
            if (arg->kind == ArgKind::Flag) {
                if (inline_value)
                    return Unexpected(usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                              escape_for_terminal(*inline_value), arg->display())));
                KESTROVE_TRY(flag(*arg, true));
                continue;
            }
            // The occurrence is recorded before the value is read: a forbidden repeat fails
            // without looking at its value, and an option whose value is optional leaves an entry
            // even if none follows.
            KESTROVE_TRY(start_occurrence(*arg));
            if (inline_value) {
                KESTROVE_TRY(add_value(*arg, *inline_value));
            } else {
                pending_ = arg;
            }
            continue;
        }
        if (!trailing && looks_like_flag(token)) {
            // Letters are read one by one until one takes a value; the rest of the token then
            // belongs to it. If v is a flag and o takes a value, "-vofile" and "-vo=file" both set
            // v and give o the value "file".
            std::string_view cluster = std::string_view(token).substr(1);
            for (std::size_t i = 0; i < cluster.size(); ++i) {
                const ArgDef* arg = command_.find_short(cluster[i]);
                if (!arg) {
                    (void)resolve_pending();
                    return Unexpected(usage_error(fmt::format("unexpected argument '-{}' found", escape_for_terminal(cluster.substr(i, 1)))));
                }
                KESTROVE_TRY(resolve_pending());
                if (arg->kind == ArgKind::Flag) {
                    KESTROVE_TRY(flag(*arg, false));
                    continue;
                }
                KESTROVE_TRY(start_occurrence(*arg));
                std::string_view rest = cluster.substr(i + 1);
                if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
                // The second test tells "-o=" from "-o". In "-o=" the rest is empty once '=' is
                // removed, but i + 1 is 1 and the cluster size 2, so the value is an empty string;
                // in "-o" both are 1 and the option waits for the next token.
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
            // Subcommand names are tried before positionals, so a positional value that equals one
            // has to come after "--".
            const CommandDef* sub = command_.find_subcommand(token);
            if (sub && sub->is_help_command) {
                ++user_values_;
                KESTROVE_TRY(help_subcommand());
            }
            if (sub) {
                // The child shares the argument vector and reads to its end, so options after the
                // subcommand name are looked up in the subcommand's definition.
                LevelParser child(*sub, bin_name_ + " " + sub->name, args_, position_);
                auto parsed = child.parse();
                if (!parsed) return Unexpected(std::move(parsed).error());
                result_.subcommand_name = sub->name;
                result_.subcommand = std::make_unique<ParseResult>(std::move(parsed).value());
                // A child that succeeded has consumed every token, so this level has nothing left
                // to read and goes on to its own checks.
                position_ = args_.size();
                break;
            }
        }
        std::vector<const ArgDef*> positionals;
        for (const ArgDef& arg : command_.args)
            if (arg.is_positional()) positionals.push_back(&arg);
        if (next_positional_ >= positionals.size()) {
            // A command that has only subcommands can take a stray word for nothing else, so the
            // message speaks of a subcommand rather than an argument.
            if (!command_.subcommands.empty() && positionals.empty() && !trailing)
                return Unexpected(usage_error(fmt::format("unrecognized subcommand '{}'", escape_for_terminal(token))));
            return Unexpected(usage_error(fmt::format("unexpected argument '{}' found", escape_for_terminal(token))));
        }
        const ArgDef& arg = *positionals[next_positional_];
        // A repeatable positional keeps its place and takes all later words, so a positional
        // defined after it would not be reached.
        if (!arg.repeatable) ++next_positional_;
        // A repeated positional counts as one occurrence however many values it collects; a second
        // start_occurrence would only raise the counters.
        if (!result_.find(arg.id)) KESTROVE_TRY(start_occurrence(arg));
        KESTROVE_TRY(add_value(arg, token));
    }
    KESTROVE_TRY(resolve_pending());
    // Options given without a value at the end of the line.
    KESTROVE_TRY(validate());
    return std::move(result_);
}

// The order of the steps matters. Help for an empty level comes before the complaint about a
// missing subcommand, and defaults are stored before the check for required arguments, so a
// default satisfies a requirement.
Result<void, ParseExit> LevelParser::validate() {
    if (!result_.subcommand && command_.help_when_empty && user_values_ == 0)
        return Unexpected(ParseExit{ParseExit::Kind::HelpOnError, render_help(command_, bin_name_, false)});
    if (!result_.subcommand && command_.subcommand_required) {
        std::vector<std::string> names;
        for (const CommandDef& sub : command_.subcommands)
            if (!sub.hidden) names.push_back(sub.name);
        return Unexpected(usage_error(fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}]",
                                                  bin_name_, fmt::join(names, ", "))));
    }
    // Defaults, converted like typed values.
    for (const ArgDef& arg : command_.args) {
        // A typed argument keeps its values, because a default is added only where no entry
        // exists. Its source marks it as not given, so it takes no part in conflicts and its own
        // requirements are not enforced.
        if (!arg.default_text || result_.find(arg.id)) continue;
        auto value = convert(arg, *arg.default_text);
        if (!value) return Unexpected(std::move(value).error());
        result_.args.push_back(MatchedArg{arg.id, ValueSource::Default, {std::move(value).value()}, 0});
    }
    // Conflicts, in the order the arguments were given.
    std::vector<std::string> given = explicit_ids();
    // Stops at the first given argument that has a conflict and lists everything that clashes with
    // it in one message.
    for (const std::string& id : given) {
        const ArgDef* arg = command_.find_arg(id);
        std::vector<std::string> conflicting;
        for (const std::string& other_id : given) {
            if (other_id == id) continue;
            const ArgDef* other = command_.find_arg(other_id);
            // A conflict declared on either side counts for both, so a definition needs to name it
            // only once.
            bool conflict = std::find(arg->conflicts_with.begin(), arg->conflicts_with.end(), other_id) != arg->conflicts_with.end() ||
                            std::find(other->conflicts_with.begin(), other->conflicts_with.end(), id) != other->conflicts_with.end();
            if (conflict) conflicting.push_back(other_id);
        }
        if (conflicting.empty()) continue;
        std::vector<std::string> used;
        for (const std::string& u : given)
            if (std::find(conflicting.begin(), conflicting.end(), u) == conflicting.end()) used.push_back(u);
        // The usage shows a line that would avoid this conflict: what the remaining arguments
        // require, then those arguments. If a, b and c are given, a conflicts with b and c
        // requires d, the ids are d, a, c.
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
    // Only direct requirements of given arguments are added. If a requires b and b requires c,
    // giving a alone reports b but not c.
    for (const std::string& id : given)
        for (const std::string& r : command_.find_arg(id)->requires_args)
            if (std::find(required.begin(), required.end(), r) == required.end()) required.push_back(r);
    std::vector<std::string> missing;
    for (const std::string& id : required)
        if (!result_.given(id) && !result_.find(id)) missing.push_back(id);
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        // Options are listed before positionals, each group in the order of `required`.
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
    // First pass, on the way down: `values` gathers the winning entry for each global id along the
    // chosen path.
    for (const ArgDef& arg : command.args) {
        if (!arg.global) continue;
        const MatchedArg* here = level.find(arg.id);
        if (!here) continue;
        auto it = values.find(arg.id);
        // The deeper entry replaces the held one unless the held source ranks higher, so between
        // equal sources the deeper one wins. The test depends on the numeric order of the
        // ValueSource enumerators.
        if (it == values.end() || !(it->second.source > here->source)) values[arg.id] = *here;
    }
    if (level.subcommand) {
        if (const CommandDef* sub = command.find_subcommand(level.subcommand_name))
            propagate_globals(*sub, *level.subcommand, values);
    }
    // Second pass, on the way back up. The recursion has already visited the deepest level, so
    // `values` is final and a shallow level also receives what was typed below it.
    for (const auto& [id, matched] : values) {
        // A level whose definition lacks the id is skipped, which keeps each entry in a level
        // resolvable through its own command.
        if (!command.find_arg(id)) continue;
        if (MatchedArg* existing = level.find(id))
            *existing = matched;
        else
            level.args.push_back(matched);
    }
}

}  // namespace

Result<ParseResult, ParseExit> parse_command_line(const CommandDef& root, const std::vector<std::string>& args) {
    // The first element is the program's own name and is skipped; messages use root.name instead.
    // An empty vector starts at 0, reads nothing and still goes through validation.
    LevelParser parser(root, root.name, args, args.empty() ? 0 : 1);
    auto result = parser.parse();
    if (!result) return result;
    std::map<std::string, MatchedArg> values;
    // Runs after each level has validated, so conflicts and requirements are judged on what was
    // typed at that level, not on values copied from another.
    propagate_globals(root, *result, values);
    return result;
}

}  // namespace kestrove::cli
