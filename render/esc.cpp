// The ESC command set. Each command checks its length and its values before it changes
// anything; every error carries the ESC byte's offset (LimitExceeded carries none).
#include <algorithm>
#include <cstdint>
#include <span>

#include "render/charset.h"
#include "render/command.h"
#include "render/command_table.h"
#include "render/little_endian.h"
#include "render/saturating.h"
#include "render/state.h"
#include "render/text.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Paints ESC * column data into the line buffer at x: columns of `bytes_per_column` bytes, each
// `column_width` dots wide, successive bits `pitch` rows apart; clipped at the line's width.
// Moves x past the whole columns given. Cannot fail.
void paint_column_bit_image(PrinterState& state, std::span<const std::uint8_t> data, std::uint32_t bytes_per_column,
                            std::uint32_t column_width, std::uint32_t pitch);

// The dispatcher has checked the header (ESC * m nL nH).
RenderResult<std::size_t> column_bit_image(Bytes c, std::uint64_t offset, PrinterState& state) {
    // The profile is tested before the mode, so a profile without column images reports that even
    // when m is invalid too.
    if (!state.profile_features.bit_image_column)
        return fail(error::CommandUnsupportedByProfile{"ESC * column bit image", state.profile_id, offset});
    const std::uint8_t m = c[2];
    // These three values are all the painter learns about the mode. Modes 0 and 1 have one byte (8
    // dots) to a column and take their row spacing from the state; modes 32 and 33 have three
    // bytes (24 dots) on adjacent rows. The even modes draw each column two dots wide.
    std::uint32_t bytes_per_column = 0, column_width = 0, pitch = 0;
    switch (m) {
        case 0: bytes_per_column = 1, column_width = 2, pitch = state.eight_dot_vertical_pitch_dots; break;
        case 1: bytes_per_column = 1, column_width = 1, pitch = state.eight_dot_vertical_pitch_dots; break;
        case 32: bytes_per_column = 3, column_width = 2, pitch = 1; break;
        case 33: bytes_per_column = 3, column_width = 1, pitch = 1; break;
        default: return fail(error::UnsupportedBitImageMode{m, offset});
    }
    // The header counts columns, not bytes: nL=44, nH=1 is 300 columns, which is 900 data bytes in
    // mode 33 but 300 in mode 1.
    const std::uint64_t k = std::uint64_t{bytes_per_column} * le16(c, 3);
    // The limit is tested on the declared size before the data is looked for, so an oversized
    // image gives LimitExceeded even when its bytes have not all arrived.
    if (k > state.limits.max_command_payload_bytes)
        return fail(error::LimitExceeded{RenderLimitKind::CommandPayloadBytes, k, state.limits.max_command_payload_bytes});
    // The subtraction cannot wrap, because the five header bytes are known to be present.
    if (c.size() - 5 < k) return fail(error::TruncatedCommand{command_spec(CommandKind::BitImage).mnemonic, offset});
    paint_column_bit_image(state, c.subspan(5, k), bytes_per_column, column_width, pitch);
    return static_cast<std::size_t>(k + 5);
}

// ESC D: values until NUL (consumed), a value not above the previous one or a 33rd value (not
// consumed, read again by the main loop), or the end of the input (truncated).
RenderResult<std::size_t> tab_positions(Bytes c, std::uint64_t offset, PrinterState& state) {
    constexpr std::size_t kMaxStops = 32;
    std::size_t i = 2;
    for (;; ++i) {
        // Stops are set only at the two exits below, so a truncated list leaves the earlier stops
        // in place.
        if (i >= c.size()) return fail(error::TruncatedCommand{command_spec(CommandKind::TabPositions).mnemonic, offset});
        const std::size_t count = i - 2;
        // NUL has to be tested before the order check, which would also stop at it (0 is never
        // above the previous value) but leave it unconsumed. ESC D 8 16 0 ends at i = 4 and
        // consumes 5 bytes; ESC D 0 passes on an empty list.
        if (c[i] == 0) {
            set_tab_stops(state, c.subspan(2, count));
            return i + 1;
        }
        // With count 0 the byte before c[i] is the command letter, not a stop, hence the guard.
        // ESC D 8 16 12 ends at i = 4: stops 8 and 16 are set, 4 bytes are consumed, and 12 is
        // read next as ordinary input.
        if (count == kMaxStops || (count > 0 && c[i] <= c[i - 1])) {
            set_tab_stops(state, c.subspan(2, count));
            return i;
        }
    }
}

