// The GS command set. Graphics, QR codes and barcodes are framed here (lengths, limits,
// truncation) and handed to their units through render/delegates.h.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/command.h"
#include "render/command_table.h"
#include "render/delegates.h"
#include "render/little_endian.h"
#include "render/render.h"
#include "render/saturating.h"
#include "render/state.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The names come from the command table, so errors raised here by hand carry the same mnemonic as
// the table's rows.
constexpr std::string_view kBarcodeName = command_spec(CommandKind::PrintBarcode).mnemonic;
constexpr std::string_view kCutName = command_spec(CommandKind::CutPaper).mnemonic;
constexpr std::string_view kRasterName = command_spec(CommandKind::RasterBitImage).mnemonic;

// The profile check of GS k: the system must be in function A (form A) or function B (form B),
// else CommandUnsupportedByProfile "GS k " + the system's name.
RenderResult<void> check_barcode_system(const PrinterState& state, BarcodeSystem system, bool form_a,
                                        std::uint64_t offset);

// Returns the bare Unexpected, so a caller can return it directly whatever value type its own
// result has.
Unexpected<RenderError> payload_too_large(const PrinterState& state, std::uint64_t length) {
    return fail(error::LimitExceeded{RenderLimitKind::CommandPayloadBytes, length, state.limits.max_command_payload_bytes});
}

// Position of the first byte equal to `value` in b from `from` on, or b.size().
std::size_t find_byte(Bytes b, std::size_t from, std::uint8_t value) {
    // A start past the end would make the count passed to memchr wrap around. A miss gives
    // b.size(), which is greater than any real position, so two searches can be compared directly.
    if (from >= b.size()) return b.size();
    const void* hit = std::memchr(b.data() + from, value, b.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b.data()) : b.size();
}

// data is a view into the command bytes, not a copy. consumed counts from the GS byte, so it also
// covers the header and any terminator or dropped byte that data leaves out.
struct BarcodeFrame {
    Bytes data;
    std::size_t consumed = 0;
};

// Form A: the data after GS k m up to its NUL, or for Code 39 up to an ending '*'.
RenderResult<BarcodeFrame> form_a_extent(Bytes c, BarcodeSystem system, std::uint64_t offset) {
    constexpr std::size_t kStart = 3;
    // At least one byte must follow GS k m, even if it is the NUL of an empty barcode.
    if (c.size() <= kStart) return fail(error::TruncatedCommand{kBarcodeName, offset});
    const std::size_t nul = find_byte(c, kStart, 0);
    if (system == BarcodeSystem::Code39) {
        // A '*' as the first data byte is the start character, so the search begins after it.
        const std::size_t star = find_byte(c, kStart + 1, '*');
        // With neither byte present both positions equal c.size(), so this fails and the
        // truncation check below decides. For the data *A* the ending star is at index 5: data is
        // 3 bytes long and 6 bytes are consumed, with no NUL expected.
        if (star < nul) return BarcodeFrame{c.subspan(kStart, star + 1 - kStart), star + 1};
    }
    if (nul == c.size()) return fail(error::TruncatedCommand{kBarcodeName, offset});
    // The NUL is consumed but is not part of the data. A NUL right after m gives empty data and 4
    // bytes consumed.
    return BarcodeFrame{c.subspan(kStart, nul - kStart), nul + 1};
}

