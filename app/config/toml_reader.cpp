#include "app/config/toml_reader.h"

#include "app/platform/utf8_text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kestrove {
namespace {

// toml++ reports every integer beyond the signed 64-bit range alike; the inventory tells
// the user whether the value would have fitted 64 or 128 unsigned bits.
std::string integer_overflow_text(std::string_view literal, bool negative) {
    std::string digits;
    int base = 10;
    std::string_view body = literal;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        body.remove_prefix(2);
    }
    for (char c : body)
        if (c != '_') digits += c;
    unsigned __int128 value = 0;
    bool wide = false;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0 || d >= base) return "integer number overflowed";
        if (value > (~static_cast<unsigned __int128>(0) - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
            wide = true;
            break;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (wide || value > (static_cast<unsigned __int128>(1) << 127)) return "integer number overflowed";
    if (!negative && value <= std::numeric_limits<std::uint64_t>::max()) return "u64 value was too large";
    return fmt::format("invalid type: integer `{}{}` as i128, expected any valid TOML value", negative ? "-" : "",
                       literal);
}

// The text of the line `line` (1-based) of `document`.
std::string_view line_of(std::string_view document, std::size_t line) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < line; ++n) {
        const std::size_t next = document.find('\n', start);
        if (next == std::string_view::npos) return {};
        start = next + 1;
    }
    const std::size_t end = document.find('\n', start);
    return document.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string toml_error_text(const toml::parse_error& error, std::string_view document) {
    std::string description(error.description());
    const auto& begin = error.source().begin;
    const auto quoted_literal = [&]() -> std::string_view {
        const std::size_t open = description.find('\'');
        const std::size_t close = open == std::string::npos ? open : description.find('\'', open + 1);
        if (close == std::string::npos) return {};
        return std::string_view(description).substr(open + 1, close - open - 1);
    };
    if (description.find("is not representable in 64 bits") != std::string::npos) {
        const std::string_view literal = quoted_literal();
        // The reader points just past the literal; a minus sign before it makes it negative.
        bool negative = false;
        const std::string_view text = line_of(document, begin.line);
        const std::size_t end = begin.column > 0 ? static_cast<std::size_t>(begin.column) - 1 : 0;
        if (end >= literal.size() && end <= text.size() && text.substr(end - literal.size(), literal.size()) == literal)
            negative = end > literal.size() && text[end - literal.size() - 1] == '-';
        description = integer_overflow_text(literal, negative);
    } else if (description.rfind("Error while parsing floating-point", 0) == 0 &&
               description.find("could not be interpreted") != std::string::npos) {
        std::string literal(quoted_literal());
        std::erase(literal, '_');
        if (std::isinf(std::strtod(literal.c_str(), nullptr))) description = "floating-point number overflowed";
    }
    return fmt::format("{} at line {} column {}", description, begin.line, begin.column);
}

// toml++ walks (and frees) the document tree recursively, so a document nested some tens of
// thousands of levels deep (one dotted key or table header is enough) exhausts the stack.
// This pass goes over the text first and refuses it where its nesting exceeds the limit:
// table header parts, dotted key parts and the inline tables and arrays around a value, added
// up. It also refuses what toml++'s TOML 1.1 mode accepts beyond TOML 1.1.0 (bare keys with
// characters other than A-Z, a-z, 0-9, '_' and '-'; hexadecimal floats). Anything it does
// not follow is left to toml++, which stops at that point with its own error.
class TomlPrecheck {
public:
    explicit TomlPrecheck(std::string_view text) : text_(text) {}

    struct Fault {
        std::string text;
        std::size_t offset, line, column;
    };

    bool followed() const { return !stopped_; }

    // A byte range of the text that toml++ is given as an escape instead.
    struct Escape {
        std::size_t offset, length;
        std::string text;
    };
    const std::vector<Escape>& escapes() const { return escapes_; }

    std::optional<Fault> run() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = counted_to_ = 3;
        frames_.push_back({'r', 0, true});
        while (!stopped_ && !error_ && pos_ < text_.size()) step_document();
        return error_;
    }

