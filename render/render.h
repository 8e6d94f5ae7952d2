#pragma once
// The renderer's front door: an ESC/POS byte stream and a printer profile in, printed sheets
// (surfaces and PNG files), drawer pulses and warnings out. No I/O, no threads, no state kept
// between calls; every limit and failure is a RenderError value.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render/png_sink.h"
#include "render/profile.h"
#include "render/result.h"
#include "render/shared_buffer.h"
#include "render/surface/mono.h"
#include "render/version.h"

namespace kestrove::render {

// ---------------------------------------------------------------- options

struct InvalidRenderScale {
    std::uint32_t value = 0;
    // "render scale must be between 1 and 3, got {value}"
    std::string message() const;
    // "InvalidRenderScale { value: 4 }"
    std::string debug_string() const;
};

class RenderScale;
Result<RenderScale, InvalidRenderScale> validate_render_scale(std::uint32_t value);

// Subpixels per printer dot in each direction, 1 to 3. Only validate_render_scale makes one
// other than the default 1.
class RenderScale {
public:
    constexpr RenderScale() = default;
    constexpr std::uint32_t value() const { return value_; }
    friend constexpr bool operator==(RenderScale, RenderScale) = default;

private:
    friend Result<RenderScale, InvalidRenderScale> validate_render_scale(std::uint32_t value);
    constexpr explicit RenderScale(std::uint32_t value) : value_(value) {}
    std::uint32_t value_ = 1;
};

// Accepts 1, 2 and 3 unchanged; anything else is InvalidRenderScale with that value.
Result<RenderScale, InvalidRenderScale> validate_render_scale(std::uint32_t value);

inline constexpr std::uint64_t kMaxInputBytes = 16777216;
inline constexpr std::uint64_t kMaxCommandPayloadBytes = 8388608;
inline constexpr std::uint64_t kMaxSheets = 32;
inline constexpr std::uint64_t kMaxTotalDots = 200000000;
inline constexpr std::uint32_t kMaxSheetWidthDots = 4096;
inline constexpr std::uint32_t kMaxSheetHeightDots = 1000000;

struct RenderLimits {
    std::uint64_t max_input_bytes = kMaxInputBytes;
    std::uint64_t max_command_payload_bytes = kMaxCommandPayloadBytes;
    std::uint64_t max_sheets = kMaxSheets;
    std::uint64_t max_total_dots = kMaxTotalDots;
    std::uint32_t max_sheet_width_dots = kMaxSheetWidthDots;
    std::uint32_t max_sheet_height_dots = kMaxSheetHeightDots;
    // Commands a render may run: a bound on its work that no stream of the input limit reaches
    // unless a caller sets a smaller one (the capture's light renders do).
    std::uint64_t max_commands = UINT64_MAX;
};

struct RenderOptions {
    RenderLimits limits;  // the standard values unless a caller passes others
    RenderScale scale;
    bool antialias = false;  // true: grey glyph edges and 8-bit PNG; false: one-bit dots and PNG
};

// The options with the standard limits.
RenderOptions standard_render_options(RenderScale scale, bool antialias);

// ---------------------------------------------------------------- output

struct DrawerPulse {
    std::uint8_t connector = 0;  // m of ESC p: 0, 1, 48 or 49
    std::uint8_t on_time = 0;
    std::uint8_t off_time = 0;
    friend bool operator==(const DrawerPulse&, const DrawerPulse&) = default;
};

struct RenderWarning {
    std::string profile;       // the profile id
    std::string_view command;  // "GS V full cut" or "GS V partial cut"
    std::uint64_t offset = 0;  // of the GS V command
    std::string message() const;
    friend bool operator==(const RenderWarning&, const RenderWarning&) = default;
};

struct StyleDefaults {
    std::uint32_t line_spacing_dots = 0;
    std::uint8_t code_page = 0;
    std::uint8_t international_character_set = 0;
    friend bool operator==(const StyleDefaults&, const StyleDefaults&) = default;
};

// The surface reads its rows from the PNG file's bytes: the sheet holds them once, and copies
// share them. A sheet whose file went to its sink (render with SheetSinks) has an empty `png`,
// and its surface knows its size but not its pixels.
struct RenderedSheet {
    MonoSurface surface;
    SharedBuffer png;
};

struct RenderOutput {
    std::vector<RenderedSheet> sheets;
    std::vector<DrawerPulse> drawer_pulses;
    std::vector<RenderWarning> warnings;
    std::string profile_id;
    std::string profile_sha256;
    std::string_view renderer_version = kRendererVersion;  // "0.5.0"
    StyleDefaults style_defaults;
};

// ---------------------------------------------------------------- errors

enum class RenderLimitKind : std::uint8_t {
    InputBytes,
    CommandPayloadBytes,
    SheetWidthDots,
    SheetHeightDots,
    Sheets,
    TotalDots,
    Commands,
};

// One struct per failure; fixed texts are std::string_view of the renderer's constants.
namespace error {
struct TruncatedCommand { std::string_view command; std::uint64_t offset = 0; };
struct UnsupportedEscCommand { std::uint8_t command = 0; std::uint64_t offset = 0; };
struct UnsupportedGsCommand { std::uint8_t command = 0; std::uint64_t offset = 0; };
struct UnsupportedBitImageMode { std::uint8_t mode = 0; std::uint64_t offset = 0; };
struct UnsupportedCharacterFont { std::uint8_t font = 0; std::uint64_t offset = 0; };
struct UnsupportedUnderlineMode { std::uint8_t mode = 0; std::uint64_t offset = 0; };
struct UnsupportedJustification { std::uint8_t justification = 0; std::uint64_t offset = 0; };
struct UnsupportedCodePage { std::uint8_t code_page = 0; std::string encoding; std::uint64_t offset = 0; };
struct UnsupportedInternationalCharacterSet { std::uint8_t character_set = 0; std::uint64_t offset = 0; };
struct UndefinedCodePageByte {
    std::uint8_t byte = 0; std::uint8_t code_page = 0; std::string encoding; std::uint64_t offset = 0;
};
struct MissingGlyph { char32_t character = 0; std::uint64_t offset = 0; };
struct UnsupportedRasterBitImageMode { std::uint8_t mode = 0; std::uint64_t offset = 0; };
struct UnsupportedGraphicsFunction { std::uint8_t function = 0; std::uint64_t offset = 0; };
struct InvalidBarcodeData { std::string_view system; std::uint64_t offset = 0; std::string_view reason; };
struct InvalidBarcodeParameter { std::string_view parameter; std::uint8_t value = 0; std::uint64_t offset = 0; };
struct UnsupportedQrFunction { std::uint8_t function = 0; std::uint64_t offset = 0; };
struct UnsupportedQrModel { std::uint8_t model = 0; std::uint64_t offset = 0; };
struct InvalidQrParameter { std::string_view parameter; std::uint8_t value = 0; std::uint64_t offset = 0; };
struct InvalidQrData { std::uint64_t offset = 0; std::string_view reason; };
struct QrDataEmpty { std::uint64_t offset = 0; };
struct InvalidGraphicsParameter { std::string_view parameter; std::uint64_t value = 0; std::uint64_t offset = 0; };
struct InvalidGraphicsDimensions { std::uint64_t width_dots = 0; std::uint64_t height_dots = 0; std::uint64_t offset = 0; };
struct InvalidGraphicsPayloadLength { std::uint64_t expected = 0; std::uint64_t actual = 0; std::uint64_t offset = 0; };
struct GraphicsBufferEmpty { std::uint64_t offset = 0; };
struct CommandRequiresBeginningOfLine { std::string_view command; std::uint64_t offset = 0; };
struct UnsupportedCutMode { std::uint8_t mode = 0; std::uint64_t offset = 0; };
struct UnsupportedDrawerConnector { std::uint8_t connector = 0; std::uint64_t offset = 0; };
struct CommandUnsupportedByProfile { std::string_view command; std::string profile; std::uint64_t offset = 0; };
struct InvalidRasterBitImageDimensions { std::uint64_t width_bytes = 0; std::uint64_t height_dots = 0; std::uint64_t offset = 0; };
struct UnsupportedDataByte { std::uint8_t byte = 0; std::uint64_t offset = 0; };
struct LimitExceeded { RenderLimitKind kind = RenderLimitKind::InputBytes; std::uint64_t value = 0; std::uint64_t limit = 0; };
struct EncodePng { std::string cause; };  // the PNG encoder's own text
}  // namespace error

// The variants in their fixed order (index 0 TruncatedCommand ... 31 EncodePng).
using RenderErrorVariant = std::variant<
    error::TruncatedCommand, error::UnsupportedEscCommand, error::UnsupportedGsCommand,
    error::UnsupportedBitImageMode, error::UnsupportedCharacterFont, error::UnsupportedUnderlineMode,
    error::UnsupportedJustification, error::UnsupportedCodePage,
    error::UnsupportedInternationalCharacterSet, error::UndefinedCodePageByte, error::MissingGlyph,
    error::UnsupportedRasterBitImageMode, error::UnsupportedGraphicsFunction,
    error::InvalidBarcodeData, error::InvalidBarcodeParameter, error::UnsupportedQrFunction,
    error::UnsupportedQrModel, error::InvalidQrParameter, error::InvalidQrData, error::QrDataEmpty,
    error::InvalidGraphicsParameter, error::InvalidGraphicsDimensions,
    error::InvalidGraphicsPayloadLength, error::GraphicsBufferEmpty,
    error::CommandRequiresBeginningOfLine, error::UnsupportedCutMode,
    error::UnsupportedDrawerConnector, error::CommandUnsupportedByProfile,
    error::InvalidRasterBitImageDimensions, error::UnsupportedDataByte, error::LimitExceeded,
    error::EncodePng>;

// A renderer failure. Its name and message are a row of the table in render.cpp
// (render/error_table.h, the form the program's error families take too), in the variant's order.
struct RenderError {
    RenderErrorVariant value;