// Frames the data by the rule of its form, prints it, and returns the number of bytes used from
// the GS byte on. c must hold at least GS k m.
RenderResult<std::size_t> barcode(Bytes c, std::uint64_t offset, PrinterState& state) {
    const std::uint8_t m = c[2];
    const bool form_a = m <= 6;
    if (!form_a && (m < 65 || m > 79))
        return fail(error::InvalidBarcodeData{"unknown", offset, "barcode system is not supported"});
    // Both forms map to one enum: m 4 and m 69 are both Code 39, and m 79 becomes 14, the last
    // system.
    const auto system = static_cast<BarcodeSystem>(form_a ? m : m - 65);
    // Checked before framing, so a system the profile lacks is reported as such even when its data
    // is cut short.
    KESTROVE_TRY(check_barcode_system(state, system, form_a, offset));

    BarcodeFrame frame;
    if (form_a) {
        frame = KESTROVE_TRY(form_a_extent(c, system, offset));
        if (frame.data.size() > state.limits.max_command_payload_bytes) return payload_too_large(state, frame.data.size());
        // ITF encodes digits in pairs, so an odd last byte is dropped: 5 bytes become 4. consumed
        // stays as it was, so the dropped byte is still skipped.
        if (system == BarcodeSystem::Itf) frame.data = frame.data.first(frame.data.size() & ~std::size_t{1});
    } else {
        if (c.size() < 4) return fail(error::TruncatedCommand{kBarcodeName, offset});
        const std::size_t n = c[3];
        // The limit comes before the size check, so a declared length over the limit is reported
        // as that even when the data is missing.
        if (n > state.limits.max_command_payload_bytes) return payload_too_large(state, n);
        if (c.size() < n + 4) return fail(error::TruncatedCommand{kBarcodeName, offset});
        frame = BarcodeFrame{c.subspan(4, n), n + 4};
        // Code 39 ends at its closing star even inside a longer declared length. For n = 5 and
        // *A*BC the search starts at 1 and finds index 2, so data is *A* and 7 bytes are consumed
        // instead of 9; BC is not counted as part of the command.
        if (system == BarcodeSystem::Code39 && !(n == 1 && frame.data[0] == '*')) {
            const std::size_t from = (n > 0 && frame.data[0] == '*') ? 1 : 0;
            const std::size_t star = find_byte(frame.data, from, '*');
            if (star + 1 < n) frame = BarcodeFrame{frame.data.first(star + 1), 4 + star + 1};
        }
    }
    KESTROVE_TRY(print_barcode(state, system, frame.data, offset));
    return frame.consumed;
}

// Returns 3 bytes for the plain cuts and 4 for those that carry a feed amount. Modes 0 and 1 are
// also accepted as the ASCII digits 48 and 49.
RenderResult<std::size_t> cut(Bytes c, std::uint64_t offset, PrinterState& state) {
    const std::uint8_t m = c[2];
    switch (m) {
        case 0: case 48: KESTROVE_TRY(cut_sheet(state, false, offset)); return 3;
        case 1: case 49: KESTROVE_TRY(cut_sheet(state, true, offset)); return 3;
        case 65: case 66:
            if (c.size() < 4) return fail(error::TruncatedCommand{kCutName, offset});
            KESTROVE_TRY(feed_and_cut(state, m, c[3], offset));
            return 4;
        // These modes take a fourth byte, so a command that ends before it is reported as
        // truncated rather than as an unsupported mode.
        case 97: case 98: case 103: case 104:
            if (c.size() < 4) return fail(error::TruncatedCommand{kCutName, offset});
            return fail(error::UnsupportedCutMode{m, offset});
        default:
            return fail(error::UnsupportedCutMode{m, offset});
    }
}