private:
    struct Frame {
        char kind;          // 'r' the document's current table, '{' inline table, '[' array
        std::size_t depth;  // depth of the table or array itself
        bool expect_key;    // at the start of a key/value pair
    };

    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }

    void advance() {
        const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
        if (c == '\n') {
            ++line_;
            column_ = 1;
            counted_to_ = pos_;
        }
    }

    // The column of pos_: the characters since the line began, counted up to pos_ when asked.
    std::size_t column() {
        column_ += utf8_character_count(text_.substr(counted_to_, pos_ - counted_to_));
        counted_to_ = pos_;
        return column_;
    }

    void fail(std::string_view description) { fail_at(description, pos_, line_, column()); }
    void fail_at(std::string_view description, std::size_t offset, std::size_t line, std::size_t column) {
        error_ = Fault{fmt::format("{} at line {} column {}", description, line, column), offset, line, column};
    }

    bool too_deep(std::size_t depth) {
        if (depth <= kMaxTomlNesting) return false;
        fail(fmt::format("Error while parsing document: nesting is deeper than {} levels", kMaxTomlNesting));
        return true;
    }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') advance();
    }

    // A basic or literal string on one line; false when it does not end there.
    bool skip_line_string(char quote) {
        advance();
        while (!at_end()) {
            const char c = peek();
            if (c == '\n') return false;
            if (c == quote) {
                advance();
                return true;
            }
            if (c == '\\' && quote == '"') advance();
            if (!at_end()) advance();
        }
        return false;
    }

    bool skip_multiline_string(char quote) {
        for (int i = 0; i < 3; ++i) advance();
        while (!at_end()) {
            if (peek() == quote && peek(1) == quote && peek(2) == quote) {
                for (int i = 0; i < 3; ++i) advance();
                // Up to two more quotes belong to the content.
                for (int i = 0; i < 2 && peek() == quote; ++i) advance();
                return true;
            }
            if (peek() == '\\' && quote == '"') {
                if (!skip_multiline_escape()) return false;
                continue;
            }
            advance();
        }
        return false;
    }

    // After a backslash in a multi-line basic string, toml++ asks its faulty white-space test
    // about the next character, and after a line-ending backslash about the first one that
    // follows the trimmed white space. A non-ASCII character there is refused where the
    // escape is invalid anyway, and written as its \u escape (the same string) where the
    // line-ending backslash is valid.
    bool skip_multiline_escape() {
        advance();
        if (refused_non_ascii()) return false;
        if (peek() != ' ' && peek() != '\t' && peek() != '\r' && peek() != '\n') {
            if (!at_end()) advance();
            return true;
        }
        bool line_end = false;
        while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') {
            line_end = line_end || peek() == '\n';
            advance();
        }
        if (at_end() || static_cast<unsigned char>(peek()) < 0x80) return true;
        if (!line_end) return !refused_non_ascii();
        const Utf8Character character = decode_utf8_at(text_, pos_);
        if (character.length == 0) return !refused_non_ascii();
        const auto code_point = static_cast<std::uint32_t>(character.code_point);
        escapes_.push_back({pos_, character.length,
                            code_point > 0xFFFF ? fmt::format("\\U{:08X}", code_point)
                                                : fmt::format("\\u{:04X}", code_point)});
        for (std::size_t i = 0; i < character.length; ++i) advance();
        return true;
    }

    bool skip_string() {
        const char quote = peek();
        if (peek(1) == quote && peek(2) == quote) return skip_multiline_string(quote);
        return skip_line_string(quote);
    }

    static bool bare_key_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    // toml++ misjudges many non-ASCII characters where it looks for white space (undefined
    // behaviour: "unreachable" code), and TOML has them only in strings and comments anyway.
    bool refused_non_ascii() {
        if (at_end() || static_cast<unsigned char>(peek()) < 0x80) return false;
        fail(fmt::format("Error while parsing document: expected ASCII outside strings and comments, saw '{}'",
                         code_point_here()));
        return true;
    }

    std::string_view code_point_here() const {
        return text_.substr(pos_, utf8_character_end(text_, pos_) - pos_);
    }

    // Where this pass stops following, toml++ stops with an error of its own, though it may
    // read on to the end of the line first.
    void stop() {
        if (error_) return;
        skip_blanks();
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        for (; pos_ < end; advance())
            if (refused_non_ascii()) return;
        stopped_ = true;
    }

    // toml++'s TOML 1.1 mode also takes '+' and most non-ASCII characters into bare keys.
    bool refused_bare_key_char() {
        const char c = peek();
        if (at_end() || (c != '+' && static_cast<unsigned char>(c) < 0x80)) return false;
        fail(fmt::format("Error while parsing key: bare keys may hold only A-Z, a-z, 0-9, '_' and '-', saw '{}'",
                         code_point_here()));
        return true;
    }

    // A dotted key; returns its number of parts, or 0 where toml++ takes over.
    std::size_t skip_key(std::size_t base) {
        std::size_t parts = 0;
        for (;;) {
            skip_blanks();
            const char c = peek();
            if ((c == '"' || c == '\'' || bare_key_char(c)) && too_deep(base + parts + 1)) return 0;
            if (c == '"' || c == '\'') {
                if (peek(1) == c && peek(2) == c) {
                    // Not a key, but toml++ reads the whole string before it says so.
                    if (skip_multiline_string(c) || !error_) stop();
                    return 0;
                }
                if (!skip_line_string(c)) return 0;
            } else if (bare_key_char(c)) {
                while (bare_key_char(peek())) advance();
                if (refused_bare_key_char()) return 0;
            } else {
                refused_bare_key_char();
                return 0;
            }
            ++parts;
            skip_blanks();
            if (peek() != '.') return parts;
            advance();
        }
    }

    // A number, date, time, boolean or anything else up to the end of the value.
    void skip_scalar() {
        const std::size_t start = pos_;
        const std::size_t line = line_, column = this->column();
        while (!at_end()) {
            const char c = peek();
            // Where toml++ ends a value, so that this token is the text it reads.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#') break;
            if (refused_non_ascii()) return;
            advance();
        }
        std::string_view token = text_.substr(start, pos_ - start);
        // No number, date, time or boolean holds anything else: toml++ fails on this line, and
        // on the way it may read on past the token (into a comment) with its white-space test.
        if (token.find_first_not_of("+-._:0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
            std::string_view::npos) {
            stop();
            return;
        }
        if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
            token.find_first_of(".pP") != std::string_view::npos) {
            fail_at("Error while parsing hexadecimal floating-point: hexadecimal floating-point values are not "
                    "part of TOML 1.1.0",
                    start, line, column);
        }
        if (pos_ == start) stop();
    }

    void skip_comment() {
        while (!at_end() && peek() != '\n') advance();
    }

    // A table header "[a.b]" or "[[a.b]]" at the start of a line.
    void header() {
        advance();
        std::size_t extra = 0;
        if (peek() == '[') {
            advance();
            extra = 1;  // the array of tables holds the new table one level further down
        }
        skip_blanks();
        // toml++ takes the first key character here unchecked (an assertion, then undefined
        // behaviour in a build without assertions): refuse anything else first.
        const char c = peek();
        if (at_end() || c == ']' || (c == '[' && extra == 0)) {
            stop();  // toml++'s own errors: an empty key, "[ ["
            return;
        }
        if (!bare_key_char(c) && c != '"' && c != '\'' && !refused_bare_key_char()) {
            const auto shown = static_cast<unsigned char>(c) < 0x20 || c == 0x7F
                                   ? fmt::format("\\u{:04X}", static_cast<unsigned char>(c))
                                   : std::string(1, c);
            fail(fmt::format("Error while parsing table header: expected bare key starting character or string "
                             "delimiter, saw '{}'",
                             shown));
        }
        if (error_) return;
        const std::size_t parts = skip_key(extra);
        for (std::size_t i = 0; parts > 0 && i <= extra; ++i) {
            if (peek() != ']') break;
            advance();
            if (i == extra) {
                frames_.front().depth = parts + extra;
                frames_.front().expect_key = false;
                return;
            }
        }
        stop();
    }

    std::size_t value_depth() const {
        const Frame& top = frames_.back();
        return top.kind == '[' ? top.depth + 1 : value_depth_;
    }

    void step_document() {
        Frame& top = frames_.back();
        const char c = peek();
        if (c == ' ' || c == '\t' || c == '\r') return advance();
        if (c == '#') return skip_comment();
        if (refused_non_ascii()) return;
        if (c == '\n') {
            advance();
            if (top.kind == 'r') top.expect_key = true;
            return;
        }
        if (top.expect_key) {
            if (top.kind == 'r' && c == '[') return header();
            if (top.kind == '{' && c == '}') return close('{');
            const std::size_t parts = skip_key(top.depth);
            skip_blanks();
            if (parts == 0 || peek() != '=') {
                stop();
                return;
            }
            advance();
            value_depth_ = top.depth + parts;
            top.expect_key = false;
            return;
        }
        switch (c) {
        case '"':
        case '\'':
            if (!skip_string()) stop();
            return;
        case '[':
        case '{': {
            const std::size_t depth = value_depth();
            if (too_deep(depth)) return;
            advance();
            frames_.push_back({c, depth, c == '{'});
            return;
        }
        case ']': return close('[');
        case '}': return close('{');
        case ',':
            advance();
            if (top.kind == '{') top.expect_key = true;
            return;
        default: skip_scalar();
        }
    }

    void close(char kind) {
        if (frames_.back().kind != kind) {
            stop();
            return;
        }
        advance();
        frames_.pop_back();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1, column_ = 1;
    std::size_t counted_to_ = 0;  // the bytes before it are in column_
    std::vector<Frame> frames_;
    std::size_t value_depth_ = 0;  // depth of the value after the last "="
    bool stopped_ = false;
    std::optional<Fault> error_;
    std::vector<Escape> escapes_;
};

