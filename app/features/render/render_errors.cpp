/*
 * Turns a render error value into its printable form: a table gives the kind's name and message
 * pattern, and Fields gives the values that fill the pattern. Both error_form overloads share the
 * one Fields and differ only in their table.
 */
#include "app/features/render/render_errors.h"

#include <string>

namespace kestrove::render_error {

namespace {

// The placeholders of a row match the fields its kind yields, in order: requested 5 and available
// 2 give "sheet 5 does not exist; rendering produced 2 sheet(s)".
constexpr ErrorTable<RenderingError> kRenderingErrors{{
    {"Render", "could not render ESC/POS input: {}"},
    {"InvalidRenderScale", "{}"},
    {"MultipleSheets", "single-PNG output requires exactly one sheet, but rendering produced {}"},
    {"SheetOutOfRange", "sheet {} does not exist; rendering produced {} sheet(s)"},
    {"WriteOutput", "could not write PNG output {}: {}"},
    {"CreateOutputDirectory", "could not create output directory {}: {}"},
    {"SerializeManifest", "could not serialize the output manifest: {}"},
}};

constexpr ErrorTable<RenderingCliError> kRenderingCliErrors{{
    {"WriteStdout", "could not write PNG output to stdout: {}"},
    {"BinaryOutputToTerminal", "refusing to write binary PNG data to an interactive terminal"},
}};

struct Fields {
    // Render arrives with its message and debug text already made as strings, whereas
    // InvalidRenderScale still holds the renderer's own error, so its two texts are made here.
    std::vector<ErrorField> operator()(const Render& e) const { return {{"", e.error.message, e.error.debug}}; }
    std::vector<ErrorField> operator()(const InvalidRenderScale& e) const {
        return {{"", e.error.message(), e.error.debug_string()}};
    }
    std::vector<ErrorField> operator()(const MultipleSheets& e) const { return {error_field::number("", e.count)}; }
    std::vector<ErrorField> operator()(const SheetOutOfRange& e) const {
        return {error_field::number("requested", e.requested), error_field::number("available", e.available)};
    }
    std::vector<ErrorField> operator()(const SerializeManifest& e) const {
        return {error_field::cause("", e.error.to_string())};
    }
};

}  // namespace

ErrorForm error_form(const RenderingError& error) { return kRenderingErrors.form(error, Fields{}); }
ErrorForm error_form(const RenderingCliError& error) { return kRenderingCliErrors.form(error, Fields{}); }

}  // namespace kestrove::render_error