// Works in two passes over the same bits: the first finds how many rows are needed, the second
// paints once the buffer has grown.
void paint_column_bit_image(PrinterState& state, std::span<const std::uint8_t> data, std::uint32_t bytes_per_column,
                            std::uint32_t column_width, std::uint32_t pitch) {
    // The division drops trailing bytes that do not fill a column.
    const std::size_t columns = bytes_per_column == 0 ? 0 : data.size() / bytes_per_column;
    if (columns == 0) return;
    const std::uint32_t x0 = state.x_dots;
    const std::uint32_t width = state.line.width_dots();
    const std::uint32_t bits = bytes_per_column * 8;
    // The line grows to hold the lowest bit that is set anywhere.
    std::uint32_t lowest = 0;
    // Tells an image whose only set bits are in the top row from a blank one; both leave `lowest`
    // at 0.
    bool any = false;
    for (std::size_t col = 0; col < columns; ++col) {
        // Computed in 64 bits so that a large x cannot wrap back into the line. It only grows with
        // col, so the first column past the width ends the loop.
        const std::uint64_t cx = std::uint64_t{x0} + std::uint64_t{col} * column_width;
        if (cx >= width) break;
        // Bit 0 is the top dot, held in the highest bit of the column's first byte. Bit 10 is in
        // byte 1, shifted down by 5.
        for (std::uint32_t n = 0; n < bits; ++n)
            if ((data[col * bytes_per_column + n / 8] >> (7 - n % 8)) & 1) lowest = std::max(lowest, n), any = true;
    }
    // The dots go straight into the buffer's pixels, after the text drawn before them.
    if (any) draw_line_drawings(state);
    // Bit n lies on row pitch * n, so one row more than that is needed: pitch 3 and lowest bit 7
    // give 22 rows.
    if (any) state.line.grow_rows(sat_add(sat_mul(pitch, lowest), 1));
    for (std::size_t col = 0; col < columns && any; ++col) {
        const std::uint64_t cx = std::uint64_t{x0} + std::uint64_t{col} * column_width;
        if (cx >= width) break;
        for (std::uint32_t n = 0; n < bits; ++n)
            if ((data[col * bytes_per_column + n / 8] >> (7 - n % 8)) & 1)
                state.line.fill_rect(static_cast<std::uint32_t>(cx), sat_mul(pitch, n), column_width, 1);
    }
    // Clipped and blank columns count as well: 300 columns of width 2 from x = 10 end at 610,
    // whatever the line's width.
    state.x_dots = sat_narrow(std::uint64_t{x0} + std::uint64_t{column_width} * columns);
    state.line_extent_dots = std::max(state.line_extent_dots, state.x_dots);
    // Set for a blank image too. Clearing at_line_start makes a later ESC a on this line have no
    // effect.
    state.line_has_data = true;
    state.at_line_start = false;
}

}  // namespace

