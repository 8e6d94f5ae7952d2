// GS ( k with cn "1": QR code settings, data storage and printing. Each function is a handler
// that its row of the command table names.
#include <algorithm>

#include "render/command.h"
#include "render/delegates.h"
#include "render/saturating.h"
#include "render/symbols/qr_matrix.h"

namespace kestrove::render {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view kQrFeature = "GS ( k QR code";
// The limit applies to the whole parameter block, including the three bytes ahead of the data, so
// at most 7092 - 3 = 7089 data bytes get through.
constexpr std::uint64_t kMaxStoreParameterBytes = 7092;

// The profile gate for all five handlers. They reach it after checking their own parameters, so a
// malformed parameter is reported as such even on a profile without QR codes, and no QR setting
// changes until the gate has passed.
RenderResult<void> require_qr(const PrinterState& state, std::uint64_t offset) {
    if (state.profile_features.qr_code) return {};
    return fail(error::CommandUnsupportedByProfile{kQrFeature, state.profile_id, offset});
}

// Both checks come before the store is touched, so a refused command leaves the earlier data ready
// to print. An accepted one replaces that data whole and never appends to it.
RenderResult<void> store_qr_data(Bytes data, std::uint64_t offset, PrinterState& state) {
    KESTROVE_TRY(require_qr(state, offset));
    if (data.empty()) return fail(error::InvalidQrData{offset, "expected at least one data byte"});
    state.qr_store.emplace(data.begin(), data.end());
    return {};
}

// Each error return comes before the sheet is grown or painted, so a refused symbol leaves no
// partial drawing. The stored data is not cleared here, which lets a repeated print command use
// the same bytes.
RenderResult<void> print_qr_symbol(std::uint64_t offset, PrinterState& state) {
    KESTROVE_TRY(require_qr(state, offset));
    if (!state.at_line_start) return fail(error::CommandRequiresBeginningOfLine{"GS ( k Function 181", offset});
    if (!state.qr_store) return fail(error::QrDataEmpty{offset});
    // The last encoding is reused while data and level both match. Module size is not part of the
    // key, because scaling happens only while painting. A failed encoding is kept too, as an empty
    // matrix, so printing the same oversized data again fails without encoding it again.
    auto& last = state.last_qr;
    if (!last || last->level != state.qr_error_correction || last->data != *state.qr_store)
        last = PrinterState::EncodedQr{*state.qr_store, state.qr_error_correction,
                                       encode_qr_matrix(*state.qr_store, state.qr_error_correction)};
    const std::optional<QrMatrix>& matrix = last->matrix;
    if (!matrix) return fail(error::InvalidQrData{offset, "data does not fit in a QR symbol"});

    const std::uint32_t module = state.qr_module_size;
    const std::uint32_t side = sat_mul(matrix->side, module);
    const std::uint32_t room = state.print_area_width_dots;
    // This test must precede the justification, since room - side is unsigned and would wrap. A
    // 25-module symbol at size 3 is 75 dots wide; in an area of 576 dots it is shifted by 501 when
    // right-justified and by 501 / 2 = 250 when centred.
    if (side > room) return fail(error::InvalidQrData{offset, "symbol is wider than the active print area"});
    std::uint32_t justify = 0;
    if (state.justification == kJustifyRight) justify = room - side;
    else if (state.justification == kJustifyCenter) justify = (room - side) / 2;
    const std::uint32_t x0 = sat_add(state.left_margin_dots, justify);
    const std::uint32_t y = state.y_dots;
    const std::uint32_t bottom = sat_add(y, side);
    KESTROVE_TRY(check_sheet_growth(state, bottom));

    record_paint_bounds(state, x0, y, side, side);
    state.sheet.grow_rows(bottom);
    const std::uint32_t n = matrix->side;
    const std::uint32_t clip = state.sheet_width_dots;
    for (std::uint32_t row = 0; row < n; ++row) {
        // Below the checked bottom, so no overflow.
        const std::uint32_t top = y + row * module;
        // Adjacent dark modules of a row are painted as one rectangle: seven of them at module
        // size 3 make a single fill 21 dots wide and 3 high.
        std::uint32_t col = 0;
        while (col < n) {
            if (!matrix->module(col, row)) { ++col; continue; }
            std::uint32_t end = col;
            while (end < n && matrix->module(end, row)) ++end;
            const std::uint32_t left = sat_add(x0, sat_mul(col, module));
            // Columns only increase, so once a run starts at or past the sheet's edge the rest of
            // this row lies outside too.
            if (left >= clip) break;
            state.sheet.fill_rect(left, top, sat_mul(end - col, module), module, clip);
            col = end;
        }
    }
    finish_direct_paint(state, bottom);
    return {};
}

}  // namespace

