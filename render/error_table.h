#pragma once
// The one form of every error family, the renderer's and the program's: a std::variant of small
// structs, one per kind, and a table of rows in the variant's order giving each kind its name and
// fixed message; a kind's payload is shown through its fields. It lives here, in the lowest
// layer, so that render/ and app/ share it; each names its own row (the renderer's is
// PlainErrorRow, the program's adds its command-line columns in app/core/errors.h).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrove {

// One shown or debug-printed payload field. An empty name marks a tuple payload. `escaped`
// tells a caller that escapes outside text before showing it that the display text is safe as
// it is.
struct ErrorField {
    std::string_view name;
    std::string display;
    std::string debug;
    bool shown = true;
    bool escaped = false;
};

// A row with nothing but the kind's name and message.
struct PlainErrorRow {
    std::string_view name;
    std::string_view message;
};

// A value's row and its payload fields in the order its debug form lists them.
template <class Row>
struct BasicErrorForm {
    const Row& row;
    std::vector<ErrorField> fields;
};

// The fields of a kind without a payload of its own.
struct NoFields {};

// A family's table: its rows in the variant's order. Made at compile time, where a table shorter
// than its variant (a row without a name or message) does not compile.
template <class Row, class Family>
class BasicErrorTable {
public:
    // NOLINTNEXTLINE: implicit on purpose, a table is its rows
    consteval BasicErrorTable(const Row (&rows)[std::variant_size_v<Family>]) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows[i].name.empty() || rows[i].message.empty()) throw "every kind of the family has its row";
            rows_[i] = rows[i];
        }
    }

    // The row of the value's kind and its fields: a kind's own `fields()`, else the overload of
    // `fields` (a visitor with one per kind that has a payload of its own), else none.
    template <class Fields = NoFields>
    BasicErrorForm<Row> form(const Family& error, Fields fields = {}) const {
        return {rows_[error.index()], std::visit(
                                          [&](const auto& kind) -> std::vector<ErrorField> {
                                              if constexpr (std::is_empty_v<std::decay_t<decltype(kind)>>) return {};
                                              else if constexpr (requires { kind.fields(); }) return kind.fields();
                                              else return fields(kind);
                                          },
                                          error)};
    }

    const Row& row(const Family& error) const { return rows_[error.index()]; }

private:
    std::array<Row, std::variant_size_v<Family>> rows_{};
};

// The message with the shown fields' display texts where its "{}" are, in order, or field N's
// where it has "{N}" (a message may show them in another order than the debug form lists them).
std::string fill_error_message(std::string_view message, const std::vector<ErrorField>& fields);

// The debug form: the kind's name, then "(field)" for a tuple payload or "{ name: field, ... }".
std::string error_debug_form(std::string_view name, const std::vector<ErrorField>& fields);

}  // namespace kestrove
