/*
 * Runs the input as a series of commands until it ends or one fails. step() chooses the action by
 * the first byte and answers how many bytes were used, and interpret() moves on by that amount.
 * interpret() also counts commands against the limit and, when there is an observer, reports the
 * start and end of each one.
 */
#include "render/command.h"

#include "render/text.h"

namespace kestrove::render {

namespace {

constexpr std::uint8_t kHt = 0x09, kLf = 0x0A, kCr = 0x0D, kEsc = 0x1B, kGs = 0x1D;

// One step of the loop: runs the command at p and answers the bytes it took.
RenderResult<std::size_t> step(std::span<const std::uint8_t> input, std::size_t p, PrinterState& state,
                               CommandClass& kind) {
    const std::uint8_t b = input[p];
    if (b == kLf) {
        kind = CommandClass::LineFeed;
        // The flag is read and cleared before anything is printed, so it affects just the byte
        // directly after the image. A line feed ignored this way still takes its byte and counts
        // as a command.
        const bool after_raster = state.after_raster_image;
        state.after_raster_image = false;
        if (!(after_raster && state.command_behavior.gs_v_0_following_lf == FeedBehavior::Ignored))
            KESTROVE_TRY(print_line(state, 1));
        return 1;
    }
    // Cleared before the command runs, not after, so that a flag set by the command itself
    // survives until the next byte.
    state.after_raster_image = false;
    // Bytes from 0x80 up are text too. 0x7F is excluded and ends in the default case below as an
    // unsupported byte.
    if (b >= 0x20 && b != 0x7F) {
        kind = CommandClass::Text;
        KESTROVE_TRY(put_text_byte(state, b, p));
        return 1;
    }
    switch (b) {
        case kHt:
            kind = CommandClass::HorizontalTab;
            KESTROVE_TRY(move_to_next_tab(state));
            return 1;
        case kCr:
            kind = CommandClass::CarriageReturn;
            if (state.carriage_return == CarriageReturnBehavior::LineFeed) KESTROVE_TRY(print_line(state, 1));
            return 1;
        case kEsc:
            kind = CommandClass::Esc;
            return execute_esc_command(input.subspan(p), p, state);
        case kGs:
            kind = CommandClass::Gs;
            return execute_gs_command(input.subspan(p), p, state);
        default:
            return fail(error::UnsupportedDataByte{b, p});
    }
}

// Gives command_begin a class before step() has run. A control byte that step() will refuse is
// also classed as Text here.
CommandClass class_of(std::uint8_t b) {
    switch (b) {
        case kLf: return CommandClass::LineFeed;
        case kCr: return CommandClass::CarriageReturn;
        case kHt: return CommandClass::HorizontalTab;
        case kEsc: return CommandClass::Esc;
        case kGs: return CommandClass::Gs;
        default: return CommandClass::Text;
    }
}

}  // namespace

RenderResult<void> interpret(std::span<const std::uint8_t> input, PrinterState& state) {
    std::size_t p = 0;
    const std::size_t size = input.size();
    // Counted before each command runs, so a render over its budget stops before doing that work.
    std::uint64_t commands = 0;
    const std::uint64_t max_commands = state.limits.max_commands;
    // Each call counts one command, so it must be made exactly once per step. With a limit of 2,
    // the third call raises the count to 3 and the command does not run.
    const auto over_budget = [&] { return ++commands > max_commands; };
    const auto budget_error = [&] { return fail(error::LimitExceeded{RenderLimitKind::Commands, commands, max_commands}); };
    if (!state.observer) {
        while (p < size) {
            if (over_budget()) return budget_error();
            CommandClass kind{};
            p += KESTROVE_TRY(step(input, p, state, kind));
        }
        return {};
    }
    while (p < size) {
        if (over_budget()) return budget_error();
        CommandClass kind = class_of(input[p]);
        state.observer->command_begin(state, kind, p);
        const std::size_t consumed = KESTROVE_TRY(step(input, p, state, kind));
        // The length is capped at the bytes left, since a subspan longer than the input would be
        // undefined behaviour.
        state.observer->command_end(state, kind, p, input.subspan(p, std::min(consumed, size - p)));
        p += consumed;
        // An ignored CR changes nothing, so a run of them is recorded in one call.
        if (kind == CommandClass::CarriageReturn && state.carriage_return == CarriageReturnBehavior::Ignored) {
            std::size_t end = p;
            while (end < size && input[end] == kCr) ++end;
            // p already stands after the CR just run. With four in a row, three remain: if the
            // observer records them, the count goes from 1 to 4 and they are skipped; otherwise p
            // stays and the loop runs them singly.
            if (end > p && state.observer->commands_repeated(end - p)) {
                commands += end - p;  // each one is a command of the trace
                p = end;
                // The whole run has been added by now, so the count in this error can exceed the
                // limit by more than one.
                if (commands > max_commands) return budget_error();
            }
        }
    }
    return {};
}

}  // namespace kestrove::render