    template <class T, std::enable_if_t<std::is_constructible_v<RenderErrorVariant, T&&>, int> = 0>
    RenderError(T&& v) : value(std::forward<T>(v)) {}

    // The message every user sees ("truncated ESC command at byte offset 7", ...).
    std::string message() const;
    // The variant name with its fields, for diagnostics only ("TruncatedCommand { command: ..., offset: 7 }").
    std::string debug_string() const;
    // The variant name ("TruncatedCommand").
    std::string_view variant_name() const;

    template <class T>
    const T* get_if() const { return std::get_if<T>(&value); }
};

template <class T>
using RenderResult = Result<T, RenderError>;

// Shorthand for an error return: `return fail(error::QrDataEmpty{offset});`.
template <class E>
Unexpected<RenderError> fail(E&& e) {
    return Unexpected<RenderError>(RenderError(std::forward<E>(e)));
}

// ---------------------------------------------------------------- entry

// Renders a whole stream for a profile. The profile and options are only read; the first
// failure ends the render and nothing partial is returned.
RenderResult<RenderOutput> render(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                  const RenderOptions& options);

// The same, each sheet's PNG file going to the sink `sinks` gives it while the sheet is printed,
// so that no file is held whole. A sheet's file is whole only when the render succeeds; after a
// failure the sinks hold unfinished files, for the caller to throw away.
RenderResult<RenderOutput> render(std::span<const std::uint8_t> input, const PrinterProfile& profile,
                                  const RenderOptions& options, SheetSinks& sinks);

}  // namespace kestrove::render
