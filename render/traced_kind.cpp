/*
 * Turns the bytes of one command into its TracedCommandKind without keeping any state. The first
 * byte picks the path: ESC and GS go on to a row lookup by the second byte, other bytes to the
 * unprefixed rows, then to text. Rows with a plain layout are decoded by a function generated from
 * the row itself, the rest by the two switches, and GS function blocks through a second generated
 * table. Bytes that are too short or out of range give UnrecognizedSequence with the prefix and
 * letter, so a bad command still has a kind.
 */
#include "render/traced_kind.h"
#include "render/little_endian.h"

#include <algorithm>
#include <array>

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kEsc = 0x1B, kGs = 0x1D;

// 0 to 9 or '0' to '9' as 0 to 9; nothing otherwise.
std::optional<std::uint8_t> folded(std::uint8_t n) {
    if (n <= 9) return n;
    if (n >= '0' && n <= '9') return static_cast<std::uint8_t>(n - '0');
    return std::nullopt;
}

TracedCommandKind unrecognized(std::uint8_t prefix, std::uint8_t byte) {
    return traced::UnrecognizedSequence{prefix, byte};
}

// The kinds of the table's plain layouts, read from the row alone: n is the byte after the
// prefix and letter.
template <std::size_t Row>
TracedCommandKind decode_plain(Bytes b) {
    // The row is a compile-time constant, so its kind can pick the struct. This relies on
    // CommandKind values and variant indexes being in the same order.
    constexpr CommandSpec spec = kCommandTable[Row];
    using Kind = std::variant_alternative_t<static_cast<std::size_t>(spec.kind), TracedCommandKind>;
    // Parameters start after prefix and letter. Nothing here checks the length; derive_prefixed
    // compares it with the row's header before calling.
    constexpr std::size_t at = 2;
    if constexpr (spec.layout == ParameterLayout::None) {
        return Kind{};
    } else if constexpr (spec.layout == ParameterLayout::Byte) {
        return Kind{b[at]};
    } else if constexpr (spec.layout == ParameterLayout::Bit0) {
        // Only the lowest bit counts: '1' (49) and 3 are on, '0' (48) and 2 are off.
        return Kind{(b[at] & 1) != 0};
    } else if constexpr (spec.layout == ParameterLayout::Le16) {
        return Kind{le16(b, at)};
    } else if constexpr (spec.layout == ParameterLayout::TwoBytes) {
        return Kind{b[at], b[at + 1]};
    } else if constexpr (spec.layout == ParameterLayout::Folded) {
        const auto n = folded(b[at]);
        return n ? TracedCommandKind(Kind{*n}) : unrecognized(static_cast<std::uint8_t>(spec.prefix), spec.letter);
    } else {
        return unrecognized(static_cast<std::uint8_t>(spec.prefix), spec.letter);  // read by its own code
    }
}

using PlainDecoder = TracedCommandKind (*)(Bytes);
template <std::size_t... Row>
constexpr std::array<PlainDecoder, sizeof...(Row)> make_plain_decoders(std::index_sequence<Row...>) {
    return {&decode_plain<Row>...};
}
// Entry i decodes row i of kCommandTable, so a row's position is all that is needed to find its
// decoder.
constexpr auto kPlainDecoders = make_plain_decoders(std::make_index_sequence<kCommandTable.size()>{});

TracedCommandKind decode_row(const CommandSpec& spec, Bytes b) {
    // The index comes from pointer subtraction, so spec must refer to the element inside
    // kCommandTable; a copy of the row would give a meaningless index.
    return kPlainDecoders[static_cast<std::size_t>(&spec - kCommandTable.data())](b);
}

TracedCommandKind derive_esc_special(const CommandSpec& spec, Bytes b, const CodePageMap* code_pages) {
    const auto bad = unrecognized(1, spec.letter);
    const auto has = [&](std::size_t n) { return b.size() >= n; };
    switch (spec.kind) {
        case CommandKind::BitImage: return has(5) ? TracedCommandKind(traced::BitImage{b[2], le16(b, 3)}) : bad;
        case CommandKind::TabPositions: {
            Bytes columns = b.subspan(2);
            // Only a NUL in last place is dropped: 8, 16, 0 gives columns 8 and 16. With no
            // parameters the list is empty, which is still a valid TabPositions.
            if (!columns.empty() && columns.back() == 0) columns = columns.first(columns.size() - 1);
            return traced::TabPositions{std::vector<std::uint8_t>(columns.begin(), columns.end())};
        }
        case CommandKind::DrawerKick: {
            if (!has(5)) return bad;
            const auto m = folded(b[2]);
            return m ? TracedCommandKind(traced::DrawerKick{*m, b[3], b[4]}) : bad;
        }
        case CommandKind::CodeTable: {
            if (!has(3)) return bad;
            traced::CodeTable table{b[2], std::nullopt};
            // Without a map, or with a page the map lacks, the number is kept and the encoding
            // stays absent.
            if (code_pages)
                if (auto it = code_pages->find(b[2]); it != code_pages->end()) table.encoding = it->second;
            return table;
        }
        case CommandKind::Justification: {
            if (!has(3)) return bad;
            const auto n = folded(b[2]);
            // folded lets 0 to 9 through, so the range needs its own test: '1' gives 1, while 3 is
            // unrecognized.
            return n && *n <= 2 ? TracedCommandKind(traced::Justification{*n}) : bad;
        }
        default: return bad;
    }
}

