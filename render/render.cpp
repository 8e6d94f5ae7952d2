/*
 * Runs a whole render, from input bytes to finished sheets with their PNG files, and turns its
 * errors and warnings into text. Both render overloads lead to render_with_observer, which checks
 * the limits, builds the printer state, connects the first sheet to its sink, interprets the input
 * and then collects or encodes each sheet. The first failure ends the render and no partial output
 * is returned. For error text, Fields lists the values of a payload and kRenderErrors supplies its
 * name and message template; the message and the debug form are both built from that pair.
 */
#include "render/render.h"

#include <array>
#include <cstdio>
#include <utility>

#include "render/command.h"
#include "render/error_table.h"
#include "render/state.h"
#include "render/utf8.h"
#include "render/surface/png.h"

namespace kestrove::render {

namespace {

std::string dec(std::uint64_t v) { return std::to_string(v); }

// Two digits with leading zero, so 7 becomes 0x07. The longest result is 4 characters plus the
// terminator, well within the buffer.
std::string hex_byte(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

// A text written as a quoted string: between double quotes, with a backslash before any double
// quote or backslash (how profile ids appear in messages).
std::string quote_text(std::string_view text) {
    // Other bytes pass through unchanged, control characters included, so a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string_view render_limit_kind_name(RenderLimitKind kind) {
    // Indexed by the enumerator's value with no range check, so the names must stay in the order
    // of RenderLimitKind and a new kind needs its name here.
    static constexpr std::array<std::string_view, 7> kNames = {"InputBytes",     "CommandPayloadBytes",
                                                               "SheetWidthDots", "SheetHeightDots",
                                                               "Sheets",         "TotalDots",
                                                               "Commands"};
    return kNames[static_cast<std::size_t>(kind)];
}

// Characters shown as \u{...}: controls, format characters and marks that combine with the
// character before them, among those the code pages can produce.
bool needs_unicode_escape(char32_t c) {
    struct Range { char32_t first, last; };
    // Both ends of a range are included. The last one covers the surrogates, which have no valid
    // UTF-8 form and so must not reach append_utf8.
    static constexpr std::array<Range, 22> kRanges = {{
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
        {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7},
        {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
        {0x06DF, 0x06E4}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x200B, 0x200F},
        {0x2028, 0x202E}, {0xD800, 0xDFFF},
    }};
    for (const Range& r : kRanges)
        if (c >= r.first && c <= r.last) return true;
    // Values beyond the last Unicode code point are escaped too, as they cannot be written as
    // UTF-8.
    return c > 0x10FFFF;
}

std::string quote_character(char32_t c) {
    std::string out = "'";
    switch (c) {
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\'': out += "\\'"; break;
        case U'\\': out += "\\\\"; break;
        case 0: out += "\\0"; break;
        default:
            if (needs_unicode_escape(c)) {
                // Large enough for any 32-bit value: 3 characters before the digits, up to 8
                // digits, the closing brace and the terminator make 13.
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                out += buf;
            } else {
                append_utf8(out, c);
            }
    }
    out += "'";
    return out;
}

// The placeholders of a row take the values that Fields returns for that payload, in the same
// order, so the two must be changed together. Numbered placeholders pick by position:
// InvalidGraphicsPayloadLength lists expected before actual but prints them the other way round,
// so expected 8 and actual 6 reads "graphics payload has 6 byte(s), expected 8".
constexpr BasicErrorTable<PlainErrorRow, RenderErrorVariant> kRenderErrors{{
    {"TruncatedCommand", "truncated {} command at byte offset {}"},
    {"UnsupportedEscCommand", "unsupported ESC/POS command ESC {} at byte offset {}"},
    {"UnsupportedGsCommand", "unsupported ESC/POS command GS {} at byte offset {}"},
    {"UnsupportedBitImageMode", "unsupported ESC * bit-image mode {} at byte offset {}"},
    {"UnsupportedCharacterFont", "unsupported character font {} at byte offset {}"},
    {"UnsupportedUnderlineMode", "unsupported underline mode {} at byte offset {}"},
    {"UnsupportedJustification", "unsupported justification {} at byte offset {}"},
    {"UnsupportedCodePage", "unsupported code page {} ({}) at byte offset {}"},
    {"UnsupportedInternationalCharacterSet", "unsupported international character set {} at byte offset {}"},
    {"UndefinedCodePageByte", "byte {} is undefined in code page {} ({}) at byte offset {}"},
    {"MissingGlyph", "bundled font has no glyph for {} at byte offset {}"},
    {"UnsupportedRasterBitImageMode", "unsupported GS v 0 raster bit-image mode {} at byte offset {}"},
    {"UnsupportedGraphicsFunction", "unsupported graphics function {} at byte offset {}"},
    {"InvalidBarcodeData", "invalid {} barcode data at byte offset {}: {}"},
    {"InvalidBarcodeParameter", "invalid barcode parameter {}={} at byte offset {}"},
    {"UnsupportedQrFunction", "unsupported QR function {} at byte offset {}"},
    {"UnsupportedQrModel", "unsupported QR model {} at byte offset {}"},
    {"InvalidQrParameter", "invalid QR parameter {}={} at byte offset {}"},
    {"InvalidQrData", "invalid QR data at byte offset {}: {}"},
    {"QrDataEmpty", "QR data storage is empty at byte offset {}"},
    {"InvalidGraphicsParameter", "invalid graphics parameter {}={} at byte offset {}"},
    {"InvalidGraphicsDimensions", "invalid graphics dimensions {} dot(s) by {} dot(s) at byte offset {}"},
    {"InvalidGraphicsPayloadLength", "graphics payload has {1} byte(s), expected {0}, at byte offset {2}"},
    {"GraphicsBufferEmpty", "graphics print buffer is empty at byte offset {}"},
    {"CommandRequiresBeginningOfLine", "{} requires the beginning of a line at byte offset {}"},
    {"UnsupportedCutMode", "unsupported GS V cut mode {} at byte offset {}"},
    {"UnsupportedDrawerConnector", "unsupported ESC p drawer connector {} at byte offset {}"},
    {"CommandUnsupportedByProfile", "{} is not supported by printer profile {} at byte offset {}"},
    {"InvalidRasterBitImageDimensions", "invalid GS v 0 raster dimensions {} byte(s) by {} dot(s) at byte offset {}"},
    {"UnsupportedDataByte", "unsupported data byte {} at byte offset {}"},
    {"LimitExceeded", "render limit {} exceeded: value {}, limit {}"},
    {"EncodePng", "could not encode the rendered sheet as PNG"},
}};

// The fields of the payloads: numbers in decimal, command and data bytes shown in hexadecimal,
// texts shown as they are and quoted in the debug form.
ErrorField number(std::string_view name, std::uint64_t v) { return {name, dec(v), dec(v)}; }
// The message shows hexadecimal and the debug form decimal: byte 27 is 0x1b in one and 27 in the
// other.
ErrorField byte(std::string_view name, std::uint8_t v) { return {name, hex_byte(v), dec(v)}; }
// Quoted in the debug form alone; a text that needs quotes in the message as well goes through
// verbatim.
ErrorField text(std::string_view name, std::string_view v) { return {name, std::string(v), quote_text(v)}; }
// Shown and debug-printed alike.
ErrorField verbatim(std::string_view name, std::string v) { return {name, v, std::move(v)}; }
// Keeps the field name the same in each error that carries a byte offset.
ErrorField at(std::uint64_t offset) { return number("offset", offset); }

using Shown = std::vector<ErrorField>;

// Maps each error payload to its named values. The order within a list matters, because the
// message templates in kRenderErrors fill their placeholders from it.
struct Fields {
    Shown operator()(const error::TruncatedCommand& e) const { return {text("command", e.command), at(e.offset)}; }
    Shown operator()(const error::UnsupportedEscCommand& e) const { return {byte("command", e.command), at(e.offset)}; }
    // The letter is shown as a byte, so an unsupported GS v reads as "GS 0x76".
    Shown operator()(const error::UnsupportedGsCommand& e) const { return {byte("command", e.command), at(e.offset)}; }
    Shown operator()(const error::UnsupportedBitImageMode& e) const { return {number("mode", e.mode), at(e.offset)}; }
    Shown operator()(const error::UnsupportedCharacterFont& e) const { return {number("font", e.font), at(e.offset)}; }
    Shown operator()(const error::UnsupportedUnderlineMode& e) const { return {number("mode", e.mode), at(e.offset)}; }
    Shown operator()(const error::UnsupportedJustification& e) const {
        return {number("justification", e.justification), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedCodePage& e) const {
        return {number("code_page", e.code_page), text("encoding", e.encoding), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedInternationalCharacterSet& e) const {
        return {number("character_set", e.character_set), at(e.offset)};
    }
    Shown operator()(const error::UndefinedCodePageByte& e) const {
        return {byte("byte", e.byte), number("code_page", e.code_page), text("encoding", e.encoding), at(e.offset)};
    }
    Shown operator()(const error::MissingGlyph& e) const {
        // quote_character has already added the quotes, and text would add a second pair in the
        // debug form.
        return {verbatim("character", quote_character(e.character)), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedRasterBitImageMode& e) const {
        return {number("mode", e.mode), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedGraphicsFunction& e) const {
        return {number("function", e.function), at(e.offset)};
    }
    Shown operator()(const error::InvalidBarcodeData& e) const {
        // The reason comes after the offset because the template ends with it.
        return {text("system", e.system), at(e.offset), text("reason", e.reason)};
    }
    Shown operator()(const error::InvalidBarcodeParameter& e) const {
        return {text("parameter", e.parameter), number("value", e.value), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedQrFunction& e) const {
        return {number("function", e.function), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedQrModel& e) const { return {number("model", e.model), at(e.offset)}; }
    Shown operator()(const error::InvalidQrParameter& e) const {
        return {text("parameter", e.parameter), number("value", e.value), at(e.offset)};
    }
    Shown operator()(const error::InvalidQrData& e) const { return {at(e.offset), text("reason", e.reason)}; }
    Shown operator()(const error::QrDataEmpty& e) const { return {at(e.offset)}; }
    Shown operator()(const error::InvalidGraphicsParameter& e) const {
        return {text("parameter", e.parameter), number("value", e.value), at(e.offset)};
    }
    Shown operator()(const error::InvalidGraphicsDimensions& e) const {
        return {number("width_dots", e.width_dots), number("height_dots", e.height_dots), at(e.offset)};
    }
    Shown operator()(const error::InvalidGraphicsPayloadLength& e) const {
        return {number("expected", e.expected), number("actual", e.actual), at(e.offset)};
    }
    Shown operator()(const error::GraphicsBufferEmpty& e) const { return {at(e.offset)}; }
    Shown operator()(const error::CommandRequiresBeginningOfLine& e) const {
        return {text("command", e.command), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedCutMode& e) const { return {number("mode", e.mode), at(e.offset)}; }
    Shown operator()(const error::UnsupportedDrawerConnector& e) const {
        return {number("connector", e.connector), at(e.offset)};
    }
    Shown operator()(const error::CommandUnsupportedByProfile& e) const {
        // The profile id is quoted in the message too, unlike the command before it, so it is
        // quoted here and passed on verbatim.
        return {text("command", e.command), verbatim("profile", quote_text(e.profile)), at(e.offset)};
    }
    Shown operator()(const error::InvalidRasterBitImageDimensions& e) const {
        return {number("width_bytes", e.width_bytes), number("height_dots", e.height_dots), at(e.offset)};
    }
    Shown operator()(const error::UnsupportedDataByte& e) const { return {byte("byte", e.byte), at(e.offset)}; }
    Shown operator()(const error::LimitExceeded& e) const {
        // The limit's name is printed without quotes in both forms. No offset is listed, since
        // this payload carries none.
        return {verbatim("kind", std::string(render_limit_kind_name(e.kind))), number("value", e.value),
                number("limit", e.limit)};
    }
    // The encoder's own text, in the debug form only.
    Shown operator()(const error::EncodePng& e) const { return {{"", e.cause, e.cause, false}}; }
};

}  // namespace

// Kept apart from kRenderErrors because a bad scale has its own error type, returned by
// validate_render_scale, and is not a RenderError. It uses the same row type and the same
// formatting helpers.
constexpr PlainErrorRow kInvalidRenderScale{"InvalidRenderScale", "render scale must be between 1 and 3, got {}"};

std::string InvalidRenderScale::message() const {
    return fill_error_message(kInvalidRenderScale.message, {number("value", value)});
}

std::string InvalidRenderScale::debug_string() const {
    return error_debug_form(kInvalidRenderScale.name, {number("value", value)});
}

// Accepts 1, 2 and 3. The refused number is kept in the error so that the message can show it: 4
// gives "render scale must be between 1 and 3, got 4".
Result<RenderScale, InvalidRenderScale> validate_render_scale(std::uint32_t value) {
    if (value < 1 || value > 3) return Unexpected(InvalidRenderScale{value});
    return RenderScale(value);
}

// Sets just the scale and antialiasing; the limits and any other option keep the defaults of
// RenderOptions.
RenderOptions standard_render_options(RenderScale scale, bool antialias) {
    RenderOptions options;
    options.scale = scale;
    options.antialias = antialias;
    return options;
}

// Built directly rather than from the error table, since a warning does not stop the render: it is
// collected in the state and handed over in the output.
std::string RenderWarning::message() const {
    return std::string(command) + " is not physically performed by printer profile " + quote_text(profile) +
           " (no cutter): the preview splits here but the paper is not cut, at byte offset " + dec(offset);
}

// form pairs the table row for the held payload with the values Fields extracts from it; the row's
// template is then filled with those values.
std::string RenderError::message() const {
    auto form = kRenderErrors.form(value, Fields{});
    return fill_error_message(form.row.message, form.fields);
}

// Uses the same row and fields as message, but with the row's name in place of its template and
// the debug text of the fields.
std::string RenderError::debug_string() const {
    auto form = kRenderErrors.form(value, Fields{});
    return error_debug_form(form.row.name, form.fields);
}

// Looks up the row alone, so no field texts are built just to learn the name.
std::string_view RenderError::variant_name() const { return kRenderErrors.row(value).name; }

// Does the work behind both render overloads. observer and sinks may be null, as the overload
// without sinks shows. Sheets already passed to a sink are not taken back on failure, so their
// files count as whole only if this returns a value.
RenderResult<RenderOutput> render_with_observer(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                                const RenderOptions& options, RenderObserver* observer,
                                                SheetSinks* sinks) {
    const RenderLimits& limits = options.limits;
    // Both limits are checked before any printer state is built, so oversized input or paper costs
    // no allocation here. A value equal to its limit is accepted.
    if (input.size() > limits.max_input_bytes)
        return fail(error::LimitExceeded{RenderLimitKind::InputBytes, input.size(), limits.max_input_bytes});
    if (profile.geometry.printable_width_dots > limits.max_sheet_width_dots)
        return fail(error::LimitExceeded{RenderLimitKind::SheetWidthDots, profile.geometry.printable_width_dots,
                                         limits.max_sheet_width_dots});

    PrinterState state = build_printer_state(profile, options);
    // The observer and the sinks must be in the state before the next call, which connects the
    // first sheet and would otherwise find no sinks. This happens before any input is read, so
    // sheet 0 has its destination when printing begins.
    state.observer = observer;
    state.sinks = sinks;
    send_sheet_to_its_sink(state);
    // An error returns at once, and the drawer pulses and warnings gathered so far are dropped
    // with the state.
    KESTROVE_TRY(interpret(input, state));
    std::vector<MonoSurface> sheets = KESTROVE_TRY(finish_render(state));

    RenderOutput output;
    output.sheets.reserve(sheets.size());
    for (MonoSurface& sheet : sheets) {
        // A sheet that is sealed but has no stream is one whose encoding failed, and the stored
        // reason becomes the error. This is tested first, so the steps below meet either a sheet
        // with a stream or one not sealed yet.
        if (!sheet.sealed_stream() && sheet.sealed()) return fail(error::EncodePng{sheet.seal_error()});
        // Its file is in its sink. (No handle on the stream is kept: the file below takes the
        // stream's rows only from a sheet that holds it alone.)
        if (sheet.sealed_stream() && sheet.sealed_stream()->drained) {
            // The empty buffer tells the caller that the PNG bytes are not held in the output,
            // because they went to the sink.
            output.sheets.push_back(RenderedSheet{std::move(sheet), SharedBuffer()});
            continue;
        }
        // Encoding must come before the sheet is moved into the output below, as it reads the
        // sheet's rows.
        auto png = encode_sheet_png_sharing_rows(sheet);
        if (!png) return fail(error::EncodePng{std::move(png).error()});
        output.sheets.push_back(RenderedSheet{std::move(sheet), std::move(png).value()});
    }
    // Moved rather than copied, since the state is discarded when this function returns. The
    // profile belongs to the catalog, so its strings are copied.
    output.drawer_pulses = std::move(state.drawer_pulses);
    output.warnings = std::move(state.warnings);
    output.profile_id = profile.id;
    output.profile_sha256 = profile.canonical_profile_sha256;
    // Read from the profile and not from the state, so these are the power-on settings even if the
    // input changed the line spacing or the code page.
    output.style_defaults = StyleDefaults{profile.defaults.line_spacing_dots, profile.defaults.code_page,
                                          profile.defaults.international_character_set};
    return output;
}

// With no sinks each PNG is kept in memory and returned in its RenderedSheet.
RenderResult<RenderOutput> render(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                  const RenderOptions& options) {
    return render_with_observer(input, profile, options, nullptr);
}

// Sheets go to the caller's sinks as they are printed. sinks is passed on by address and must
// outlive the call; a sheet for which it gives null is kept in memory instead.
RenderResult<RenderOutput> render(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                  const RenderOptions& options, SheetSinks& sinks) {
    return render_with_observer(input, profile, options, nullptr, &sinks);
}

}  // namespace kestrove::render