RenderResult<std::size_t> execute_esc_command(std::span<const std::uint8_t> c, std::uint64_t offset,
                                              PrinterState& state) {
    const CommandSpec* spec = KESTROVE_TRY(framed_command<error::UnsupportedEscCommand>(CommandPrefix::Esc, c, offset));
    // Kept for the error in the default case.
    const std::uint8_t letter = c[1];
    // The bytes consumed by a fixed-length command. Bit images and tab lists return their own
    // count, as their length depends on the data.
    const std::size_t length = spec->header;
    switch (spec->kind) {
        case CommandKind::RightSideSpacing:
            state.right_side_character_spacing_dots = horizontal_units_to_dots(state, c[2]);
            return length;
        case CommandKind::PrintModes: {
            // One byte replaces all five settings, so a clear bit switches its setting off: 0x30
            // gives double height and width, but also font A, no emphasis and no underline. Bits
            // 0x02, 0x04 and 0x40 are ignored.
            const std::uint8_t n = c[2];
            state.font = (n & 0x01) ? FontChoice::B : FontChoice::A;
            state.emphasized = (n & 0x08) != 0;
            state.height_magnification = (n & 0x10) ? 2 : 1;
            state.width_magnification = (n & 0x20) ? 2 : 1;
            state.underline_thickness = (n & 0x80) ? 1 : 0;
            return length;
        }
        case CommandKind::AbsolutePosition:
            set_absolute_position(state, le16(c, 2));
            return length;
        case CommandKind::BitImage:
            return column_bit_image(c, offset, state);
        case CommandKind::Underline: {
            const std::uint8_t n = c[2];
            // The parameter may be the number or its ASCII digit (48 is "0"); the font and
            // justification commands accept both forms too.
            if (n == 0 || n == 48) state.underline_thickness = 0;
            else if (n == 1 || n == 49) state.underline_thickness = 1;
            else if (n == 2 || n == 50) state.underline_thickness = 2;
            else return fail(error::UnsupportedUnderlineMode{n, offset});
            return length;
        }
        case CommandKind::DefaultLineSpacing:
            state.line_spacing_dots = state.default_line_spacing_dots;
            return length;
        case CommandKind::LineSpacing:
            state.line_spacing_dots = vertical_units_to_dots(state, c[2]);
            return length;
        case CommandKind::Initialize:
            initialize_printer(state);
            return length;
        case CommandKind::TabPositions:
            return tab_positions(c, offset, state);
        case CommandKind::Emphasized:
            // Only the lowest bit counts: 2 switches emphasis off, 3 switches it on.
            state.emphasized = (c[2] & 1) != 0;
            return length;
        case CommandKind::FeedPaper:
            KESTROVE_TRY(feed_motion_units(state, c[2]));
            return length;
        case CommandKind::CharacterFont: {
            const std::uint8_t n = c[2];
            if (n == 0 || n == 48) state.font = FontChoice::A;
            else if (n == 1 || n == 49) state.font = FontChoice::B;
            else return fail(error::UnsupportedCharacterFont{n, offset});
            return length;
        }
        case CommandKind::InternationalCharacterSet: {
            const std::uint8_t n = c[2];
            if (n > kMaxInternationalCharacterSet) return fail(error::UnsupportedInternationalCharacterSet{n, offset});
            state.international_character_set = n;
            return length;
        }
        case CommandKind::RelativePosition:
            set_relative_position(state, le16(c, 2));
            return length;
        case CommandKind::Justification: {
            const std::uint8_t n = c[2];
            // Decoded into a local first, so a bad value is an error anywhere on the line, while a
            // valid one in mid-line is consumed without effect.
            std::uint8_t value = 0;
            if (n == 0 || n == 48) value = kJustifyLeft;
            else if (n == 1 || n == 49) value = kJustifyCenter;
            else if (n == 2 || n == 50) value = kJustifyRight;
            else return fail(error::UnsupportedJustification{n, offset});
            if (state.at_line_start) state.justification = value;
            return length;
        }
        case CommandKind::FeedLines:
            KESTROVE_TRY(print_line(state, c[2]));
            return length;
        case CommandKind::DrawerKick:
            KESTROVE_TRY(pulse_drawer(state, c[2], c[3], c[4], offset));
            return length;
        case CommandKind::CodeTable: {
            const std::uint8_t n = c[2];
            // Looked up before selecting, so an unknown page leaves the current one selected.
            if (!find_code_page(state, n))
                return fail(error::UnsupportedCodePage{n, std::string(kEncodingNotInProfile), offset});
            select_code_page(state, n);
            return length;
        }
        // Reached by a command that has a table entry but no case above.
        default:
            return fail(error::UnsupportedEscCommand{letter, offset});
    }
}

}  // namespace kestrove::render
