#pragma once
// The ESC/POS commands this renderer knows, one row per command: the bytes that start it, its
// mnemonic and function number as the ESC/POS command reference writes them, how its parameters
// are laid out, the kind the trace records for it and the English template of its description.
// The executors (render/esc.cpp, render/gs.cpp), the trace's decoding (render/trace.cpp) and the
// job view's descriptions read this table; a new command is a row here and a case in its
// executor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrove::render {

// What the trace records a command as. The values are the indices of TracedCommandKind
// (render/trace.h), which checks that the two lists agree.
enum class CommandKind : std::uint8_t {
    HorizontalTab, CarriageReturn, Initialize, RightSideSpacing, AbsolutePosition, PrintModes, BitImage,
    Underline, DefaultLineSpacing, LineSpacing, TabPositions, Emphasized, FeedPaper, CharacterFont,
    InternationalCharacterSet, RelativePosition, FeedLines, DrawerKick, CodeTable, Justification, CharacterSize,
    ReversePrinting, HriPosition, LeftMargin, SetMotionUnits, PrintAreaWidth, HriFont, BarcodeHeight,
    BarcodeWidth, PrintBarcode, CutPaper, PrintGraphics, StoreGraphics, QrModel, QrModuleSize,
    QrErrorCorrection, QrStore, Text, LineFeed, RasterBitImage, RasterBitImageSkipped, QrPrint,
    UnrecognizedSequence,
};
inline constexpr std::size_t kCommandKindCount = static_cast<std::size_t>(CommandKind::UnrecognizedSequence) + 1;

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

struct CommandSpec {
    CommandKind kind;
    std::string_view kind_name;      // the kind's name in the trace ("Justification")
    CommandPrefix prefix;
    std::uint8_t letter = 0;         // the byte after the prefix (the byte itself for control bytes)
    std::uint8_t function = 0;       // GS ( and GS 8: the byte after the letter; 0 for none
    std::uint8_t function_code = 0;  // for Block16/Block32, the fn byte; 0 for any
    std::string_view mnemonic;       // "ESC a"; also the name truncation errors give
    ParameterLayout layout;
    // Bytes the executor checks for before it runs the command, TruncatedCommand naming the
    // mnemonic below that; for the plain layouts the whole command. 0: the command frames itself.
    std::uint8_t header = 0;
    std::uint8_t code_length = 0;    // leading bytes shown as the command's code
    bool fixed_parameters = true;    // false when the parameter length depends on the data
    // The description, each {} filled in order by the job view ("Set justification: {}").
    std::string_view description;
};

namespace command_table_detail {
using K = CommandKind;
using P = CommandPrefix;
using L = ParameterLayout;
inline constexpr std::uint8_t kEscByte = 0x1B, kGsByte = 0x1D;
}  // namespace command_table_detail


