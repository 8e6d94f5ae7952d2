#pragma once
// The rows of the command tree. A row is one argument's definition (name, value name, help,
// default, value parser) bound to the member of the argument record it fills; the parser, the
// help and the usage event read the definition, and reading a parse result back into the
// record walks the same rows. The kind of a row and the type of its value follow from the
// member's type, so a row cannot read back another type than it parses.
#include "app/cli/definition.h"
#include "app/cli/parser.h"
#include "app/cli/value_parsers.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrove::cli {

// ---------------------------------------------------------------- value types

// The members of an enumeration an option accepts, in the order help lists them; each is
// written as its to_string.
template <class E>
inline constexpr std::array<E, 0> kEnumValues{};
template <>
inline constexpr std::array kEnumValues<InputFormat> = values_of(kInputFormatNames);
template <>
inline constexpr std::array kEnumValues<PrinterTransport> = kPrinterTransports;
template <>
inline constexpr std::array kEnumValues<CalibrationProvenance> = values_of(kProvenanceNames);

template <class T>
inline constexpr bool kIsEnumValue = std::is_enum_v<T> && !kEnumValues<T>.empty();

// The reader of a value type unless its row names another.
template <class T>
constexpr auto standard_parser() {
    if constexpr (std::is_same_v<T, std::uint16_t>) return &parse_u16_option;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return &parse_u32_option;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return &parse_u64_option;
    else if constexpr (std::is_same_v<T, double>) return &parse_f64_option;
    else if constexpr (std::is_same_v<T, NetworkTarget>) return &parse_network_target;
    else if constexpr (std::is_same_v<T, Ipv4Subnet>) return &parse_cidr_subnet;
    else if constexpr (std::is_same_v<T, ListenAddress>) return &parse_listen_address;
    else return nullptr;  // text, paths and enumerations need none
}

// How a member is filled: its shape (one value, maybe none, any number, a flag, a listen
// request) and the type of each value.
template <class T>
struct Shape {
    using Element = T;
    static constexpr bool optional = false, repeated = false;
};
template <class T>
struct Shape<std::optional<T>> {
    using Element = T;
    static constexpr bool optional = true, repeated = false;
};
template <class T>
struct Shape<std::vector<T>> {
    using Element = T;
    static constexpr bool optional = true, repeated = true;
};
template <>
struct Shape<ListenRequest> {
    using Element = ListenAddress;
    static constexpr bool optional = true, repeated = false;
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
    using Record = C;
    using Type = T;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;
template <auto Member>
using MemberType = typename MemberOf<decltype(Member)>::Type;

// ---------------------------------------------------------------- reading back

inline ParseExit missing_argument(std::string_view id) {
    return ParseExit{ParseExit::Kind::UsageError,
                     fmt::format("error: the following required argument was not provided: {}\n", id)};
}

template <class T>
T value_as(const Value& value) {
    if constexpr (kIsEnumValue<T>) return kEnumValues<T>[std::get<EnumIndex>(value).index];
    else return std::get<T>(value);
}

// Fills `Member` of `out` from what the parser matched under `id` at this level.
template <auto Member>
Result<void, ParseExit> read_member(const ParseResult& level, std::string_view id, RecordOf<Member>& out) {
    using M = MemberType<Member>;
    using V = typename Shape<M>::Element;
    const MatchedArg* matched = level.find(id);
    M& member = out.*Member;
    if constexpr (std::is_same_v<M, bool>) {
        member = matched != nullptr;
    } else if constexpr (std::is_same_v<M, ListenRequest>) {
        if (!matched) member = ListenRequest::not_requested();
        else if (matched->values.empty()) member = ListenRequest::first_free_port();
        else member = ListenRequest::at(value_as<V>(matched->values.front()));
    } else if constexpr (Shape<M>::repeated) {
        member.clear();
        if (matched)
            for (const Value& value : matched->values) member.push_back(value_as<V>(value));
    } else if constexpr (Shape<M>::optional) {
        if (matched && !matched->values.empty()) member = value_as<V>(matched->values.front());
        else member.reset();
    } else {
        // A default or a required argument: the parser has always supplied it.
        if (!matched || matched->values.empty()) return Unexpected(missing_argument(id));
        member = value_as<V>(matched->values.front());
    }
    return {};
}

// ---------------------------------------------------------------- rows

template <class Record>
using ReadMember = std::function<Result<void, ParseExit>(const ParseResult&, std::string_view, Record&)>;

template <class Record>
struct Row {
    ArgDef def;
    ReadMember<Record> read;
    // The default's text as a record holds it; unset for a row without a default.
    std::function<std::optional<std::string>(const Record&)> default_of;

