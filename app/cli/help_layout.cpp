/*
 * Lays out the help text of one command from its definition. render_help writes the about text,
 * the usage line, the sections and the closing text into a single string, with write_subcommands
 * and write_args filling the sections. Each section decides for itself whether help stands beside
 * the names or below them. The section writers put line breaks between entries but not after the
 * last, so render_help can place the blank lines and the final newline.
 */
#include "app/cli/help_layout.h"

#include "app/platform/utf8_text.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrove::cli {

namespace {

constexpr std::size_t kTermWidth = 100;  // the layout width; help text is not wrapped
constexpr std::string_view kTab = "  ";
constexpr std::string_view kNextLineIndent = "        ";
// Has to equal the length of kTab, since the column sums use this number while the output uses the
// string.
constexpr std::size_t kTabWidth = 2;

// Counts columns, not bytes: the en dash in serve's port ranges takes three bytes in UTF-8 but one
// column.
std::size_t display_width(std::string_view text) { return text_width(text, WidthRule::Columns); }

// The help goes on the line below each name when the names take more than 40% of the width
// and some help would not fit beside them.
bool help_goes_below(std::size_t taken, std::size_t help_width) {
    // With 41 columns taken, 59 are left, so a help text of 60 goes below; with 40 taken it stays
    // beside whatever its length. The first test keeps the unsigned subtraction from wrapping.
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

void trim_end(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
}

// Wider than CommandDef::has_long_help, since a long help on a single argument is enough.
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
    if (!arg.possible_values.empty())
        parts.push_back(fmt::format("[possible values: {}]", fmt::join(arg.possible_values, ", ")));
    return fmt::format("{}", fmt::join(parts, use_long ? "\n" : " "));
}

// Breaks ties between equal display_order values. A short name gives its lower-case letter plus 0
// or 1, so 'h' becomes "h0" and 'V' becomes "v1", which puts --help before --version. The brace
// sorts after the ASCII letters, so an argument without either name comes last.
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

// Takes the list by value because options are sorted in place. One entry whose help does not fit
// beside its name moves the help of the whole section below, which keeps the entries alike.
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
            // The widest name plus a tab on each side, plus four columns for "-x, " in front of
            // options. A widest option of 32 columns gives 40 and stays beside; 33 gives 41 and
            // can go below.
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
        // An option without a short name gets four spaces instead of "-x, ", so that the long
        // names line up.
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
            // A short-only option skipped the four-column slot, so it gets four more spaces here.
            // With a widest name of 17, both forms start their help at column 25, which is also
            // the `indent` for continued lines. `longest` is the maximum over these same names, so
            // the subtraction cannot wrap.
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
    // Hidden commands are dropped before measuring, so a long hidden name does not widen the
    // column.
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

// The help and version flags do not count, so a command with nothing else shows no [OPTIONS].
// Required options do not count either, because usage_line spells them out.
bool needs_options_tag(const CommandDef& command) {
    for (const ArgDef& arg : command.args) {
        if (arg.is_positional() || arg.action != FlagAction::Set) continue;
        if (arg.required) continue;
        return true;
    }
    return false;
}

}  // namespace

std::string positional_usage(const ArgDef& arg, bool required) {
    std::string text = required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.repeatable) text += "...";
    return text;
}

// Required options come first, then required positionals, optional positionals and the subcommand.
// With "kestrove" as `bin_name` the root gives `kestrove [OPTIONS] <COMMAND>`.
std::string usage_line(const CommandDef& command, const std::string& bin_name) {
    std::string out = bin_name;
    if (needs_options_tag(command)) out += " [OPTIONS]";
    for (const ArgDef& arg : command.args)
        if (!arg.is_positional() && arg.required) out.append(" ").append(arg.display());
    for (const ArgDef& arg : command.args)
        if (arg.is_positional() && arg.required) out.append(" ").append(positional_usage(arg, true));
    for (const ArgDef& arg : command.args)
        if (arg.is_positional() && !arg.required) out.append(" ").append(positional_usage(arg, false));
    bool visible_subcommands = std::any_of(command.subcommands.begin(), command.subcommands.end(),
                                           [](const CommandDef& s) { return !s.hidden; });
    if (visible_subcommands) out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return out;
}

std::string render_help(const CommandDef& command, const std::string& bin_name, bool long_help) {
    // Without any long text, --help falls back to the same compact layout as -h.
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
        // Tracks whether a section was already written, since a blank line goes between sections
        // but not before the first.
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
    // An entry with empty help leaves padding at the end; trimming first makes the output end in
    // exactly one newline.
    trim_end(out);
    out += '\n';
    return out;
}

}  // namespace kestrove::cli
