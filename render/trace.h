#pragma once
// The command trace: render_traced renders exactly like render and also records, for every
// command it runs, the input bytes it took, what it was, the text style after it (when that
// changed), where its marks ended up and its effects, grouped per sheet.
//
// The recording is compact: commands are kept as runs of equal-length, equally flagged records
// over a copy of the input (a long run of tabs or text is one entry), with side tables for the
// few that carry a style, effects or QR data; CommandTrace::command() builds the full
// TracedCommand of one record on demand.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "render/command_table.h"
#include "render/profile.h"
#include "render/render.h"
#include "render/state.h"

namespace kestrove::render {

// ---------------------------------------------------------------- records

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

// The text style in force after a command (a snapshot of the printer state).
struct TextStyle {
    std::optional<std::string> encoding;  // the profile's name for the code page, absent when unmapped
    std::uint32_t right_side_character_spacing_dots = 0;
    std::uint32_t line_spacing_dots = 0;
    FontChoice font = FontChoice::A;
    bool emphasized = false;
    bool reversed = false;
    std::uint8_t justification = 0;  // 0 left, 1 centre, 2 right
    std::uint8_t underline_thickness = 0;
    std::uint8_t width_magnification = 1;
    std::uint8_t height_magnification = 1;
    std::uint8_t code_page = 0;
    std::uint8_t international_character_set = 0;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TracePoint {
    std::uint32_t x = 0, y = 0;
    friend bool operator==(const TracePoint&, const TracePoint&) = default;
};
struct TraceRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const TraceRect&, const TraceRect&) = default;
};

namespace effect {
struct StateChange {  // the justification changed
    std::uint8_t before = 0, after = 0;
    friend bool operator==(const StateChange&, const StateChange&) = default;
};
struct Motion {  // the print position moved
    TracePoint before, after;
    friend bool operator==(const Motion&, const Motion&) = default;
};
struct Paint {  // the command painted this box on its sheet
    TraceRect bounds;
    friend bool operator==(const Paint&, const Paint&) = default;
};
}  // namespace effect
using TraceEffect = std::variant<effect::StateChange, effect::Motion, effect::Paint>;

enum class PaintLifecycle : std::uint8_t { Buffered, Committed };

struct TracedCommand {
    std::uint64_t byte_start = 0;
    std::uint64_t byte_end = 0;                // byte_start + the bytes consumed
    std::vector<std::uint8_t> recorded_bytes;  // the first bytes of the command, at most 40
    TracedCommandKind kind;
    std::optional<TextStyle> text_style;  // only when it differs from the last one recorded
    std::optional<PaintLifecycle> paint_lifecycle;
    std::vector<TraceEffect> effects;
};

inline constexpr std::size_t kMaxRecordedBytes = 40;

// The recorded commands, one list per sheet, in stream order; one list more than the sheets when
// commands were recorded on a sheet that was never ended.
class CommandTrace {
public:
    std::size_t sheet_count() const { return sheet_starts_.empty() ? 0 : sheet_starts_.size() - 1; }
    std::size_t command_count(std::size_t sheet) const { return sheet_starts_[sheet + 1] - sheet_starts_[sheet]; }
    std::size_t total_commands() const { return record_count_; }
    // Command `index` of list `sheet` (both within range).
    TracedCommand command(std::size_t sheet, std::size_t index) const;
    // Every command of one list.
    std::vector<TracedCommand> sheet(std::size_t sheet) const;
    // The rendered input the byte ranges point into.
    std::span<const std::uint8_t> input() const;

    // Consecutive records of the same length and flags; for the recorder only.
    struct Run {
        std::uint64_t first_record = 0;
        std::uint64_t first_byte = 0;
        std::uint64_t length = 0;  // bytes of each record
        std::uint64_t count = 0;
        std::uint8_t flags = 0;
    };

private:
    friend class TraceRecorder;
    friend RenderResult<struct TracedRenderOutput> render_traced(std::span<const std::uint8_t>, const PrinterProfile&,
                                                                 const RenderOptions&);
    struct ByteRange { std::uint64_t start = 0, length = 0; };
    TracedCommand materialize(std::size_t record) const;
    std::vector<Run>::const_iterator run_of(std::size_t record) const;

    std::shared_ptr<const std::vector<std::uint8_t>> input_;
    std::shared_ptr<const CodePageMap> code_pages_;
    std::vector<Run> runs_;
    std::size_t record_count_ = 0;
    std::vector<std::size_t> sheet_starts_;  // first record of each list, then the record count
    std::vector<std::pair<std::size_t, TextStyle>> styles_;
    std::vector<std::pair<std::size_t, TraceEffect>> effects_;      // added by the commands
    std::vector<std::pair<std::size_t, effect::Paint>> paints_;     // added by the grouping
    std::vector<std::pair<std::size_t, ByteRange>> stored_data_prints_;  // the data each symbol print printed
};

struct TracedRenderOutput : RenderOutput {
    CommandTrace trace;
};

// Renders like `render` and records the trace. Only this function records; `render` pays nothing.
RenderResult<TracedRenderOutput> render_traced(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                               const RenderOptions& options);

// The kind of a command from its bytes alone (the executors' patterns): `bytes` are all the
// bytes the command consumed. Commands whose kind depends on more than their bytes (a QR print,
// a skipped GS v 0, the encoding name of ESC t) get it from the recorder instead.
TracedCommandKind derive_traced_command_kind(std::span<const std::uint8_t> bytes, const CodePageMap* code_pages);

}  // namespace kestrove::render
