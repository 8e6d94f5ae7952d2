#pragma once
// The error families of reading ESC/POS input: files, stdin, case directories and hexadecimal text.
// One struct per kind; InputError is what its shared services return. Their names and messages are
// the table in input_errors.cpp, its rows in the order of the variants below.
#include "app/core/errors.h"

namespace kestrove {

namespace input_error {
// Shown by its quoted path alone; the cause is in the debug form.
struct InputFileNotFound {
    std::filesystem::path path;
    IoError source;
};
struct ReadInput : PathFailure {};
struct ReadStdin : IoCause {};
struct UnrecognizedDirectory {
    std::filesystem::path path;
};
struct InvalidCaseManifest {
    std::filesystem::path path;
    std::string message;
};
struct UnsupportedCaseSchema {
    std::uint32_t version = 0;
};
struct EmptyCaseField {
    std::string field;
};
struct InvalidHexEncoding {
    Utf8Error error;
};
struct InvalidHexByte {
    std::string token;
    std::uint64_t position = 0;
};
}  // namespace input_error

using InputError = std::variant<
    input_error::InputFileNotFound, input_error::ReadInput, input_error::ReadStdin,
    input_error::UnrecognizedDirectory, input_error::InvalidCaseManifest, input_error::UnsupportedCaseSchema,
    input_error::EmptyCaseField, input_error::InvalidHexEncoding, input_error::InvalidHexByte>;

namespace input_error {
KESTROVE_ERROR_FAMILY(InputError);
}  // namespace input_error

}  // namespace kestrove