// The traced value of a function from its parameters p (p[0] cn or m, p[1] fn, at least two
// bytes), or nothing when they are too short for it. A function whose struct is empty needs no
// overload here.
template <class Kind>
std::optional<TracedCommandKind> function_value(Kind, const CommandSpec&, Bytes) {
    // Without this check a new kind with fields would compile and be reported with default values.
    // Its overload must stand above decode_function, whose call does not find one declared later
    // in this unnamed namespace.
    static_assert(std::is_empty_v<Kind>, "a function with parameters needs its own function_value");
    return Kind{};
}
std::optional<TracedCommandKind> function_value(traced::StoreGraphics, const CommandSpec& spec, Bytes p) {
    if (p.size() < 10) return std::nullopt;
    // The parameters begin after the block's length field and look alike in both forms, so only
    // the row's layout tells them apart.
    const std::uint8_t form = spec.layout == ParameterLayout::Block32 ? 1 : 0;
    return traced::StoreGraphics{form, le16(p, 6), le16(p, 8)};
}
std::optional<TracedCommandKind> function_value(traced::QrModel, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    return traced::QrModel{static_cast<std::uint8_t>(p[2] - '0')};
}
std::optional<TracedCommandKind> function_value(traced::QrModuleSize, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    return traced::QrModuleSize{p[2]};
}
std::optional<TracedCommandKind> function_value(traced::QrErrorCorrection, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    const auto n = folded(p[2]);
    if (!n) return std::nullopt;
    return traced::QrErrorCorrection{*n};
}
std::optional<TracedCommandKind> function_value(traced::QrPrint, const CommandSpec&, Bytes) {
    return traced::QrPrint{};  // the recorder adds the data it printed
}
std::optional<TracedCommandKind> function_value(traced::QrStore, const CommandSpec&, Bytes p) {
    if (p.size() < 3) return std::nullopt;
    // Counts what follows the first three parameter bytes: 10 bytes give 7. The size test above
    // also keeps the subtraction from wrapping.
    return traced::QrStore{static_cast<std::uint32_t>(p.size() - 3)};
}

using FunctionDecoder = std::optional<TracedCommandKind> (*)(const CommandSpec&, Bytes);
template <std::size_t Row>
std::optional<TracedCommandKind> decode_function(const CommandSpec& spec, Bytes p) {
    constexpr CommandSpec row = kCommandTable[Row];
    // Rows that are not function blocks must not reach function_value, or their structs with
    // fields would trip its static_assert. They still get an entry, which keeps the table indexed
    // by row.
    if constexpr (is_function_block(row.layout)) {
        using Kind = std::variant_alternative_t<static_cast<std::size_t>(row.kind), TracedCommandKind>;
        return function_value(Kind{}, spec, p);
    } else {
        return std::nullopt;
    }
}
template <std::size_t... Row>
constexpr std::array<FunctionDecoder, sizeof...(Row)> make_function_decoders(std::index_sequence<Row...>) {
    return {&decode_function<Row>...};
}
constexpr auto kFunctionDecoders = make_function_decoders(std::make_index_sequence<kCommandTable.size()>{});

// A function block's function, read through its row.
TracedCommandKind derive_function(const CommandSpec& first, Bytes b) {
    // `first` was found by the letter alone and serves only to name a failure; the row of the
    // actual function comes from this search.
    const FunctionCall call = find_function_call(b);
    if (!call.row) return unrecognized(2, first.letter);
    const auto value = kFunctionDecoders[static_cast<std::size_t>(call.row - kCommandTable.data())](*call.row, call.parameters);
    return value ? *value : unrecognized(2, first.letter);
}