RenderResult<std::size_t> raster_bit_image(Bytes c, std::uint64_t offset, PrinterState& state) {
    if (c[2] != '0') return fail(error::UnsupportedGsCommand{'v', offset});
    // Away from the beginning of a line the whole command is skipped, header and raster bytes
    // included, so picture data is never read as text or commands. Its framing is still
    // checked, since the skip length depends on it.
    const bool skip = !state.at_line_start;
    // Applies only when the image would be painted; a skipped command passes even if the profile
    // has no raster support.
    if (!skip && !state.profile_features.bit_image_raster)
        return fail(error::CommandUnsupportedByProfile{"GS v 0 raster bit image", state.profile_id, offset});
    if (c.size() < 8) return fail(error::TruncatedCommand{kRasterName, offset});
    const std::uint8_t m = c[3];
    std::uint32_t scale_x = 1, scale_y = 1;
    switch (m) {
        case 0: case 48: break;
        case 1: case 49: scale_x = 2; break;
        case 2: case 50: scale_y = 2; break;
        case 3: case 51: scale_x = scale_y = 2; break;
        default: return fail(error::UnsupportedRasterBitImageMode{m, offset});
    }
    // Widened to 64 bits before multiplying: two 16-bit values can give 4,294,836,225, which does
    // not fit a signed 32-bit int.
    const std::uint64_t width_bytes = le16(c, 4), height = le16(c, 6);
    if (width_bytes == 0 || height == 0)
        return fail(error::InvalidRasterBitImageDimensions{width_bytes, height, offset});
    const std::uint64_t k = width_bytes * height;
    if (k > state.limits.max_command_payload_bytes) return payload_too_large(state, k);
    // The subtraction cannot wrap, because at least 8 header bytes were checked above. A
    // 48-byte-wide image of 100 rows needs 4800 bytes after the header and consumes 4808.
    if (c.size() - 8 < k) return fail(error::TruncatedCommand{kRasterName, offset});
    if (skip) return static_cast<std::size_t>(k + 8);
    const RasterImage image{{width_bytes, static_cast<std::uint32_t>(width_bytes * 8), static_cast<std::uint32_t>(height),
                             scale_x, scale_y},
                            c.subspan(8, k)};
    KESTROVE_TRY(paint_raster_image(state, image));
    // Set once painting has succeeded; a skipped or failed command leaves the flag as it was.
    state.after_raster_image = true;
    return static_cast<std::size_t>(k + 8);
}

// GS ( and GS 8: the block its function byte names, framed by its row's layout, then the
// function's row by the first parameter byte and the fn byte, each missing one failing with its
// group's error. `first` is the letter's first row.
RenderResult<std::size_t> function_block(const CommandSpec& first, Bytes c, std::uint64_t offset,
                                         PrinterState& state) {
    // The offset of the first parameter byte: GS, the letter and the function byte, then the
    // length field, whose size depends on the layout.
    const std::size_t start = 3 + function_block_length_bytes(first.layout);
    const CommandSpec* block = c.size() < 3 ? nullptr : find_function_block(CommandPrefix::Gs, c[1], c[2]);
    if (first.layout == ParameterLayout::Block32) {
        // GS 8 has one block; any other byte there reads as that block cut short.
        if (c.size() < start || !block) return fail(error::TruncatedCommand{first.mnemonic, offset});
    } else {
        if (c.size() < 3) return fail(error::TruncatedCommand{"GS (", offset});
        if (!block) return fail(error::UnsupportedGsCommand{c[1], offset});
        if (c.size() < start) return fail(error::TruncatedCommand{block->mnemonic, offset});
    }
    const std::uint64_t length = function_block_length(c, first.layout);
    // Tested before the bytes are counted, so a huge declared length gives the limit error instead
    // of a truncation.
    if (length > state.limits.max_command_payload_bytes) return payload_too_large(state, length);
    if (c.size() - start < length) return fail(error::TruncatedCommand{block->mnemonic, offset});
    const Bytes p = c.subspan(start, length);
    // Both selector bytes, p[0] and p[1], are read below, so a block that declares fewer than two
    // is refused here.
    if (length < 2) return fail(error::TruncatedCommand{block->mnemonic, offset});
    const CommandSpec* group = find_function_group(CommandPrefix::Gs, c[1], c[2], p[0]);
    // An unknown first byte is reported by the block's errors, and an unknown second byte by the
    // group's, since the group is known by then.
    if (!group) return block->errors->unknown_selector(p[0], offset);
    const CommandSpec* function = find_function(CommandPrefix::Gs, c[1], c[2], p[0], p[1]);
    if (!function) return group->errors->unknown_function(p[1], offset);
    // The function receives the whole block, with its two selector bytes still at the front.
    KESTROVE_TRY(function->run(p, offset, state));
    return static_cast<std::size_t>(start + length);
}