// An accepted command stores nothing, since '2' is the only model let through. A block longer than
// four bytes is reported as a bad n2 even when p[3] is 0.
RenderResult<void> qr_model_function(std::span<const std::uint8_t> p, std::uint64_t offset, PrinterState& state) {
    const std::uint64_t length = p.size();
    if (length < 4) return fail(error::TruncatedCommand{"GS ( k Function 165", offset});
    if (length != 4 || p[3] != 0) return fail(error::InvalidQrParameter{"n2", p[3], offset});
    if (p[2] != '2') return fail(error::UnsupportedQrModel{p[2], offset});
    return require_qr(state, offset);
}

// Needs at least two bytes in p: length 2 is turned away before p[2] is read, and shorter blocks
// are not tested for.
RenderResult<void> qr_module_size_function(std::span<const std::uint8_t> p, std::uint64_t offset, PrinterState& state) {
    const std::uint64_t length = p.size();
    if (length == 2) return fail(error::TruncatedCommand{"GS ( k Function 167", offset});
    const std::uint8_t n = p[2];
    if (length != 3 || n < 1 || n > 16) return fail(error::InvalidQrParameter{"module_size", n, offset});
    KESTROVE_TRY(require_qr(state, offset));
    state.qr_module_size = n;
    return {};
}

RenderResult<void> qr_error_correction_function(std::span<const std::uint8_t> p, std::uint64_t offset,
                                                PrinterState& state) {
    const std::uint64_t length = p.size();
    if (length == 2) return fail(error::TruncatedCommand{"GS ( k Function 169", offset});
    const std::uint8_t n = p[2];
    if (length != 3 || n < '0' || n > '3') return fail(error::InvalidQrParameter{"error_correction", n, offset});
    KESTROVE_TRY(require_qr(state, offset));
    // The digit becomes a number from 0 to 3, so '2' is stored as 2. A changed level makes the
    // next print encode the stored data again; it need not be sent again.
    state.qr_error_correction = static_cast<std::uint8_t>(n - '0');
    return {};
}

RenderResult<void> qr_store_function(std::span<const std::uint8_t> p, std::uint64_t offset, PrinterState& state) {
    const std::uint64_t length = p.size();
    if (length > kMaxStoreParameterBytes)
        return fail(error::InvalidQrData{offset, "store command exceeds the 7092-byte parameter limit"});
    if (length == 2) return fail(error::TruncatedCommand{"GS ( k Function 180", offset});
    if (p[2] != '0') return fail(error::InvalidQrParameter{"m", p[2], offset});
    // A block of exactly three bytes passes the checks above and arrives here as an empty span,
    // which store_qr_data refuses.
    return store_qr_data(p.subspan(3), offset, state);
}

RenderResult<void> qr_print_function(std::span<const std::uint8_t> p, std::uint64_t offset, PrinterState& state) {
    const std::uint64_t length = p.size();
    if (length == 2) return fail(error::TruncatedCommand{"GS ( k Function 181", offset});
    if (length != 3 || p[2] != '0') return fail(error::InvalidQrParameter{"m", p[2], offset});
    return print_qr_symbol(offset, state);
}

}  // namespace kestrove::render