    Row short_name(char name) const { return with([&](ArgDef& d) { d.short_name = name; }); }
    Row hidden_alias(std::string name) const { return with([&](ArgDef& d) { d.hidden_aliases.push_back(name); }); }
    Row conflicts_with(std::vector<std::string> ids) const { return with([&](ArgDef& d) { d.conflicts_with = ids; }); }
    Row requires_args(std::vector<std::string> ids) const { return with([&](ArgDef& d) { d.requires_args = ids; }); }
    // Accepted at any depth below the command that defines it.
    Row global() const { return with([](ArgDef& d) { d.global = true; }); }

private:
    template <class F>
    Row with(F change) const {
        Row row = *this;
        change(row.def);
        return row;
    }
};

template <class T>
std::string default_text(const T& value) {
    if constexpr (kIsEnumValue<T>) return std::string(to_string(value));
    else return fmt::format("{}", value);  // a double in its shortest form: "20"
}

// The definition every row shares: the value's type, its parser or possible values, and the
// shape's effect on repetition and an optional value.
template <auto Member, auto Parse>
Row<RecordOf<Member>> typed_row(std::string id, ArgKind kind, std::string value_name, std::string help) {
    using M = MemberType<Member>;
    using V = typename Shape<M>::Element;
    Row<RecordOf<Member>> row;
    ArgDef& arg = row.def;
    arg.id = std::move(id);
    arg.kind = kind;
    arg.value_name = std::move(value_name);
    arg.help = std::move(help);
    arg.repeatable = Shape<M>::repeated;
    arg.optional_value = std::is_same_v<M, ListenRequest>;
    arg.number = std::is_arithmetic_v<V>;
    if constexpr (std::is_same_v<V, std::string>) {
        arg.type = ValueType::Text;
    } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
        arg.type = ValueType::Path;
    } else if constexpr (kIsEnumValue<V>) {
        arg.type = ValueType::Enum;
        for (V value : kEnumValues<V>) arg.possible_values.emplace_back(to_string(value));
    } else {
        static_assert(!std::is_same_v<decltype(Parse), std::nullptr_t>, "no value parser for this member's type");
        using Parsed = typename std::invoke_result_t<decltype(Parse), std::string_view>::value_type;
        static_assert(std::is_same_v<Parsed, V>, "the value parser's type is not the member's");
        arg.type = ValueType::Parsed;
        arg.parser = [](std::string_view text) -> Result<Value, std::string> {
            auto value = Parse(text);
            if (!value) return Unexpected(std::move(value).error());
            return Value(std::move(value).value());
        };
    }
    row.read = &read_member<Member>;
    return row;
}

