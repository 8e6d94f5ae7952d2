/*
 * Builds the printable form of an input error from two parts: the table supplies the name and
 * message of its kind, and Fields supplies the values, chosen by overload on the error's struct.
 * ReadInput and ReadStdin have no overload here; they derive from the shared PathFailure and
 * IoCause.
 */
#include "app/input/input_errors.h"

namespace kestrove::input_error {

namespace {

constexpr ErrorTable<InputError> kInputErrors{{
    {"InputFileNotFound", "ESC/POS input file {} was not found"},
    {"ReadInput", "could not read ESC/POS input {}: {}"},
    {"ReadStdin", "could not read ESC/POS input from stdin: {}"},
    {"UnrecognizedDirectory", "directory is not a recognized Kestrove case: {}"},
    {"InvalidCaseManifest", "invalid case manifest {}: {}"},
    {"UnsupportedCaseSchema", "unsupported case schema version {}"},
    {"EmptyCaseField", "case field {} must not be empty"},
    {"InvalidHexEncoding", "hexadecimal input is not UTF-8: {}"},
    {"InvalidHexByte", "invalid hexadecimal byte {} at token {}"},
}};

struct Fields {
    std::vector<ErrorField> operator()(const InputFileNotFound& e) const {
        // The message has one placeholder, for the path, so the second field is marked as not
        // shown.
        return {error_field::quoted_path("path", e.path), error_field::io(e.source, /*shown=*/false)};
    }
    std::vector<ErrorField> operator()(const UnrecognizedDirectory& e) const {
        // A kind with a single member passes an empty field name, while InvalidCaseManifest and
        // InvalidHexByte name both of theirs.
        return {error_field::path("", e.path)};
    }
    std::vector<ErrorField> operator()(const InvalidCaseManifest& e) const {
        return {error_field::path("path", e.path), error_field::text("message", e.message)};
    }
    std::vector<ErrorField> operator()(const UnsupportedCaseSchema& e) const {
        return {error_field::number("", e.version)};
    }
    std::vector<ErrorField> operator()(const EmptyCaseField& e) const { return {error_field::text("", e.field)}; }
    std::vector<ErrorField> operator()(const InvalidHexEncoding& e) const {
        return {error_field::cause("", e.error.to_string())};
    }
    std::vector<ErrorField> operator()(const InvalidHexByte& e) const {
        // The fields follow the order of the message's placeholders: token, then position.
        return {error_field::quoted("token", e.token), error_field::number("position", e.position)};
    }
};

}  // namespace

ErrorForm error_form(const InputError& error) { return kInputErrors.form(error, Fields{}); }

}  // namespace kestrove::input_error