RenderResult<void> check_barcode_system(const PrinterState& state, BarcodeSystem system, bool form_a,
                                        std::uint64_t offset) {
    // The two forms have separate sets, so a profile may support a system in one form and refuse
    // it in the other.
    const auto& set = form_a ? state.profile_features.barcodes.function_a : state.profile_features.barcodes.function_b;
    if (set.contains(system)) return {};
    return fail(error::CommandUnsupportedByProfile{barcode_system_row(system).command, state.profile_id, offset});
}

}  // namespace

// Runs the one GS command at the start of c and returns how many bytes it used. Commands of fixed
// size return the table's header length; cuts, barcodes, raster images and function blocks work
// out their own.
RenderResult<std::size_t> execute_gs_command(std::span<const std::uint8_t> c, std::uint64_t offset,
                                             PrinterState& state) {
    const CommandSpec* spec = KESTROVE_TRY(framed_command<error::UnsupportedGsCommand>(CommandPrefix::Gs, c, offset));
    const std::uint8_t letter = c[1];
    const std::size_t length = spec->header;
    switch (spec->kind) {
        case CommandKind::CharacterSize: {
            const std::uint8_t n = c[2];
            // Bits 4 to 6 hold the width and bits 0 to 2 the height, each stored as one less than
            // the factor. n = 0x21 gives width 3 and height 2; bits 3 and 7 are ignored.
            state.width_magnification = static_cast<std::uint8_t>(((n >> 4) & 7) + 1);
            state.height_magnification = static_cast<std::uint8_t>((n & 7) + 1);
            return length;
        }
        case CommandKind::PrintGraphics:  // the first GS ( and GS 8 rows stand for their blocks
        case CommandKind::StoreGraphics:
            return function_block(*spec, c, offset, state);
        case CommandKind::ReversePrinting:
            // Just the lowest bit counts, so the ASCII digits 48 and 49 work like 0 and 1.
            state.reversed = (c[2] & 1) != 0;
            return length;
        case CommandKind::HriPosition: {
            const std::uint8_t n = c[2];
            if (n <= 3) state.hri_position = n;
            else if (n >= 48 && n <= 51) state.hri_position = static_cast<std::uint8_t>(n - 48);
            else return fail(error::InvalidBarcodeParameter{"hri_position", n, offset});
            return length;
        }
        case CommandKind::LeftMargin:
            set_left_margin(state, le16(c, 2));
            return length;
        case CommandKind::SetMotionUnits:
            set_motion_units(state, c[2], c[3]);
            return length;
        case CommandKind::CutPaper:
            return cut(c, offset, state);
        case CommandKind::PrintAreaWidth:
            set_print_area_width(state, le16(c, 2));
            return length;
        case CommandKind::HriFont: {
            const std::uint8_t n = c[2];
            if (n == 0 || n == 48) state.hri_font = state.font_a;
            else if (n == 1 || n == 49) state.hri_font = state.font_b;
            else return fail(error::InvalidBarcodeParameter{"hri_font", n, offset});
            return length;
        }
        case CommandKind::BarcodeHeight:
            if (c[2] == 0) return fail(error::InvalidBarcodeParameter{"height", 0, offset});
            state.barcode_height = c[2];
            return length;
        case CommandKind::PrintBarcode:
            return barcode(c, offset, state);
        case CommandKind::RasterBitImage:
            return raster_bit_image(c, offset, state);
        case CommandKind::BarcodeWidth:
            // The range is tested before the assignment, so a refused width leaves the previous
            // one in force.
            if (c[2] < 2 || c[2] > 6) return fail(error::InvalidBarcodeParameter{"module_width", c[2], offset});
            state.barcode_module_width = c[2];
            return length;
        default:
            return fail(error::UnsupportedGsCommand{letter, offset});
    }
}

}  // namespace kestrove::render
