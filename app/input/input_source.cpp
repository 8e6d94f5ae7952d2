#include "app/input/input_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/input/case_manifest.h"
#include "app/input/hex_text.h"
#include "app/platform/byte_streams.h"
#include "app/platform/path_text.h"
#include "app/input/input_errors.h"

namespace kestrove {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

struct InputBytes {
    std::vector<std::uint8_t> bytes;
    // Present when the stream is longer than the read limit: `bytes` then holds its first
    // limit + 1 bytes, and this is its length when known (raw bytes of a regular file), else
    // limit + 1.
    std::optional<std::uint64_t> oversize_length;
};

// The components of a path as its users mean them: separators collapsed, "." dropped except in
// front. A leading "/" is the component "/".
std::vector<std::string_view> path_components(const std::string& text) {
    std::vector<std::string_view> parts;
    std::string_view rest(text);
    if (!rest.empty() && rest.front() == '/') parts.emplace_back("/");
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty()) continue;
        if (part == "." && !parts.empty()) continue;
        parts.push_back(part);
    }
    return parts;
}

std::uint64_t limit_plus_one(std::uint64_t max_bytes) {
    return max_bytes == kNoInputLimit ? max_bytes : max_bytes + 1;
}

InputBytes decoded(std::vector<std::uint8_t> bytes, bool over_limit, std::uint64_t max_bytes) {
    InputBytes out{std::move(bytes), std::nullopt};
    if (over_limit) out.oversize_length = limit_plus_one(max_bytes);
    return out;
}

ApplicationError file_error(const std::filesystem::path& path, IoError error) {
    if (error.os_code == ENOENT) return input_error::InputFileNotFound{path, std::move(error)};
    return input_error::ReadInput{path, std::move(error)};
}

bool names_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Reads `stream` to its
// end or past `max_bytes`; the error is the stream's.
Result<InputBytes, IoError> read_stream_bytes(platform::InputStream& stream, std::uint64_t max_bytes) {
    const std::uint64_t wanted = limit_plus_one(max_bytes);
    InputBytes out;
    if (const auto size = stream.regular_file_size())
        out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*size, wanted, 1u << 30})));
    std::array<std::uint8_t, kReadChunk> chunk;
    while (out.bytes.size() < wanted) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), wanted - out.bytes.size()));
        const std::size_t n = KESTROVE_TRY(stream.read(std::span(chunk.data(), ask)));
        if (n == 0) return out;
        out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (out.bytes.size() > max_bytes) {
        const auto size = stream.regular_file_size();
        out.oversize_length = size && *size > max_bytes ? *size : wanted;
    }
    return out;
}

// Reads `stream` as hexadecimal text; outer error the stream's, inner the text's.
Result<Result<InputBytes, ApplicationError>, IoError> read_stream_hex(platform::InputStream& stream,
                                                                     std::uint64_t max_bytes) {
    // Separators make a text longer than its bytes without bound; four text bytes per stream
    // byte ("1b" and CR LF) is as loose as any dump, and keeps an endless text from reading forever.
    const std::uint64_t max_text =
        max_bytes == kNoInputLimit || max_bytes > kNoInputLimit / 4 ? kNoInputLimit : 4 * max_bytes;
    HexTextDecoder decoder(max_bytes, max_text);
    std::array<std::uint8_t, kReadChunk> chunk;
    while (decoder.wants_more()) {
        const std::size_t n = KESTROVE_TRY(stream.read(chunk));
        if (n == 0) break;
        decoder.feed(std::span(chunk.data(), n));
    }
    if (decoder.text_over_limit())
        return Unexpected(IoError::other(fmt::format("hexadecimal text is longer than {} bytes", max_text)));
    auto bytes = decoder.finish();
    if (!bytes) return Result<InputBytes, ApplicationError>(Unexpected(std::move(bytes).error()));
    return Result<InputBytes, ApplicationError>(decoded(std::move(*bytes), decoder.over_limit(), max_bytes));
}

// The content of one file. ENOENT is InputFileNotFound, anything else ReadInput; both carry
// `path` as given.
Result<InputBytes, ApplicationError> read_input_bytes(const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto stream = platform::InputStream::open_file(path);
    if (!stream) return Unexpected(file_error(path, std::move(stream).error()));
    auto bytes = read_stream_bytes(*stream, max_bytes);
    if (!bytes) return Unexpected(file_error(path, std::move(bytes).error()));
    return std::move(*bytes);
}

