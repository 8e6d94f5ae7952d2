/*
 * Builds command lines that split back into the same arguments, fills in association templates,
 * and reads the program from a line. The quoting rests on one rule: backslashes are special only
 * when a double quote follows them. Both the writer of quoted content and the template scan
 * therefore count the current run of backslashes.
 */
#include "app/platform/windows_command_line.h"

namespace kestrove::platform {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool needs_quotes(std::string_view text) {
    // An empty argument needs quotes too, since without them it would vanish between the spaces.
    return text.empty() || text.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

// Writes `text` for the inside of a quoted argument; `quote_follows` tells whether the next
// character of the line is a double quote, before which a trailing run of backslashes would
// otherwise escape it.
void push_quoted_content(std::string& out, std::string_view text, bool quote_follows) {
    // Backslashes are held back until the next character shows whether they must be doubled.
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // Doubling keeps the earlier backslashes literal and one more escapes the quote: a
            // single backslash before a quote is written as three.
            out.append(2 * backslashes + 1, '\\');
            out.push_back('"');
            backslashes = 0;
        } else {
            out.append(backslashes, '\\');
            out.push_back(c);
            backslashes = 0;
        }
    }
    out.append(quote_follows ? 2 * backslashes : backslashes, '\\');
}

void push_argument(std::string& out, std::string_view text) {
    if (needs_quotes(text)) {
        out += quote_windows_argument(text);
    } else {
        out += text;
    }
}

bool is_placeholder(std::string_view command, std::size_t at) {
    if (command[at] != '%' || at + 1 >= command.size()) return false;
    const char next = command[at + 1];
    return next == '1' || next == 'L' || next == 'l';
}

}  // namespace

std::string quote_windows_argument(std::string_view text) {
    std::string out = "\"";
    push_quoted_content(out, text, true);
    out.push_back('"');
    return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string out = quote_windows_argument(program);
    for (const auto& arg : args) {
        out.push_back(' ');
        push_argument(out, arg);
    }
    return out;
}

std::string expand_association_command(std::string_view command, std::string_view argument) {
    std::string out;
    bool in_quotes = false;
    bool placed = false;
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (is_placeholder(command, i)) {
            // Looks past the two characters of the placeholder; in "%1" this finds the closing
            // quote.
            const bool quote_follows = i + 2 < command.size() && command[i + 2] == '"';
            if (in_quotes) {
                push_quoted_content(out, argument, quote_follows);
            } else {
                push_argument(out, argument);
            }
            placed = true;
            backslashes = 0;
            // Together with the loop's own step this passes both characters of the placeholder.
            ++i;
            continue;
        }
        const char c = command[i];
        // A quote after an odd number of backslashes is a literal one and does not open or close
        // anything.
        if (c == '"' && backslashes % 2 == 0) in_quotes = !in_quotes;
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out.push_back(c);
    }
    if (!placed) {
        // A quote left open by the template is closed first, or the appended argument would run
        // into the quoted text.
        if (in_quotes) out.push_back('"');
        out.push_back(' ');
        push_argument(out, argument);
    }
    return out;
}

std::string command_line_program(std::string_view command_line) {
    std::size_t start = 0;
    while (start < command_line.size() && is_blank(command_line[start])) ++start;
    const std::string_view rest = command_line.substr(start);
    if (!rest.empty() && rest.front() == '"') {
        // The search starts after the opening quote. For "C:\a b\x.exe" /s the closing quote is at
        // 13, so 12 characters are taken; without a closing quote the rest of the line is the
        // program.
        const std::size_t close = rest.find('"', 1);
        return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    return std::string(rest.substr(0, end));
}

}  // namespace kestrove::platform
