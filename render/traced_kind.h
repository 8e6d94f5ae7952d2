#pragma once
// What a traced command was: a struct per kind of the command table's list with the command's
// decoded parameters, and the decoding of a command's kind from its bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "render/command_table.h"
#include "render/profile.h"

namespace kestrove::render {

// What a command was, with its decoded parameters: a struct per kind, named after it. The
// variant index is the kind's value, in the order of the command table's list (HorizontalTab
// first, UnrecognizedSequence last).
namespace traced {
struct HorizontalTab {};
struct CarriageReturn {};
struct Initialize {};
struct RightSideSpacing { std::uint8_t n = 0; };
struct AbsolutePosition { std::uint16_t n = 0; };
struct PrintModes { std::uint8_t n = 0; };
struct BitImage { std::uint8_t mode = 0; std::uint16_t columns = 0; };
struct Underline { std::uint8_t n = 0; };  // folded
struct DefaultLineSpacing {};
struct LineSpacing { std::uint8_t n = 0; };
struct TabPositions { std::vector<std::uint8_t> columns; };  // without the closing NUL
struct Emphasized { bool on = false; };
struct FeedPaper { std::uint8_t n = 0; };
struct CharacterFont { std::uint8_t n = 0; };  // folded
struct InternationalCharacterSet { std::uint8_t n = 0; };
struct RelativePosition { std::uint16_t n = 0; };  // shown as signed 16-bit
struct FeedLines { std::uint8_t n = 0; };
struct DrawerKick { std::uint8_t m = 0; std::uint8_t t1 = 0; std::uint8_t t2 = 0; };  // m folded
struct CodeTable { std::uint8_t n = 0; std::optional<std::string> encoding; };
struct Justification { std::uint8_t n = 0; };  // folded, 0 to 2
struct CharacterSize { std::uint8_t n = 0; };
struct ReversePrinting { bool on = false; };
struct HriPosition { std::uint8_t n = 0; };  // folded
struct LeftMargin { std::uint16_t n = 0; };
struct SetMotionUnits { std::uint8_t x = 0; std::uint8_t y = 0; };
struct PrintAreaWidth { std::uint16_t n = 0; };
struct HriFont { std::uint8_t n = 0; };  // folded
struct BarcodeHeight { std::uint8_t n = 0; };
struct BarcodeWidth { std::uint8_t n = 0; };
// system: 65 to 79 (form A m 0 to 6 stored as 65 to 71).
struct PrintBarcode { std::uint8_t system = 0; std::vector<std::uint8_t> data; };
struct CutPaper { bool full = false; bool with_feed = false; std::uint8_t n = 0; };
struct PrintGraphics {};
// form 0 GS ( L, 1 GS 8 L.
struct StoreGraphics { std::uint8_t form = 0; std::uint16_t width = 0; std::uint16_t height = 0; };
struct QrModel { std::uint8_t model = 0; };  // n1 - 48
struct QrModuleSize { std::uint8_t n = 0; };
struct QrErrorCorrection { std::uint8_t n = 0; };  // folded
struct QrStore { std::uint32_t count = 0; };       // data bytes
struct Text { std::uint8_t byte = 0; };
struct LineFeed {};
struct RasterBitImage {
    std::uint8_t width_factor = 1; std::uint8_t height_factor = 1;
    std::uint32_t width_dots = 0;  // width bytes x 8
    std::uint16_t height = 0;
};
struct RasterBitImageSkipped {};
struct QrPrint { std::vector<std::uint8_t> data; };  // the stored data that was printed
// prefix 0 none, 1 ESC, 2 GS; byte the one after the prefix (for none the byte itself; a lone
// prefix: 0).
struct UnrecognizedSequence { std::uint8_t prefix = 0; std::uint8_t byte = 0; };
}  // namespace traced

// One alternative per kind, in the command table's list order (render/command_table.h).
namespace traced {
using Kinds = std::variant<KESTROVE_COMMAND_KINDS>;
}  // namespace traced
using TracedCommandKind = traced::Kinds;

inline constexpr std::size_t kTracedCommandKindCount = std::variant_size_v<TracedCommandKind>;
static_assert(kTracedCommandKindCount == kCommandKindCount, "a kind without its traced struct");

// The table's kind of a traced alternative (traced_kind_of<traced::Justification>()).
template <class Traced, std::size_t Index = 0>
constexpr CommandKind traced_kind_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<Index, TracedCommandKind>, Traced>)
        return static_cast<CommandKind>(Index);
    else
        return traced_kind_of<Traced, Index + 1>();
}

// The kind's value (the variant index) and its name ("HorizontalTab", ..., "UnrecognizedSequence").
inline std::uint8_t traced_command_kind_value(const TracedCommandKind& kind) {
    return static_cast<std::uint8_t>(kind.index());
}
std::string_view traced_command_kind_name(const TracedCommandKind& kind);

// The kind of a command from its bytes alone (the executors' patterns): `bytes` are all the
// bytes the command consumed. Commands whose kind depends on more than their bytes (a QR print,
// a skipped GS v 0, the encoding name of ESC t) get it from the recorder instead.
TracedCommandKind derive_traced_command_kind(std::span<const std::uint8_t> bytes, const CodePageMap* code_pages);

}  // namespace kestrove::render