// One file, raw or decoded from hexadecimal text (format auto: by its extension).
Result<InputBytes, ApplicationError> read_input_file(const std::filesystem::path& path, InputFormat format,
                                                     std::uint64_t max_bytes) {
    const bool hex = format == InputFormat::Hex || (format == InputFormat::Auto && has_hex_extension(path));
    if (!hex) return read_input_bytes(path, max_bytes);
    // Open first, so that a missing file fails the same way in every format.
    auto stream = platform::InputStream::open_file(path);
    if (!stream) return Unexpected(file_error(path, std::move(stream).error()));
    auto text = read_stream_hex(*stream, max_bytes);
    if (!text) return Unexpected(file_error(path, std::move(text).error()));
    return std::move(*text);
}

// Standard input to its end, raw or (format hex) decoded; read errors are ReadStdin.
Result<InputBytes, ApplicationError> read_standard_input(InputFormat format, std::uint64_t max_bytes) {
    auto stream = platform::InputStream::standard_input();
    if (format != InputFormat::Hex) {
        auto bytes = read_stream_bytes(stream, max_bytes);
        if (!bytes) return Unexpected(input_error::ReadStdin{std::move(bytes).error()});
        return std::move(*bytes);
    }
    auto text = read_stream_hex(stream, max_bytes);
    if (!text) return Unexpected(input_error::ReadStdin{std::move(text).error()});
    return std::move(*text);
}

Result<LoadedInput, ApplicationError> load_case_directory(const std::filesystem::path& dir, std::uint64_t max_bytes) {
    const std::filesystem::path manifest_path = dir / "case.toml";
    if (!names_regular_file(manifest_path)) return Unexpected(input_error::UnrecognizedDirectory{dir});
    // The manifest is small; the input limit only bounds what a huge file could take. A cut
    // manifest must not be read as if it were whole.
    const InputBytes text = KESTROVE_TRY(read_input_bytes(manifest_path, max_bytes));
    if (text.oversize_length)
        return Unexpected(input_error::ReadInput{
            manifest_path, IoError::other(fmt::format("file is larger than {} bytes", max_bytes))});
    if (auto fault = find_utf8_error(text.bytes))
        return Unexpected(input_error::InvalidCaseManifest{manifest_path, fault->to_string()});
    auto manifest = parse_case_manifest(
        std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
    if (!manifest) return Unexpected(input_error::InvalidCaseManifest{manifest_path, std::move(manifest).error()});
    if (manifest->schema_version != 1)
        return Unexpected(input_error::UnsupportedCaseSchema{manifest->schema_version});
    if (manifest->name.empty()) return Unexpected(input_error::EmptyCaseField{"name"});
    if (manifest->profile.empty()) return Unexpected(input_error::EmptyCaseField{"profile"});
    InputBytes input = KESTROVE_TRY(read_input_file(dir / "input.hex", InputFormat::Hex, max_bytes));
    return LoadedInput{std::move(input.bytes), std::move(manifest->profile), input.oversize_length};
}

}  // namespace

bool is_standard_stream_path(const std::filesystem::path& path) {
    const std::string text = platform::generic_path_text(path);
    const auto parts = path_components(text);
    return parts.size() == 1 && parts[0] == "-";
}

bool has_hex_extension(const std::filesystem::path& path) {
    const std::string text = platform::generic_path_text(path);
    const auto parts = path_components(text);
    if (parts.empty()) return false;
    const std::string_view name = parts.back();
    if (name == "/" || name == "." || name == "..") return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.size() != 3) return false;
    return std::equal(extension.begin(), extension.end(), "hex", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

Result<LoadedInput, ApplicationError> load_input_source(const std::filesystem::path& source, InputFormat format,
                                                        std::uint64_t max_bytes) {
    if (is_standard_stream_path(source)) {
        InputBytes input = KESTROVE_TRY(read_standard_input(format, max_bytes));
        return LoadedInput{std::move(input.bytes), std::nullopt, input.oversize_length};
    }
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec)) return load_case_directory(source, max_bytes);
    InputBytes input = KESTROVE_TRY(read_input_file(source, format, max_bytes));
    return LoadedInput{std::move(input.bytes), std::nullopt, input.oversize_length};
}

}  // namespace kestrove