// Rows in kind order; a kind with two forms (StoreGraphics) has a row per form, the first one
// standing for the kind.
inline constexpr auto kCommandTable = [] {
    using namespace command_table_detail;
    return std::array<CommandSpec, 44>{{
        {K::HorizontalTab, "HorizontalTab", P::None, 0x09, 0, 0, "HT", L::None, 1, 1, true, "Horizontal tab"},
        {K::CarriageReturn, "CarriageReturn", P::None, 0x0D, 0, 0, "CR", L::None, 1, 1, true, "Print and carriage return"},
        {K::Initialize, "Initialize", P::Esc, '@', 0, 0, "ESC @", L::None, 2, 2, true, "Initialize printer"},
        {K::RightSideSpacing, "RightSideSpacing", P::Esc, ' ', 0, 0, "ESC SP", L::Byte, 3, 2, true,
         "Set right-side character spacing: {} \u00D7 horizontal motion unit"},
        {K::AbsolutePosition, "AbsolutePosition", P::Esc, '$', 0, 0, "ESC $", L::Le16, 4, 2, true,
         "Set absolute print position: {} \u00D7 horizontal motion unit"},
        {K::PrintModes, "PrintModes", P::Esc, '!', 0, 0, "ESC !", L::Byte, 3, 2, true, "Set print mode(s): {}"},
        {K::BitImage, "BitImage", P::Esc, '*', 0, 0, "ESC *", L::ColumnImage, 5, 2, false,
         "Set bit-image mode: {} \u00B7 {} dots wide"},
        {K::Underline, "Underline", P::Esc, '-', 0, 0, "ESC -", L::Folded, 3, 2, true, "Turn underline mode: {}"},
        {K::DefaultLineSpacing, "DefaultLineSpacing", P::Esc, '2', 0, 0, "ESC 2", L::None, 2, 2, true,
         "Set default line spacing"},
        {K::LineSpacing, "LineSpacing", P::Esc, '3', 0, 0, "ESC 3", L::Byte, 3, 2, true,
         "Set line spacing: {} \u00D7 vertical motion unit"},
        {K::TabPositions, "TabPositions", P::Esc, 'D', 0, 0, "ESC D", L::UntilNul, 0, 2, false,
         "Set horizontal tab positions: {}"},
        {K::Emphasized, "Emphasized", P::Esc, 'E', 0, 0, "ESC E", L::Bit0, 3, 2, true, "Turn emphasized mode: {}"},
        {K::FeedPaper, "FeedPaper", P::Esc, 'J', 0, 0, "ESC J", L::Byte, 3, 2, true,
         "Print and feed paper: {} \u00D7 vertical motion unit"},
        {K::CharacterFont, "CharacterFont", P::Esc, 'M', 0, 0, "ESC M", L::Folded, 3, 2, true,
         "Set character font: {}"},
        {K::InternationalCharacterSet, "InternationalCharacterSet", P::Esc, 'R', 0, 0, "ESC R", L::Byte, 3, 2, true,
         "Set international character set: {}"},
        {K::RelativePosition, "RelativePosition", P::Esc, '\\', 0, 0, "ESC \\", L::Le16, 4, 2, true,
         "Set relative print position: {} \u00D7 horizontal motion unit"},
        {K::FeedLines, "FeedLines", P::Esc, 'd', 0, 0, "ESC d", L::Byte, 3, 2, true, "Print and feed n lines: {}"},
        {K::DrawerKick, "DrawerKick", P::Esc, 'p', 0, 0, "ESC p", L::Pulse, 5, 2, true,
         "Generate pulse: drawer kick-out connector pin {} \u00B7 {} ms on \u00B7 {} ms off"},
        {K::CodeTable, "CodeTable", P::Esc, 't', 0, 0, "ESC t", L::CodePage, 3, 2, true,
         "Set character code table: {}"},
        {K::Justification, "Justification", P::Esc, 'a', 0, 0, "ESC a", L::Choice, 3, 2, true, "Set justification: {}"},
        {K::CharacterSize, "CharacterSize", P::Gs, '!', 0, 0, "GS !", L::Byte, 3, 2, true,
         "Set character size: {} \u00D7 width \u00B7 {} \u00D7 height"},
        {K::ReversePrinting, "ReversePrinting", P::Gs, 'B', 0, 0, "GS B", L::Bit0, 3, 2, true,
         "Turn white/black reverse print mode: {}"},
        {K::HriPosition, "HriPosition", P::Gs, 'H', 0, 0, "GS H", L::Folded, 3, 2, true,
         "Set print position of HRI characters: {}"},
        {K::LeftMargin, "LeftMargin", P::Gs, 'L', 0, 0, "GS L", L::Le16, 4, 2, true,
         "Set left margin: {} \u00D7 horizontal motion unit"},
        {K::SetMotionUnits, "SetMotionUnits", P::Gs, 'P', 0, 0, "GS P", L::TwoBytes, 4, 2, true,
         "Set horizontal and vertical motion units: {} \u00D7 {}"},
        {K::PrintAreaWidth, "PrintAreaWidth", P::Gs, 'W', 0, 0, "GS W", L::Le16, 4, 2, true,
         "Set print area width: {} \u00D7 horizontal motion unit"},
        {K::HriFont, "HriFont", P::Gs, 'f', 0, 0, "GS f", L::Folded, 3, 2, true, "Set font for HRI characters: {}"},
        {K::BarcodeHeight, "BarcodeHeight", P::Gs, 'h', 0, 0, "GS h", L::Byte, 3, 2, true, "Set barcode height: {} dots"},
        {K::BarcodeWidth, "BarcodeWidth", P::Gs, 'w', 0, 0, "GS w", L::Byte, 3, 2, true, "Set barcode width: {} dots"},
        {K::PrintBarcode, "PrintBarcode", P::Gs, 'k', 0, 0, "GS k", L::Barcode, 3, 2, false,
         "Print barcode: {} \u00B7 {}"},
        {K::CutPaper, "CutPaper", P::Gs, 'V', 0, 0, "GS V", L::Cut, 3, 2, true, "Set cut mode and cut paper: {} cut{}"},
        {K::PrintGraphics, "PrintGraphics", P::Gs, '(', 'L', 50, "GS ( L", L::Block16, 0, 3, true,
         "Print the graphics data in the print buffer: Function 50"},
        {K::StoreGraphics, "StoreGraphics", P::Gs, '(', 'L', 112, "GS ( L", L::Block16, 0, 3, false,
         "Store the graphics data in the print buffer (raster format): Function 112 \u00B7 {} \u00D7 "
         "{} dots"},
        {K::QrModel, "QrModel", P::Gs, '(', 'k', 'A', "GS ( k", L::Block16, 0, 3, true,
         "QR Code: Set the model \u00B7 Function 165 \u00B7 model {}"},
        {K::QrModuleSize, "QrModuleSize", P::Gs, '(', 'k', 'C', "GS ( k", L::Block16, 0, 3, true,
         "QR Code: Set the size of module \u00B7 Function 167 \u00B7 {} dots"},
        {K::QrErrorCorrection, "QrErrorCorrection", P::Gs, '(', 'k', 'E', "GS ( k", L::Block16, 0, 3, true,
         "QR Code: Set the error correction level \u00B7 Function 169 \u00B7 level {}"},
        {K::QrStore, "QrStore", P::Gs, '(', 'k', 'P', "GS ( k", L::Block16, 0, 3, false,
         "QR Code: Store the data in the symbol storage area \u00B7 Function 180 \u00B7 {}"},
        {K::Text, "Text", P::None, 0, 0, 0, "Text", L::Data, 0, 0, false, "{}"},
        {K::LineFeed, "LineFeed", P::None, 0x0A, 0, 0, "LF", L::None, 1, 1, true, "Print and line feed"},
        {K::RasterBitImage, "RasterBitImage", P::Gs, 'v', '0', 0, "GS v 0", L::RasterImage, 3, 3, false,
         "Print raster bit image: {} \u00D7 {} dots{}"},
        {K::RasterBitImageSkipped, "RasterBitImageSkipped", P::Gs, 'v', '0', 0, "GS v 0", L::RasterImage, 3, 3, true,
         "Print raster bit image: skipped, the line already holds data"},
        {K::QrPrint, "QrPrint", P::Gs, '(', 'k', 'Q', "GS ( k", L::Block16, 0, 3, true,
         "QR Code: Print the symbol data in the symbol storage area \u00B7 Function 181"},
        // The mnemonic and the code length come from the bytes seen ("ESC 7", "Control 07").
        {K::UnrecognizedSequence, "UnrecognizedSequence", P::None, 0, 0, 0, "", L::Unknown, 0, 0, false,
         "Unknown byte sequence"},
        {K::StoreGraphics, "StoreGraphics", P::Gs, '8', 'L', 112, "GS 8 L", L::Block32, 0, 3, false,
         "Store the graphics data in the print buffer (raster format): Function 112 \u00B7 {} \u00D7 "
         "{} dots"},
    }};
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

// The plain layouts, which the table alone decodes.
constexpr bool is_plain_layout(ParameterLayout layout) { return layout <= ParameterLayout::Folded; }

namespace command_table_detail {
constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < kCommandKindCount; ++i)
        if (static_cast<std::size_t>(kCommandTable[i].kind) != i) return false;
    // Rows that share a prefix and letter share the check made before the command runs.
    for (const CommandSpec& a : kCommandTable) {
        if (a.layout == ParameterLayout::Data || a.layout == ParameterLayout::Unknown) continue;
        const std::uint8_t first = kCommandIndex[static_cast<std::size_t>(a.prefix)][a.letter];
        if (kCommandTable[first].header != a.header) return false;
    }
    return true;
}
static_assert(table_is_sound(), "command table rows out of kind order or with clashing checks");
}  // namespace command_table_detail

}  // namespace kestrove::render
