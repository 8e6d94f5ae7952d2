#pragma once
// The ESC/POS commands this renderer knows, one row per command: the bytes that start it, its
// mnemonic and function number as the ESC/POS command reference writes them, how its parameters
// are laid out, the kind the trace records for it, its category in the job view, the English
// template of its description and, for a function of a function block, its handler.
// The executors (render/esc.cpp, render/gs.cpp and the function blocks' units), the trace's
// decoding (render/traced_kind.cpp) and the job view's descriptions read this table; a new command is
// a kind in the list below, a row here and a case in its executor (for a GS ( function, its
// handler).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "render/delegates.h"

namespace kestrove::render {

// Every kind of command the trace records, in the order of their values: the CommandKind enum,
// the kinds' names and the trace's TracedCommandKind variant (render/traced_kind.h, one struct per
// kind) are all made from this one list.
#define KESTROVE_COMMAND_KINDS                                                                                   \
    HorizontalTab, CarriageReturn, Initialize, RightSideSpacing, AbsolutePosition, PrintModes, BitImage,        \
        Underline, DefaultLineSpacing, LineSpacing, TabPositions, Emphasized, FeedPaper, CharacterFont,         \
        InternationalCharacterSet, RelativePosition, FeedLines, DrawerKick, CodeTable, Justification,          \
        CharacterSize, ReversePrinting, HriPosition, LeftMargin, SetMotionUnits, PrintAreaWidth, HriFont,      \
        BarcodeHeight, BarcodeWidth, PrintBarcode, CutPaper, PrintGraphics, StoreGraphics, QrModel,            \
        QrModuleSize, QrErrorCorrection, QrStore, Text, LineFeed, RasterBitImage, RasterBitImageSkipped,       \
        QrPrint, UnrecognizedSequence

// What the trace records a command as.
enum class CommandKind : std::uint8_t { KESTROVE_COMMAND_KINDS };

namespace command_table_detail {
#define KESTROVE_COMMAND_KIND_TEXT(...) KESTROVE_COMMAND_KIND_TEXT_(__VA_ARGS__)
#define KESTROVE_COMMAND_KIND_TEXT_(...) #__VA_ARGS__
// The list as one text, "HorizontalTab, CarriageReturn, ..." (the preprocessor writes one space
// after each comma).
inline constexpr std::string_view kKindList = KESTROVE_COMMAND_KIND_TEXT(KESTROVE_COMMAND_KINDS);
#undef KESTROVE_COMMAND_KIND_TEXT
#undef KESTROVE_COMMAND_KIND_TEXT_
constexpr std::size_t count_kinds() {
    std::size_t count = 1;
    for (const char c : kKindList) count += c == ',';
    return count;
}
}  // namespace command_table_detail

inline constexpr std::size_t kCommandKindCount = command_table_detail::count_kinds();

// The kinds' names in the trace ("HorizontalTab", ..., "UnrecognizedSequence"), by value.
inline constexpr auto kCommandKindNames = [] {
    std::array<std::string_view, kCommandKindCount> names{};
    std::string_view rest = command_table_detail::kKindList;
    for (std::string_view& name : names) {
        const std::size_t comma = rest.find(',');
        name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    return names;
}();
static_assert(kCommandKindNames.front() == "HorizontalTab" && kCommandKindNames.back() == "UnrecognizedSequence" &&
              kCommandKindNames[static_cast<std::size_t>(CommandKind::Justification)] == "Justification");

constexpr std::string_view command_kind_name(CommandKind kind) {
    return kCommandKindNames[static_cast<std::size_t>(kind)];
}

// How the job view groups and marks a command: the characters of text; a line feed; the other
// commands that print the line and move the paper (CR, ESC J, ESC d); pictures (bit images and
// graphics); every other known command; a sequence the renderer does not know.
enum class CommandCategory : std::uint8_t { Text, LineFeed, Feed, Image, Control, Unknown };

// The category's name in the job view ("text", "line_feed", "feed", "image", "control", "unknown").
constexpr std::string_view command_category_name(CommandCategory category) {
    constexpr std::array<std::string_view, 6> kNames = {"text", "line_feed", "feed", "image", "control", "unknown"};
    return kNames[static_cast<std::size_t>(category)];
}

// The byte a command starts with: none for single control bytes and text.
enum class CommandPrefix : std::uint8_t { None, Esc, Gs };

// How the bytes after the code are laid out. The plain layouts (None to Folded) are read by the
// table alone: n is the byte after the code, n16 the two bytes after it, low byte first.
enum class ParameterLayout : std::uint8_t {
    None,      // no parameters
    Byte,      // n
    Bit0,      // n, bit 0 alone counts (on/off)
    Le16,      // n16
    TwoBytes,  // x y
    Folded,    // n, 0 to 9 or '0' to '9'
    // Read by the command's own code:
    Choice,        // n, folded, 0 to 2
    Pulse,         // m t1 t2, m folded
    CodePage,      // n, named after the profile's code page
    ColumnImage,   // m nL nH, then the columns
    UntilNul,      // values up to a NUL
    Barcode,       // m, then data to NUL (m 0 to 6) or n and n bytes (m 65 to 79)
    Cut,           // m, and n for the feeding cuts
    Block16,       // pL pH cn fn ...: a function block, two length bytes
    Block32,       // p1 p2 p3 p4 m fn ...: a function block, four length bytes
    RasterImage,   // m xL xH yL yH, then the raster
    Data,          // text: the byte itself
    Unknown,       // an unrecognized sequence
};

// Runs one function of a function block (GS ( L, GS 8 L, GS ( k): `parameters` are the bytes
// after the length field (cn or m, fn, ...), present and within the payload limit; `offset` is
// the GS byte's.
using FunctionHandler = RenderResult<void> (*)(std::span<const std::uint8_t> parameters, std::uint64_t offset,
                                               PrinterState& state);

// A function block's errors before a function's row is found, each carrying the byte and the GS
// byte's offset: a first parameter byte (m, cn) that no row of the block has, and a function
// code that no row of that first byte has.
struct FunctionErrors {
    Unexpected<RenderError> (*unknown_selector)(std::uint8_t value, std::uint64_t offset);
    Unexpected<RenderError> (*unknown_function)(std::uint8_t code, std::uint64_t offset);
};
inline constexpr FunctionErrors kGraphicsErrors{
    [](std::uint8_t m, std::uint64_t offset) { return fail(error::InvalidGraphicsParameter{"m", m, offset}); },
    [](std::uint8_t fn, std::uint64_t offset) { return fail(error::UnsupportedGraphicsFunction{fn, offset}); }};
inline constexpr FunctionErrors kQrErrors{
    [](std::uint8_t cn, std::uint64_t offset) { return fail(error::InvalidQrParameter{"cn", cn, offset}); },
    [](std::uint8_t fn, std::uint64_t offset) { return fail(error::UnsupportedQrFunction{fn, offset}); }};

// What a function does with the symbol storage of its first parameter byte: the trace shows a
// print with the data last stored under the same byte.
enum class StoredData : std::uint8_t { None, Stores, Prints };

struct CommandSpec {
    CommandKind kind;
    CommandCategory category;
    CommandPrefix prefix;
    std::uint8_t letter = 0;         // the byte after the prefix (the byte itself for control bytes)
    std::uint8_t function = 0;       // GS ( and GS 8: the byte after the letter; 0 for none
    // For Block16/Block32, the first parameter byte, which groups a block's functions: cn of
    // GS ( k (49 QR Code), m of GS ( L and GS 8 L (48).
    std::uint8_t selector = 0;
    std::uint8_t function_code = 0;  // for Block16/Block32, the fn byte that selects the function
    std::string_view mnemonic;       // "ESC a"; also the name truncation errors give
    ParameterLayout layout;
    // Bytes the executor checks for before it runs the command, TruncatedCommand naming the
    // mnemonic below that; for the plain layouts the whole command. 0: the command frames itself.
    std::uint8_t header = 0;
    std::uint8_t code_length = 0;    // leading bytes shown as the command's code
    bool fixed_parameters = true;    // false when the parameter length depends on the data
    // The description, each {} filled in order by the job view ("Set justification: {}").
    std::string_view description;
    // Function blocks: the function's handler (render/delegates.h), which the executor finds
    // through this row by its selector and function code, and the errors of its group.
    FunctionHandler run = nullptr;
    const FunctionErrors* errors = nullptr;
    StoredData stored_data = StoredData::None;
};

namespace command_table_detail {
using K = CommandKind;
using C = CommandCategory;
using P = CommandPrefix;
using L = ParameterLayout;
inline constexpr std::uint8_t kEscByte = 0x1B, kGsByte = 0x1D;
}  // namespace command_table_detail


// Rows in kind order; a kind with two forms or codes (StoreGraphics, PrintGraphics) has a row per
// form after those, the first one standing for the kind. The table sizes itself: a row written
// is a row, and no row is left zero-filled. A row names the fields it sets; the ones it leaves out
// are 0, none or fixed parameters, and leaving out one with no default draws a warning.
inline constexpr auto kCommandTable = [] {
    using namespace command_table_detail;
    return std::to_array<CommandSpec>({
        {.kind = K::HorizontalTab, .category = C::Control, .prefix = P::None, .letter = 0x09, .mnemonic = "HT",
         .layout = L::None, .header = 1, .code_length = 1, .description = "Horizontal tab"},
        {.kind = K::CarriageReturn, .category = C::Feed, .prefix = P::None, .letter = 0x0D, .mnemonic = "CR",
         .layout = L::None, .header = 1, .code_length = 1, .description = "Print and carriage return"},
        {.kind = K::Initialize, .category = C::Control, .prefix = P::Esc, .letter = '@', .mnemonic = "ESC @",
         .layout = L::None, .header = 2, .code_length = 2, .description = "Initialize printer"},
        {.kind = K::RightSideSpacing, .category = C::Control, .prefix = P::Esc, .letter = ' ', .mnemonic = "ESC SP",
         .layout = L::Byte, .header = 3, .code_length = 2,
         .description = "Set right-side character spacing: {} \u00D7 horizontal motion unit"},
        {.kind = K::AbsolutePosition, .category = C::Control, .prefix = P::Esc, .letter = '$', .mnemonic = "ESC $",
         .layout = L::Le16, .header = 4, .code_length = 2,
         .description = "Set absolute print position: {} \u00D7 horizontal motion unit"},
        {.kind = K::PrintModes, .category = C::Control, .prefix = P::Esc, .letter = '!', .mnemonic = "ESC !",
         .layout = L::Byte, .header = 3, .code_length = 2, .description = "Set print mode(s): {}"},
        {.kind = K::BitImage, .category = C::Image, .prefix = P::Esc, .letter = '*', .mnemonic = "ESC *",
         .layout = L::ColumnImage, .header = 5, .code_length = 2, .fixed_parameters = false,
         .description = "Set bit-image mode: {} \u00B7 {} dots wide"},
        {.kind = K::Underline, .category = C::Control, .prefix = P::Esc, .letter = '-', .mnemonic = "ESC -",
         .layout = L::Folded, .header = 3, .code_length = 2, .description = "Turn underline mode: {}"},
        {.kind = K::DefaultLineSpacing, .category = C::Control, .prefix = P::Esc, .letter = '2', .mnemonic = "ESC 2",
         .layout = L::None, .header = 2, .code_length = 2, .description = "Set default line spacing"},
        {.kind = K::LineSpacing, .category = C::Control, .prefix = P::Esc, .letter = '3', .mnemonic = "ESC 3",
         .layout = L::Byte, .header = 3, .code_length = 2,
         .description = "Set line spacing: {} \u00D7 vertical motion unit"},
        {.kind = K::TabPositions, .category = C::Control, .prefix = P::Esc, .letter = 'D', .mnemonic = "ESC D",
         .layout = L::UntilNul, .code_length = 2, .fixed_parameters = false,
         .description = "Set horizontal tab positions: {}"},
        {.kind = K::Emphasized, .category = C::Control, .prefix = P::Esc, .letter = 'E', .mnemonic = "ESC E",
         .layout = L::Bit0, .header = 3, .code_length = 2, .description = "Turn emphasized mode: {}"},
        {.kind = K::FeedPaper, .category = C::Feed, .prefix = P::Esc, .letter = 'J', .mnemonic = "ESC J",
         .layout = L::Byte, .header = 3, .code_length = 2,
         .description = "Print and feed paper: {} \u00D7 vertical motion unit"},
        {.kind = K::CharacterFont, .category = C::Control, .prefix = P::Esc, .letter = 'M', .mnemonic = "ESC M",
         .layout = L::Folded, .header = 3, .code_length = 2, .description = "Set character font: {}"},
        {.kind = K::InternationalCharacterSet, .category = C::Control,
         .prefix = P::Esc, .letter = 'R', .mnemonic = "ESC R",
         .layout = L::Byte, .header = 3, .code_length = 2, .description = "Set international character set: {}"},
        {.kind = K::RelativePosition, .category = C::Control, .prefix = P::Esc, .letter = '\\', .mnemonic = "ESC \\",
         .layout = L::Le16, .header = 4, .code_length = 2,
         .description = "Set relative print position: {} \u00D7 horizontal motion unit"},
        {.kind = K::FeedLines, .category = C::Feed, .prefix = P::Esc, .letter = 'd', .mnemonic = "ESC d",
         .layout = L::Byte, .header = 3, .code_length = 2, .description = "Print and feed n lines: {}"},
        {.kind = K::DrawerKick, .category = C::Control, .prefix = P::Esc, .letter = 'p', .mnemonic = "ESC p",
         .layout = L::Pulse, .header = 5, .code_length = 2,
         .description = "Generate pulse: drawer kick-out connector pin {} \u00B7 {} ms on \u00B7 {} ms off"},
        {.kind = K::CodeTable, .category = C::Control, .prefix = P::Esc, .letter = 't', .mnemonic = "ESC t",
         .layout = L::CodePage, .header = 3, .code_length = 2, .description = "Set character code table: {}"},
        {.kind = K::Justification, .category = C::Control, .prefix = P::Esc, .letter = 'a', .mnemonic = "ESC a",
         .layout = L::Choice, .header = 3, .code_length = 2, .description = "Set justification: {}"},
        {.kind = K::CharacterSize, .category = C::Control, .prefix = P::Gs, .letter = '!', .mnemonic = "GS !",
         .layout = L::Byte, .header = 3, .code_length = 2,
         .description = "Set character size: {} \u00D7 width \u00B7 {} \u00D7 height"},
        {.kind = K::ReversePrinting, .category = C::Control, .prefix = P::Gs, .letter = 'B', .mnemonic = "GS B",
         .layout = L::Bit0, .header = 3, .code_length = 2, .description = "Turn white/black reverse print mode: {}"},
        {.kind = K::HriPosition, .category = C::Control, .prefix = P::Gs, .letter = 'H', .mnemonic = "GS H",
         .layout = L::Folded, .header = 3, .code_length = 2, .description = "Set print position of HRI characters: {}"},
        {.kind = K::LeftMargin, .category = C::Control, .prefix = P::Gs, .letter = 'L', .mnemonic = "GS L",
         .layout = L::Le16, .header = 4, .code_length = 2,
         .description = "Set left margin: {} \u00D7 horizontal motion unit"},
        {.kind = K::SetMotionUnits, .category = C::Control, .prefix = P::Gs, .letter = 'P', .mnemonic = "GS P",
         .layout = L::TwoBytes, .header = 4, .code_length = 2,
         .description = "Set horizontal and vertical motion units: {} \u00D7 {}"},
        {.kind = K::PrintAreaWidth, .category = C::Control, .prefix = P::Gs, .letter = 'W', .mnemonic = "GS W",
         .layout = L::Le16, .header = 4, .code_length = 2,
         .description = "Set print area width: {} \u00D7 horizontal motion unit"},
        {.kind = K::HriFont, .category = C::Control, .prefix = P::Gs, .letter = 'f', .mnemonic = "GS f",
         .layout = L::Folded, .header = 3, .code_length = 2, .description = "Set font for HRI characters: {}"},
        {.kind = K::BarcodeHeight, .category = C::Control, .prefix = P::Gs, .letter = 'h', .mnemonic = "GS h",
         .layout = L::Byte, .header = 3, .code_length = 2, .description = "Set barcode height: {} dots"},
        {.kind = K::BarcodeWidth, .category = C::Control, .prefix = P::Gs, .letter = 'w', .mnemonic = "GS w",
         .layout = L::Byte, .header = 3, .code_length = 2, .description = "Set barcode width: {} dots"},
        {.kind = K::PrintBarcode, .category = C::Control, .prefix = P::Gs, .letter = 'k', .mnemonic = "GS k",
         .layout = L::Barcode, .header = 3, .code_length = 2, .fixed_parameters = false,
         .description = "Print barcode: {} \u00B7 {}"},
        {.kind = K::CutPaper, .category = C::Control, .prefix = P::Gs, .letter = 'V', .mnemonic = "GS V",
         .layout = L::Cut, .header = 3, .code_length = 2, .description = "Set cut mode and cut paper: {} cut{}"},
        {.kind = K::PrintGraphics, .category = C::Image,
         .prefix = P::Gs, .letter = '(', .function = 'L', .selector = '0', .function_code = 50, .mnemonic = "GS ( L",
         .layout = L::Block16, .code_length = 3,
         .description = "Print the graphics data in the print buffer: Function 50",
         .run = &print_graphics_function, .errors = &kGraphicsErrors},
        {.kind = K::StoreGraphics, .category = C::Image,
         .prefix = P::Gs, .letter = '(', .function = 'L', .selector = '0', .function_code = 112, .mnemonic = "GS ( L",
         .layout = L::Block16, .code_length = 3, .fixed_parameters = false,
         .description = "Store the graphics data in the print buffer (raster format): Function 112 \u00B7 {} \u00D7 "
                        "{} dots",
         .run = &store_graphics_function, .errors = &kGraphicsErrors},
        {.kind = K::QrModel, .category = C::Control,
         .prefix = P::Gs, .letter = '(', .function = 'k', .selector = '1', .function_code = 'A', .mnemonic = "GS ( k",
         .layout = L::Block16, .code_length = 3,
         .description = "QR Code: Set the model \u00B7 Function 165 \u00B7 model {}",
         .run = &qr_model_function, .errors = &kQrErrors},
        {.kind = K::QrModuleSize, .category = C::Control,
         .prefix = P::Gs, .letter = '(', .function = 'k', .selector = '1', .function_code = 'C', .mnemonic = "GS ( k",
         .layout = L::Block16, .code_length = 3,
         .description = "QR Code: Set the size of module \u00B7 Function 167 \u00B7 {} dots",
         .run = &qr_module_size_function, .errors = &kQrErrors},
        {.kind = K::QrErrorCorrection, .category = C::Control,
         .prefix = P::Gs, .letter = '(', .function = 'k', .selector = '1', .function_code = 'E', .mnemonic = "GS ( k",
         .layout = L::Block16, .code_length = 3,
         .description = "QR Code: Set the error correction level \u00B7 Function 169 \u00B7 level {}",
         .run = &qr_error_correction_function, .errors = &kQrErrors},
        {.kind = K::QrStore, .category = C::Control,
         .prefix = P::Gs, .letter = '(', .function = 'k', .selector = '1', .function_code = 'P', .mnemonic = "GS ( k",
         .layout = L::Block16, .code_length = 3, .fixed_parameters = false,
         .description = "QR Code: Store the data in the symbol storage area \u00B7 Function 180 \u00B7 {}",
         .run = &qr_store_function, .errors = &kQrErrors, .stored_data = StoredData::Stores},
        {.kind = K::Text, .category = C::Text, .prefix = P::None, .mnemonic = "Text",
         .layout = L::Data, .fixed_parameters = false, .description = "{}"},
        {.kind = K::LineFeed, .category = C::LineFeed, .prefix = P::None, .letter = 0x0A, .mnemonic = "LF",
         .layout = L::None, .header = 1, .code_length = 1, .description = "Print and line feed"},
        {.kind = K::RasterBitImage, .category = C::Image,
         .prefix = P::Gs, .letter = 'v', .function = '0', .mnemonic = "GS v 0",
         .layout = L::RasterImage, .header = 3, .code_length = 3, .fixed_parameters = false,
         .description = "Print raster bit image: {} \u00D7 {} dots{}"},
        {.kind = K::RasterBitImageSkipped, .category = C::Image,
         .prefix = P::Gs, .letter = 'v', .function = '0', .mnemonic = "GS v 0",
         .layout = L::RasterImage, .header = 3, .code_length = 3,
         .description = "Print raster bit image: skipped, the line already holds data"},
        {.kind = K::QrPrint, .category = C::Control,
         .prefix = P::Gs, .letter = '(', .function = 'k', .selector = '1', .function_code = 'Q', .mnemonic = "GS ( k",
         .layout = L::Block16, .code_length = 3,
         .description = "QR Code: Print the symbol data in the symbol storage area \u00B7 Function 181",
         .run = &qr_print_function, .errors = &kQrErrors, .stored_data = StoredData::Prints},
        // The mnemonic and the code length come from the bytes seen ("ESC 7", "Control 07").
        {.kind = K::UnrecognizedSequence, .category = C::Unknown, .prefix = P::None, .mnemonic = "",
         .layout = L::Unknown, .fixed_parameters = false, .description = "Unknown byte sequence"},
        {.kind = K::StoreGraphics, .category = C::Image,
         .prefix = P::Gs, .letter = '8', .function = 'L', .selector = '0', .function_code = 112, .mnemonic = "GS 8 L",
         .layout = L::Block32, .code_length = 3, .fixed_parameters = false,
         .description = "Store the graphics data in the print buffer (raster format): Function 112 \u00B7 {} \u00D7 "
                        "{} dots",
         .run = &store_graphics_function, .errors = &kGraphicsErrors},
        // Function 2 is another code for Function 50.
        {.kind = K::PrintGraphics, .category = C::Image,
         .prefix = P::Gs, .letter = '(', .function = 'L', .selector = '0', .function_code = 2, .mnemonic = "GS ( L",
         .layout = L::Block16, .code_length = 3,
         .description = "Print the graphics data in the print buffer: Function 50",
         .run = &print_graphics_function, .errors = &kGraphicsErrors},
    });
}();


// The row that stands for a kind.
constexpr const CommandSpec& command_spec(CommandKind kind) {
    return kCommandTable[static_cast<std::size_t>(kind)];
}

// The rows of one prefix by the byte after it (the byte itself for prefix None): the index of the
// first row that starts with it, or kNoCommand.
inline constexpr std::uint8_t kNoCommand = 0xFF;
constexpr std::array<std::uint8_t, 256> make_command_index(CommandPrefix prefix) {
    std::array<std::uint8_t, 256> index{};
    for (auto& row : index) row = kNoCommand;
    for (std::size_t i = kCommandTable.size(); i-- > 0;) {
        const CommandSpec& spec = kCommandTable[i];
        if (spec.prefix == prefix && spec.layout != ParameterLayout::Data && spec.layout != ParameterLayout::Unknown)
            index[spec.letter] = static_cast<std::uint8_t>(i);
    }
    return index;
}
inline constexpr std::array<std::array<std::uint8_t, 256>, 3> kCommandIndex = {
    make_command_index(CommandPrefix::None), make_command_index(CommandPrefix::Esc),
    make_command_index(CommandPrefix::Gs)};

// The first row for `letter` after `prefix`, or null when the renderer does not know it.
constexpr const CommandSpec* find_command(CommandPrefix prefix, std::uint8_t letter) {
    const std::uint8_t row = kCommandIndex[static_cast<std::size_t>(prefix)][letter];
    return row == kNoCommand ? nullptr : &kCommandTable[row];
}

constexpr bool is_function_block(ParameterLayout layout) {
    return layout == ParameterLayout::Block16 || layout == ParameterLayout::Block32;
}

// The first function row of a function block (GS ( L: `letter` '(', `function` 'L'), which names
// the block in its errors; null when the renderer knows no function of it.
constexpr const CommandSpec* find_function_block(CommandPrefix prefix, std::uint8_t letter, std::uint8_t function) {
    for (const CommandSpec& spec : kCommandTable)
        if (is_function_block(spec.layout) && spec.prefix == prefix && spec.letter == letter && spec.function == function)
            return &spec;
    return nullptr;
}

// The row of one function of a function block by its first parameter byte (cn or m) and its fn
// byte, or null when the renderer does not know that function.
constexpr const CommandSpec* find_function(CommandPrefix prefix, std::uint8_t letter, std::uint8_t function,
                                           std::uint8_t selector, std::uint8_t code) {
    for (const CommandSpec& spec : kCommandTable)
        if (is_function_block(spec.layout) && spec.prefix == prefix && spec.letter == letter &&
            spec.function == function && spec.selector == selector && spec.function_code == code)
            return &spec;
    return nullptr;
}

// The first row of a function block whose first parameter byte is `selector`, which gives the
// errors of that group; null when no function of the block has it.
constexpr const CommandSpec* find_function_group(CommandPrefix prefix, std::uint8_t letter, std::uint8_t function,
                                                 std::uint8_t selector) {
    for (const CommandSpec& spec : kCommandTable)
        if (is_function_block(spec.layout) && spec.prefix == prefix && spec.letter == letter &&
            spec.function == function && spec.selector == selector)
            return &spec;
    return nullptr;
}

// The bytes of a function block's length field (and so where its parameters start: after the
// prefix, the letter, the function byte and this field).
constexpr std::size_t function_block_length_bytes(ParameterLayout layout) {
    return layout == ParameterLayout::Block32 ? 4 : 2;
}

// The value of a function block's length field, low byte first; `b` holds the field.
constexpr std::uint64_t function_block_length(std::span<const std::uint8_t> b, ParameterLayout layout) {
    std::uint64_t length = 0;
    for (std::size_t i = 3 + function_block_length_bytes(layout); i-- > 3;) length = (length << 8) | b[i];
    return length;
}

// A function block command's function: its row and its parameters (cn or m, fn, ...) as the
// length field frames them. `row` is null when the bytes are not a whole function that the
// renderer knows (too short, another command, an unknown cn, m or fn).
struct FunctionCall {
    const CommandSpec* row = nullptr;
    std::span<const std::uint8_t> parameters;
};
constexpr FunctionCall find_function_call(std::span<const std::uint8_t> b) {
    if (b.size() < 3 || b[0] != command_table_detail::kGsByte) return {};
    const CommandSpec* first = find_command(CommandPrefix::Gs, b[1]);
    if (!first || !is_function_block(first->layout)) return {};
    const std::size_t start = 3 + function_block_length_bytes(first->layout);
    if (b.size() < start + 2) return {};
    const std::uint64_t length = function_block_length(b, first->layout);
    if (b.size() - start < length || length < 2) return {};
    const std::span<const std::uint8_t> p = b.subspan(start, static_cast<std::size_t>(length));
    return {find_function(CommandPrefix::Gs, b[1], b[2], p[0], p[1]), p};
}

// The row of the ESC or GS command at the start of `c` once the bytes its row checks for are
// there: TruncatedCommand naming the prefix ("ESC") or the row's mnemonic, or `Unsupported` (the
// prefix's error for a letter it does not know) carrying the letter. `offset` is the prefix's.
template <class Unsupported>
RenderResult<const CommandSpec*> framed_command(CommandPrefix prefix, std::span<const std::uint8_t> c,
                                                std::uint64_t offset) {
    if (c.size() < 2) return fail(error::TruncatedCommand{prefix == CommandPrefix::Esc ? "ESC" : "GS", offset});
    const CommandSpec* spec = find_command(prefix, c[1]);
    if (!spec) return fail(Unsupported{c[1], offset});
    if (c.size() < spec->header) return fail(error::TruncatedCommand{spec->mnemonic, offset});
    return spec;
}

// The plain layouts, which the table alone decodes.
constexpr bool is_plain_layout(ParameterLayout layout) { return layout <= ParameterLayout::Folded; }

namespace command_table_detail {
constexpr bool table_is_sound() {
    // One row per kind first, in kind order: the only count to keep.
    if (kCommandTable.size() < kCommandKindCount) return false;
    for (std::size_t i = 0; i < kCommandKindCount; ++i)
        if (static_cast<std::size_t>(kCommandTable[i].kind) != i) return false;
    for (const CommandSpec& a : kCommandTable) {
        if (a.layout == ParameterLayout::Data || a.layout == ParameterLayout::Unknown) continue;
        // Every command has its name, so none is a zero-filled row (which would make NUL a command).
        if (a.mnemonic.empty()) return false;
        // Rows that share a prefix and letter share the check made before the command runs.
        const std::uint8_t first = kCommandIndex[static_cast<std::size_t>(a.prefix)][a.letter];
        if (kCommandTable[first].header != a.header) return false;
        if (!is_function_block(a.layout)) continue;
        // A function has one row (tests/render/command_table_test.cpp checks its handler and
        // that the rows of a group share its errors).
        if (find_function(a.prefix, a.letter, a.function, a.selector, a.function_code) != &a) return false;
    }
    return find_command(CommandPrefix::None, 0x00) == nullptr;
}
static_assert(table_is_sound(),
              "command table rows missing, out of kind order, zero-filled, with clashing checks or with a function "
              "twice");
}  // namespace command_table_detail

}  // namespace kestrove::render