inline std::string long_name_of(std::string_view id) {
    std::string name(id);
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

// `--name <VALUE>`. A member that is neither optional nor repeated gets a default: its value
// in a default-made record.
template <auto Member, auto Parse = standard_parser<typename Shape<MemberType<Member>>::Element>()>
Row<RecordOf<Member>> option(std::string id, std::string value_name, std::string help) {
    using M = MemberType<Member>;
    static_assert(!std::is_same_v<M, bool>, "a bool member is a flag");
    Row<RecordOf<Member>> row = typed_row<Member, Parse>(std::move(id), ArgKind::Option, std::move(value_name),
                                                         std::move(help));
    row.def.long_name = long_name_of(row.def.id);
    using Record = RecordOf<Member>;
    if constexpr (!Shape<M>::optional) {
        row.default_of = [](const Record& record) -> std::optional<std::string> { return default_text(record.*Member); };
    } else if constexpr (std::is_same_v<M, std::optional<typename Shape<M>::Element>> &&
                         (kIsEnumValue<typename Shape<M>::Element> ||
                          fmt::is_formattable<typename Shape<M>::Element>::value)) {
        // An optional member that a default-made record already holds has that value as default.
        row.default_of = [](const Record& record) -> std::optional<std::string> {
            if (!(record.*Member)) return std::nullopt;
            return default_text(*(record.*Member));
        };
    }
    if (row.default_of) row.def.default_text = row.default_of(Record{});
    return row;
}

// A row of a record that is the member `Outer` of another: it fills that member, and its default
// is the one a default-made outer record holds, so records nested in several commands can
// default differently in each.
template <auto Outer>
Row<RecordOf<Outer>> within(Row<MemberType<Outer>> inner) {
    using Record = RecordOf<Outer>;
    Row<Record> row;
    row.def = std::move(inner.def);
    if (inner.default_of) {
        row.default_of = [of = std::move(inner.default_of)](const Record& record) { return of(record.*Outer); };
        row.def.default_text = row.default_of(Record{});
    }
    row.read = [read = std::move(inner.read)](const ParseResult& level, std::string_view id, Record& out) {
        return read(level, id, out.*Outer);
    };
    return row;
}

// `--name`: true when given.
template <auto Member>
Row<RecordOf<Member>> flag(std::string id, std::string help) {
    static_assert(std::is_same_v<MemberType<Member>, bool>, "a flag fills a bool member");
    Row<RecordOf<Member>> row;
    row.def.long_name = long_name_of(id);
    row.def.id = std::move(id);
    row.def.kind = ArgKind::Flag;
    row.def.help = std::move(help);
    row.read = &read_member<Member>;
    return row;
}

// `<NAME>`, required unless the member is optional.
template <auto Member>
Row<RecordOf<Member>> positional(std::string id, std::string value_name, std::string help) {
    using M = MemberType<Member>;
    Row<RecordOf<Member>> row = typed_row<Member, standard_parser<typename Shape<M>::Element>()>(
        std::move(id), ArgKind::Positional, std::move(value_name), std::move(help));
    row.def.required = !Shape<M>::optional;
    return row;
}

// ---------------------------------------------------------------- commands

template <class Record>
using LevelReader = std::function<Result<void, ParseExit>(const ParseResult&, Record&)>;

// How one level of a parse result fills `Record`: its rows (by id), then the chosen subcommand.
template <class Record>
struct Reader {
    std::vector<std::pair<std::string, ReadMember<Record>>> rows;
    std::vector<std::pair<std::string, LevelReader<Record>>> subcommands;

    Result<void, ParseExit> read(const ParseResult& level, Record& out) const {
        for (const auto& [id, read_member] : rows) KESTROVE_TRY(read_member(level, id, out));
        if (subcommands.empty()) return {};
        if (!level.subcommand)
            return Unexpected(
                ParseExit{ParseExit::Kind::UsageError, "error: a subcommand is required but one was not provided\n"});
        for (const auto& [name, reader] : subcommands)
            if (name == level.subcommand_name) return reader(*level.subcommand, out);
        return Unexpected(ParseExit{ParseExit::Kind::UsageError,
                                    fmt::format("error: the subcommand '{}' wasn't recognized\n", level.subcommand_name)});
    }
};

// A command: its definition, and the reader of its level.
template <class Record>
struct Command {
    CommandDef def;
    Reader<Record> reader;

    Command(std::string name, std::string about) {
        def.name = std::move(name);
        def.about = std::move(about);
    }

    Command& args(std::vector<Row<Record>> rows) {
        for (Row<Record>& row : rows) {
            reader.rows.emplace_back(row.def.id, row.read);
            def.args.push_back(std::move(row.def));
        }
        return *this;
    }

    // A subcommand whose record becomes the alternative of the variant `Member`.
    template <auto Member, class Sub>
    Command& subcommand(Command<Sub> sub) {
        static_assert(std::is_same_v<RecordOf<Member>, Record>, "the variant is not a member of this record");
        reader.subcommands.emplace_back(
            sub.def.name, [read = std::move(sub.reader)](const ParseResult& level, Record& out) -> Result<void, ParseExit> {
                Sub record;
                KESTROVE_TRY(read.read(level, record));
                out.*Member = std::move(record);
                return {};
            });
        def.subcommands.push_back(std::move(sub.def));
        return *this;
    }

    // A subcommand without arguments of its own that sets `Member` to `value`.
    template <auto Member>
    Command& choice(MemberType<Member> value, std::string name, std::string about) {
        static_assert(std::is_same_v<RecordOf<Member>, Record>, "the member is not one of this record");
        reader.subcommands.emplace_back(name, [value](const ParseResult&, Record& out) -> Result<void, ParseExit> {
            out.*Member = value;
            return {};
        });
        def.subcommands.push_back(Command<Record>(std::move(name), std::move(about)).def);
        return *this;
    }
};

}  // namespace kestrove::cli