std::string expected_fields(std::initializer_list<std::string_view> fields) {
    std::string out;
    std::size_t i = 0;
    for (std::string_view f : fields) {
        if (i > 0) out += fields.size() == 2 ? " or " : ", ";
        out += fmt::format("`{}`", f);
        ++i;
    }
    if (fields.size() == 0) return "there are no fields";
    return fields.size() > 2 ? "one of " + out : out;
}

}  // namespace

// The first `length` bytes of the text with the escapes that the check asked for.
static std::string escaped_text(std::string_view text, const TomlPrecheck& precheck, std::size_t length) {
    std::string out;
    std::size_t done = 0;
    for (const auto& e : precheck.escapes()) {
        if (e.offset + e.length > length) break;
        out.append(text.substr(done, e.offset - done)).append(e.text);
        done = e.offset + e.length;
    }
    out.append(text.substr(done, length - done));
    return out;
}

Result<toml::table, std::string> parse_toml_document(std::string_view text) {
    TomlPrecheck precheck(text);
    if (auto refused = precheck.run()) {
        // A fault of the text before this point is the one to report; that part is shallow.
        try {
            (void)toml::parse(escaped_text(text, precheck, refused->offset));
        } catch (const toml::parse_error& error) {
            // The end of the part is not the end of the document.
            const std::string_view what = error.description();
            const bool cut_short = what.find("end-of-file") != what.npos || what.find("EOF") != what.npos;
            const auto& at = error.source().begin;
            if (!cut_short && (at.line < refused->line || (at.line == refused->line && at.column < refused->column)))
                return Unexpected(toml_error_text(error, text));
        }
        return Unexpected(std::move(refused->text));
    }
    std::string escaped;
    if (!precheck.escapes().empty()) {
        escaped = escaped_text(text, precheck, text.size());
        text = escaped;
    }
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return Unexpected(toml_error_text(error, text));
    }
}

Result<toml::table, std::string> read_toml_record(std::string_view text, std::initializer_list<std::string_view> fields,
                                                  std::initializer_list<std::string_view> required,
                                                  UnknownFields unknown) {
    toml::table table = KESTROVE_TRY(parse_toml_document(text));
    if (unknown == UnknownFields::refuse) {
        for (const auto& [key, node] : table) {
            bool known = false;
            for (std::string_view f : fields) known = known || key.str() == f;
            if (!known)
                return Unexpected(toml_error_at(
                    node, fmt::format("unknown field `{}`, expected {}", key.str(), expected_fields(fields))));
        }
    }
    for (std::string_view f : required)
        if (!table.contains(f)) return Unexpected(fmt::format("missing field `{}` at line 1 column 1", f));
    return table;
}

bool toml_precheck_follows(std::string_view text) {
    TomlPrecheck check(text);
    return check.run() || check.followed();
}

std::string toml_error_at(const toml::node& node, std::string_view message) {
    const auto& begin = node.source().begin;
    return fmt::format("{} at line {} column {}", message, begin.line, begin.column);
}

}  // namespace kestrove
