#include "render/render.h"

#include <array>
#include <cstdio>

#include "render/command.h"
#include "render/state.h"
#include "render/utf8.h"
#include "render/surface/png.h"

namespace kestrove::render {

namespace {

std::string dec(std::uint64_t v) { return std::to_string(v); }

std::string hex_byte(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

// A text written as a quoted string: between double quotes, with a backslash before any double
// quote or backslash (how profile ids appear in messages).
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string_view render_limit_kind_name(RenderLimitKind kind) {
    static constexpr std::array<std::string_view, 6> kNames = {"InputBytes",      "CommandPayloadBytes",
                                                               "SheetWidthDots",  "SheetHeightDots",
                                                               "Sheets",          "TotalDots"};
    return kNames[static_cast<std::size_t>(kind)];
}

// Characters shown as \u{...}: controls, format characters and marks that combine with the
// character before them, among those the code pages can produce.
bool needs_unicode_escape(char32_t c) {
    struct Range { char32_t first, last; };
    static constexpr std::array<Range, 22> kRanges = {{
        {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489},
        {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7},
        {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
        {0x06DF, 0x06E4}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x200B, 0x200F},
        {0x2028, 0x202E}, {0xD800, 0xDFFF},
    }};
    for (const Range& r : kRanges)
        if (c >= r.first && c <= r.last) return true;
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

const std::string at(std::uint64_t offset) { return " at byte offset " + dec(offset); }

struct MessageOf {
    std::string operator()(const error::TruncatedCommand& e) const {
        return "truncated " + std::string(e.command) + " command" + at(e.offset);
    }
    std::string operator()(const error::UnsupportedEscCommand& e) const {
        return "unsupported ESC/POS command ESC " + hex_byte(e.command) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedGsCommand& e) const {
        return "unsupported ESC/POS command GS " + hex_byte(e.command) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedBitImageMode& e) const {
        return "unsupported ESC * bit-image mode " + dec(e.mode) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedCharacterFont& e) const {
        return "unsupported character font " + dec(e.font) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedUnderlineMode& e) const {
        return "unsupported underline mode " + dec(e.mode) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedJustification& e) const {
        return "unsupported justification " + dec(e.justification) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedCodePage& e) const {
        return "unsupported code page " + dec(e.code_page) + " (" + e.encoding + ")" + at(e.offset);
    }
    std::string operator()(const error::UnsupportedInternationalCharacterSet& e) const {
        return "unsupported international character set " + dec(e.character_set) + at(e.offset);
    }
    std::string operator()(const error::UndefinedCodePageByte& e) const {
        return "byte " + hex_byte(e.byte) + " is undefined in code page " + dec(e.code_page) + " (" + e.encoding + ")" +
               at(e.offset);
    }
    std::string operator()(const error::MissingGlyph& e) const {
        return "bundled font has no glyph for " + quote_character(e.character) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedRasterBitImageMode& e) const {
        return "unsupported GS v 0 raster bit-image mode " + dec(e.mode) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedGraphicsFunction& e) const {
        return "unsupported graphics function " + dec(e.function) + at(e.offset);
    }
    std::string operator()(const error::InvalidBarcodeData& e) const {
        return "invalid " + std::string(e.system) + " barcode data" + at(e.offset) + ": " + std::string(e.reason);
    }
    std::string operator()(const error::InvalidBarcodeParameter& e) const {
        return "invalid barcode parameter " + std::string(e.parameter) + "=" + dec(e.value) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedQrFunction& e) const {
        return "unsupported QR function " + dec(e.function) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedQrModel& e) const {
        return "unsupported QR model " + dec(e.model) + at(e.offset);
    }
    std::string operator()(const error::InvalidQrParameter& e) const {
        return "invalid QR parameter " + std::string(e.parameter) + "=" + dec(e.value) + at(e.offset);
    }
    std::string operator()(const error::InvalidQrData& e) const {
        return "invalid QR data" + at(e.offset) + ": " + std::string(e.reason);
    }
    std::string operator()(const error::QrDataEmpty& e) const { return "QR data storage is empty" + at(e.offset); }
    std::string operator()(const error::InvalidGraphicsParameter& e) const {
        return "invalid graphics parameter " + std::string(e.parameter) + "=" + dec(e.value) + at(e.offset);
    }
    std::string operator()(const error::InvalidGraphicsDimensions& e) const {
        return "invalid graphics dimensions " + dec(e.width_dots) + " dot(s) by " + dec(e.height_dots) + " dot(s)" +
               at(e.offset);
    }
    std::string operator()(const error::InvalidGraphicsPayloadLength& e) const {
        return "graphics payload has " + dec(e.actual) + " byte(s), expected " + dec(e.expected) + "," + at(e.offset);
    }
    std::string operator()(const error::GraphicsBufferEmpty& e) const {
        return "graphics print buffer is empty" + at(e.offset);
    }
    std::string operator()(const error::CommandRequiresBeginningOfLine& e) const {
        return std::string(e.command) + " requires the beginning of a line" + at(e.offset);
    }
    std::string operator()(const error::UnsupportedCutMode& e) const {
        return "unsupported GS V cut mode " + dec(e.mode) + at(e.offset);
    }
    std::string operator()(const error::UnsupportedDrawerConnector& e) const {
        return "unsupported ESC p drawer connector " + dec(e.connector) + at(e.offset);
    }
    std::string operator()(const error::CommandUnsupportedByProfile& e) const {
        return std::string(e.command) + " is not supported by printer profile " + quote_text(e.profile) + at(e.offset);
    }
    std::string operator()(const error::InvalidRasterBitImageDimensions& e) const {
        return "invalid GS v 0 raster dimensions " + dec(e.width_bytes) + " byte(s) by " + dec(e.height_dots) +
               " dot(s)" + at(e.offset);
    }
    std::string operator()(const error::UnsupportedDataByte& e) const {
        return "unsupported data byte " + hex_byte(e.byte) + at(e.offset);
    }
    std::string operator()(const error::LimitExceeded& e) const {
        return "render limit " + std::string(render_limit_kind_name(e.kind)) + " exceeded: value " + dec(e.value) +
               ", limit " + dec(e.limit);
    }
    std::string operator()(const error::EncodePng&) const { return "could not encode the rendered sheet as PNG"; }
};

constexpr std::array<std::string_view, std::variant_size_v<RenderErrorVariant>> kVariantNames = {
    "TruncatedCommand", "UnsupportedEscCommand", "UnsupportedGsCommand", "UnsupportedBitImageMode",
    "UnsupportedCharacterFont", "UnsupportedUnderlineMode", "UnsupportedJustification", "UnsupportedCodePage",
    "UnsupportedInternationalCharacterSet", "UndefinedCodePageByte", "MissingGlyph",
    "UnsupportedRasterBitImageMode", "UnsupportedGraphicsFunction", "InvalidBarcodeData",
    "InvalidBarcodeParameter", "UnsupportedQrFunction", "UnsupportedQrModel", "InvalidQrParameter",
    "InvalidQrData", "QrDataEmpty", "InvalidGraphicsParameter", "InvalidGraphicsDimensions",
    "InvalidGraphicsPayloadLength", "GraphicsBufferEmpty", "CommandRequiresBeginningOfLine", "UnsupportedCutMode",
    "UnsupportedDrawerConnector", "CommandUnsupportedByProfile", "InvalidRasterBitImageDimensions",
    "UnsupportedDataByte", "LimitExceeded", "EncodePng",
};

// Field lists for the diagnostic form.
struct Fields {
    std::string text;
    Fields& add(std::string_view name, std::uint64_t v) { return sep(name), text += dec(v), *this; }
    Fields& add(std::string_view name, std::string_view v) { return sep(name), text += quote_text(v), *this; }
    Fields& sep(std::string_view name) {
        text += text.empty() ? " { " : ", ";
        text += name;
        text += ": ";
        return *this;
    }
    std::string done() const { return text.empty() ? std::string() : text + " }"; }
};

struct DiagnosticOf {
    using F = Fields;
    std::string operator()(const error::TruncatedCommand& e) const { return F{}.add("command", e.command).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedEscCommand& e) const { return F{}.add("command", e.command).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedGsCommand& e) const { return F{}.add("command", e.command).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedBitImageMode& e) const { return F{}.add("mode", e.mode).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedCharacterFont& e) const { return F{}.add("font", e.font).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedUnderlineMode& e) const { return F{}.add("mode", e.mode).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedJustification& e) const { return F{}.add("justification", e.justification).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedCodePage& e) const { return F{}.add("code_page", e.code_page).add("encoding", e.encoding).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedInternationalCharacterSet& e) const { return F{}.add("character_set", e.character_set).add("offset", e.offset).done(); }
    std::string operator()(const error::UndefinedCodePageByte& e) const { return F{}.add("byte", e.byte).add("code_page", e.code_page).add("encoding", e.encoding).add("offset", e.offset).done(); }
    std::string operator()(const error::MissingGlyph& e) const {
        Fields f;
        f.sep("character").text += quote_character(e.character);
        return f.add("offset", e.offset).done();
    }
    std::string operator()(const error::UnsupportedRasterBitImageMode& e) const { return F{}.add("mode", e.mode).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedGraphicsFunction& e) const { return F{}.add("function", e.function).add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidBarcodeData& e) const { return F{}.add("system", e.system).add("offset", e.offset).add("reason", e.reason).done(); }
    std::string operator()(const error::InvalidBarcodeParameter& e) const { return F{}.add("parameter", e.parameter).add("value", e.value).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedQrFunction& e) const { return F{}.add("function", e.function).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedQrModel& e) const { return F{}.add("model", e.model).add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidQrParameter& e) const { return F{}.add("parameter", e.parameter).add("value", e.value).add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidQrData& e) const { return F{}.add("offset", e.offset).add("reason", e.reason).done(); }
    std::string operator()(const error::QrDataEmpty& e) const { return F{}.add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidGraphicsParameter& e) const { return F{}.add("parameter", e.parameter).add("value", e.value).add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidGraphicsDimensions& e) const { return F{}.add("width_dots", e.width_dots).add("height_dots", e.height_dots).add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidGraphicsPayloadLength& e) const { return F{}.add("expected", e.expected).add("actual", e.actual).add("offset", e.offset).done(); }
    std::string operator()(const error::GraphicsBufferEmpty& e) const { return F{}.add("offset", e.offset).done(); }
    std::string operator()(const error::CommandRequiresBeginningOfLine& e) const { return F{}.add("command", e.command).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedCutMode& e) const { return F{}.add("mode", e.mode).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedDrawerConnector& e) const { return F{}.add("connector", e.connector).add("offset", e.offset).done(); }
    std::string operator()(const error::CommandUnsupportedByProfile& e) const { return F{}.add("command", e.command).add("profile", e.profile).add("offset", e.offset).done(); }
    std::string operator()(const error::InvalidRasterBitImageDimensions& e) const { return F{}.add("width_bytes", e.width_bytes).add("height_dots", e.height_dots).add("offset", e.offset).done(); }
    std::string operator()(const error::UnsupportedDataByte& e) const { return F{}.add("byte", e.byte).add("offset", e.offset).done(); }
    std::string operator()(const error::LimitExceeded& e) const {
        Fields f;
        f.sep("kind").text += render_limit_kind_name(e.kind);
        return f.add("value", e.value).add("limit", e.limit).done();
    }
    std::string operator()(const error::EncodePng& e) const { return "(" + e.cause + ")"; }
};

}  // namespace

std::string InvalidRenderScale::message() const {
    return "render scale must be between 1 and 3, got " + dec(value);
}

Result<RenderScale, InvalidRenderScale> validate_render_scale(std::uint32_t value) {
    if (value < 1 || value > 3) return Unexpected(InvalidRenderScale{value});
    return RenderScale(value);
}

RenderOptions standard_render_options(RenderScale scale, bool antialias) {
    RenderOptions options;
    options.scale = scale;
    options.antialias = antialias;
    return options;
}

std::string RenderWarning::message() const {
    return std::string(command) + " is not physically performed by printer profile " + quote_text(profile) +
           " (no cutter): the preview splits here but the paper is not cut, at byte offset " + dec(offset);
}

std::string RenderError::message() const { return std::visit(MessageOf{}, value); }

std::string RenderError::diagnostic() const {
    return std::string(name()) + std::visit(DiagnosticOf{}, value);
}

std::string_view RenderError::name() const { return kVariantNames[value.index()]; }

RenderResult<RenderOutput> render_with_observer(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                                const RenderOptions& options, RenderObserver* observer) {
    const RenderLimits& limits = options.limits;
    if (input.size() > limits.max_input_bytes)
        return fail(error::LimitExceeded{RenderLimitKind::InputBytes, input.size(), limits.max_input_bytes});
    if (profile.geometry.printable_width_dots > limits.max_sheet_width_dots)
        return fail(error::LimitExceeded{RenderLimitKind::SheetWidthDots, profile.geometry.printable_width_dots,
                                         limits.max_sheet_width_dots});

    PrinterState state = build_printer_state(profile, options);
    state.observer = observer;
    KESTROVE_TRY(interpret(input, state));
    std::vector<MonoSurface> sheets = KESTROVE_TRY(finish_render(state));

    RenderOutput output;
    output.sheets.reserve(sheets.size());
    for (MonoSurface& sheet : sheets) {
        auto png = encode_sheet_png(sheet);
        if (!png) return fail(error::EncodePng{std::move(png).error()});
        output.sheets.push_back(RenderedSheet{std::move(sheet), std::move(png).value()});
    }
    output.drawer_pulses = std::move(state.drawer_pulses);
    output.warnings = std::move(state.warnings);
    output.profile_id = profile.id;
    output.profile_sha256 = profile.canonical_profile_sha256;
    output.style_defaults = StyleDefaults{profile.defaults.line_spacing_dots, profile.defaults.code_page,
                                          profile.defaults.international_character_set};
    return output;
}

RenderResult<RenderOutput> render(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                  const RenderOptions& options) {
    return render_with_observer(input, profile, options, nullptr);
}

}  // namespace kestrove::render