TracedCommandKind derive_gs_special(const CommandSpec& spec, Bytes b) {
    const auto bad = unrecognized(2, spec.letter);
    const auto has = [&](std::size_t n) { return b.size() >= n; };
    switch (spec.kind) {
        case CommandKind::PrintBarcode: {
            if (!has(3)) return bad;
            const std::uint8_t m = b[2];
            // This form ends its data at the first NUL, or at the end of the bytes if there is
            // none. Adding 65 gives both forms one numbering: m = 4 is stored as 69, as is m = 69
            // below.
            if (m <= 6) {
                Bytes data = b.subspan(3);
                const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
                data = data.first(static_cast<std::size_t>(nul - data.begin()));
                return traced::PrintBarcode{static_cast<std::uint8_t>(m + 65), {data.begin(), data.end()}};
            }
            // Here the data starts after b[3] and runs to the end of the command, so a NUL inside
            // it is kept. Values from 7 to 64 belong to neither form.
            if (m >= 65 && m <= 79 && has(4)) {
                const Bytes data = b.subspan(4);
                return traced::PrintBarcode{m, {data.begin(), data.end()}};
            }
            return bad;
        }
        case CommandKind::CutPaper: {
            if (!has(3)) return bad;
            switch (b[2]) {
                case 0: case 48: return traced::CutPaper{true, false, 0};
                case 1: case 49: return traced::CutPaper{false, false, 0};
                // The two feeding cuts need a fourth byte for the feed amount; the cuts above are
                // complete with three.
                case 65: return has(4) ? TracedCommandKind(traced::CutPaper{true, true, b[3]}) : bad;
                case 66: return has(4) ? TracedCommandKind(traced::CutPaper{false, true, b[3]}) : bad;
                default: return bad;
            }
        }
        // find_command sees only the letter, so other functions of these blocks, QR ones included,
        // arrive under these kinds too. If another row becomes the first for its letter, these
        // labels must follow.
        case CommandKind::PrintGraphics:  // the first GS ( and GS 8 rows stand for their blocks
        case CommandKind::StoreGraphics:
            return derive_function(spec, b);
        case CommandKind::RasterBitImage: {
            if (b.size() < 8 || b[2] != '0') return bad;
            const std::uint8_t m = b[3];
            std::uint8_t mode = 0;
            if (m <= 3) mode = m;
            else if (m >= 48 && m <= 51) mode = static_cast<std::uint8_t>(m - 48);
            else return bad;
            // Bit 0 of the mode doubles the width and bit 1 the height, so '3' (51) becomes 3 and
            // gives factors 2 and 2. The width is widened to 32 bits before the multiplication
            // because 65535 bytes make 524280 dots.
            return traced::RasterBitImage{static_cast<std::uint8_t>((mode & 1) ? 2 : 1),
                                          static_cast<std::uint8_t>((mode & 2) ? 2 : 1),
                                          std::uint32_t{le16(b, 4)} * 8, le16(b, 6)};
        }
        default: return bad;
    }
}

// ESC and GS commands: the plain layouts through the table, the others by hand.
TracedCommandKind derive_prefixed(CommandPrefix prefix, Bytes b, const CodePageMap* code_pages) {
    const auto prefix_value = static_cast<std::uint8_t>(prefix);
    // A lone prefix ends here, so the code below may read b[1] and take subspan(2) freely.
    if (b.size() < 2) return unrecognized(prefix_value, 0);
    const CommandSpec* spec = find_command(prefix, b[1]);
    if (!spec) return unrecognized(prefix_value, b[1]);
    // This one length test covers the plain decoders; the special ones check their own lengths,
    // since these vary with the parameters.
    if (is_plain_layout(spec->layout)) return b.size() < spec->header ? unrecognized(prefix_value, b[1]) : decode_row(*spec, b);
    return prefix == CommandPrefix::Esc ? derive_esc_special(*spec, b, code_pages) : derive_gs_special(*spec, b);
}

}  // namespace

std::string_view traced_command_kind_name(const TracedCommandKind& kind) {
    return command_kind_name(static_cast<CommandKind>(kind.index()));
}

TracedCommandKind derive_traced_command_kind(std::span<const std::uint8_t> b, const CodePageMap* code_pages) {
    if (b.empty()) return unrecognized(0, 0);
    const std::uint8_t first = b[0];
    if (first == kEsc) return derive_prefixed(CommandPrefix::Esc, b, code_pages);
    if (first == kGs) return derive_prefixed(CommandPrefix::Gs, b, code_pages);
    // The table is asked before the text test, so a byte with a row of its own is never taken for
    // text.
    if (const CommandSpec* spec = find_command(CommandPrefix::None, first)) return decode_row(*spec, b);
    // Bytes from 0x80 up count as text whatever the code page; 0x7F and control bytes without a
    // row fall through to unrecognized.
    if (first >= 0x20 && first != 0x7F) return traced::Text{first};
    return unrecognized(0, first);
}

}  // namespace kestrove::render
