#pragma once
// The command trace: render_traced renders exactly like render and also records, for every
// command it runs, the input bytes it took, what it was (render/traced_kind.h), the text style
// after it (when that changed), where its marks ended up and its effects, grouped per sheet.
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

#include "render/profile.h"
#include "render/render.h"
#include "render/state.h"
#include "render/traced_kind.h"

namespace kestrove::render {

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
    friend RenderResult<struct TracedRenderOutput> render_traced(std::span<const std::uint8_t>, const PrinterProfile&,
                                                                 const RenderOptions&, SheetSinks&);
    static RenderResult<struct TracedRenderOutput> render_into(std::span<const std::uint8_t>, const PrinterProfile&,
                                                               const RenderOptions&, SheetSinks*);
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
// The same with each sheet's PNG file going to its sink, as the render with sinks does.
RenderResult<TracedRenderOutput> render_traced(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                               const RenderOptions& options, SheetSinks& sinks);

}  // namespace kestrove::render
