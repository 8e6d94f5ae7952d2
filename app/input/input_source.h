#pragma once
// ESC/POS input sources of `render` and `print`: a file of raw bytes or hexadecimal text, a case
// directory ("case.toml" beside "input.hex") or standard input ("-"). Everything is read on the
// calling thread; failures are ApplicationError values and nothing is printed.
//
// A read limit keeps memory bounded: a source whose stream is longer than `max_bytes` is read
// only as far as its first max_bytes + 1 bytes, and the result says so.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/input/input_format.h"
#include "app/core/errors.h"
#include "render/result.h"

namespace kestrove {

inline constexpr std::uint64_t kNoInputLimit = std::numeric_limits<std::uint64_t>::max();

struct LoadedInput {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> case_profile;  // only for a case directory: its manifest's profile
    // Present when the stream is longer than the read limit: `bytes` then holds its first
    // limit + 1 bytes, and this is its length when known (raw bytes of a regular file), else
    // limit + 1.
    std::optional<std::uint64_t> oversize_length;
};

// Whether `path` names standard input or output: "-", compared as a path (trailing separators
// and "." components after it do not matter; "./-" is a file).
bool is_standard_stream_path(const std::filesystem::path& path);

// Whether the final component's extension is "hex" in any letter case. ".hex", "hex", ".." and
// "a." have no such extension.
bool has_hex_extension(const std::filesystem::path& path);

// The entry point: "-" reads standard input (decoded as hexadecimal text with format hex), a
// directory is a case directory (format ignored), anything else a file.
Result<LoadedInput, ApplicationError> load_input_source(const std::filesystem::path& source, InputFormat format,
                                                        std::uint64_t max_bytes = kNoInputLimit);

}  // namespace kestrove
