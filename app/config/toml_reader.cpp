#include "app/config/toml_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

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

Result<toml::table, std::string> parse_toml_document(std::string_view text) {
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

std::string toml_error_at(const toml::node& node, std::string_view message) {
    const auto& begin = node.source().begin;
    return fmt::format("{} at line {} column {}", message, begin.line, begin.column);
}

}  // namespace kestrove
