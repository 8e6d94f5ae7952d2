#pragma once
// The interpreter loop: walks the input byte by byte, hands ESC and GS to their executors and
// text to the text line, and tells an optional observer (the command trace) where each command
// starts and ends and what it drew.
#include <cstdint>
#include <span>

#include "render/render.h"
#include "render/state.h"

namespace kestrove::render {

// The class of the byte a command starts with.
enum class CommandClass : std::uint8_t { Text, LineFeed, CarriageReturn, HorizontalTab, Esc, Gs };

// Hooks for the command trace. A plain render has none (state.observer is null) and pays one
// pointer test per command. Every callback runs on the render's thread.
class RenderObserver {
public:
    virtual ~RenderObserver() = default;
    // Before the command at `offset` runs.
    virtual void command_begin(const PrinterState& state, CommandClass command, std::uint64_t offset) = 0;
    // After it succeeded; `bytes` are the bytes it consumed. Not called when it failed.
    virtual void command_end(const PrinterState& state, CommandClass command, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes) = 0;
    // `count` more commands exactly like the one just ended (same class and bytes, each
    // right after the last, changing nothing): true when recorded as `count` command_begin and
    // command_end pairs would have been, false when they must go one by one.
    virtual bool commands_repeated(std::uint64_t count) { (void)count; return false; }
    // A text cell was placed in the line buffer (line coordinates, top row 0).
    virtual void text_cell(std::uint32_t x, std::uint32_t width, std::uint32_t height) = 0;
    // The line buffer was placed on the sheet with its left edge at x0 and its top at y.
    virtual void line_placed(std::uint32_t x0, std::uint32_t y) = 0;
    // The line buffer was replaced (ESC @, GS L, GS W): its cells are gone.
    virtual void line_replaced() = 0;
    // The sheet in progress was finished (cut or end of input).
    virtual void sheet_finished() = 0;
    // Something was painted straight onto the sheet in this box (raster, graphics, QR, HRI).
    virtual void paint_bounds(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) = 0;
};

// The whole render (limits, state, loop, end, PNG) with the trace's hooks attached; `render`
// is this with none. The observer and the sinks, when given, must outlive the call.
RenderResult<RenderOutput> render_with_observer(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                                const RenderOptions& options, RenderObserver* observer,
                                                SheetSinks* sinks = nullptr);

// Walks the whole input against the state (steps 4 and 5 of a render: the loop, then the end
// of the input). On success the state's finished_sheets hold the sheets.
RenderResult<void> interpret(std::span<const std::uint8_t> input, PrinterState& state);

// The ESC and GS executors: `command` runs from the prefix byte to the end of the input,
// `offset` is the prefix byte's offset. They answer the bytes consumed (at least 2).
RenderResult<std::size_t> execute_esc_command(std::span<const std::uint8_t> command, std::uint64_t offset,
                                              PrinterState& state);
RenderResult<std::size_t> execute_gs_command(std::span<const std::uint8_t> command, std::uint64_t offset,
                                             PrinterState& state);

// For painting code: records a painted box with the trace when there is one.
inline void record_paint_bounds(PrinterState& state, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height) {
    if (state.observer) state.observer->paint_bounds(x, y, width, height);
}

}  // namespace kestrove::render
