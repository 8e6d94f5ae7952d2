#pragma once
// Where the render command's PNG files go while the sheets are printed: a file put in its
// target's place only once the render has succeeded, standard output through a spool, or
// nowhere. Nothing a failed render writes is left behind. Write failures are kept and reported
// after the render, whose own failure comes first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/platform/file_io.h"
#include "app/platform/os_error.h"
#include "render/png_sink.h"
#include "render/result.h"

namespace kestrove {

// Takes every byte and keeps none: a sheet nobody asked for, or output that will be refused.
class DiscardedPng final : public render::PngSink {
public:
    void append(std::span<const std::uint8_t>) override {}
    void overwrite(std::uint64_t, std::span<const std::uint8_t>) override {}
};

// The first bytes of a file, kept in memory until it is known where they go: a receipt's file
// is held whole, a sheet of hundreds of megabytes is not.
class HeldBytes {
public:
    static constexpr std::size_t kHeldBytes = 4 * 1024 * 1024;
    // Holds what fits; the rest.
    std::span<const std::uint8_t> take(std::span<const std::uint8_t> bytes);
    // Writes over the held bytes from `offset` on; the part beyond them, `offset` then counting
    // from their end.
    std::span<const std::uint8_t> overwrite(std::uint64_t& offset, std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

private:
    // Room made once: its pages cost only as they are written, and nothing is copied as it fills.
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// A file held in memory while it fits, else written under a temporary name beside `target`
// (created when the held bytes overflow, after removing the temporary files that killed renders
// left beside the target). commit() writes a held file over an existing target, as writing it
// always did, and renames the temporary file over the target otherwise: a failed render leaves
// nothing, and no new file is ever seen half written. Dropped uncommitted, it removes the
// temporary name.
class ReplacingPngFile final : public render::PngSink {
public:
    // `counter` tells apart the temporary names of one process's files.
    ReplacingPngFile(std::filesystem::path target, std::uint64_t counter);
    ~ReplacingPngFile() override;
    ReplacingPngFile(const ReplacingPngFile&) = delete;
    ReplacingPngFile& operator=(const ReplacingPngFile&) = delete;

    void append(std::span<const std::uint8_t> bytes) override;
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

    // Closes the file, gives it the permission bits of the file it replaces and renames it over
    // the target: the first failure of any write or of these steps.
    Result<void, platform::OsError> commit();

private:
    bool open();
    void write(std::span<const std::uint8_t> bytes);

    std::filesystem::path target_, temporary_;
    HeldBytes held_;
    platform::FileHandle file_;
    bool created_ = false;
    std::optional<platform::OsError> error_;
};

// The file kept until it can be written out whole: its first bytes held, the rest in a spool
// file (platform::create_spool_file), so that a large sheet is not held in memory.
class SpooledPng final : public render::PngSink {
public:
    void append(std::span<const std::uint8_t> bytes) override;
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

    // Hands every byte, in order, to `write`: the first failure of the spool or of `write`.
    using Writer = std::function<Result<void, platform::OsError>(std::span<const std::uint8_t>)>;
    Result<void, platform::OsError> write_out(const Writer& write);

private:
    HeldBytes head_;
    std::optional<platform::FileHandle> spool_;
    std::uint64_t spooled_ = 0;
    std::optional<platform::OsError> error_;
};

// An output file: its own place through a ReplacingPngFile, or, for a pipe, a device or a link
// (/dev/stdout, a link to a file elsewhere), which a rename would replace rather than write, a
// spool written through the path by commit().
class PngOutputFile {
public:
    PngOutputFile(const std::filesystem::path& path, std::uint64_t counter);
    render::PngSink& sink() { return file_ ? static_cast<render::PngSink&>(*file_) : spool_; }
    // Puts the file in place: the first failure of writing it.
    Result<void, platform::OsError> commit();

private:
    std::filesystem::path target_;
    std::optional<ReplacingPngFile> file_;
    SpooledPng spool_;
};

// One sheet's file for single-PNG output: the requested sheet (one-based) or, without a
// request, the first; every other sheet is discarded.
class OneSheetSinks final : public render::SheetSinks {
public:
    OneSheetSinks(std::optional<std::uint64_t> requested, render::PngSink& sink)
        : wanted_(requested ? *requested - 1 : 0), sink_(sink), none_(requested && *requested == 0) {}
    render::PngSink* sink_for(std::size_t index) override {
        return !none_ && index == wanted_ ? &sink_ : static_cast<render::PngSink*>(&discarded_);
    }

private:
    std::uint64_t wanted_;
    render::PngSink& sink_;
    bool none_;
    DiscardedPng discarded_;
};

// "sheet-001.png" for n = 1.
std::string sheet_file_name(std::size_t n);

// The sheet files of an output directory, each a PngOutputFile until commit_sheet.
// Made before the render: it creates the directory (and its missing parents) at once, keeping
// a failure for created(); dropped without commit_sheet for every sheet (a failed render), it
// removes what it wrote and the folders it made.
class OutputDirectorySinks final : public render::SheetSinks {
public:
    explicit OutputDirectorySinks(std::filesystem::path dir);
    ~OutputDirectorySinks() override;
    OutputDirectorySinks(const OutputDirectorySinks&) = delete;
    OutputDirectorySinks& operator=(const OutputDirectorySinks&) = delete;

    render::PngSink* sink_for(std::size_t index) override;

    // Whether the directory exists: the failure to create it.
    const Result<void, platform::OsError>& created() const { return created_; }
    // Puts sheet `index` (from 0) in place as "sheet-NNN.png".
    Result<void, platform::OsError> commit_sheet(std::size_t index);
    // Keeps the folders made, whatever happens to the sheets not committed.
    void keep_folders() { made_.clear(); }

private:
    std::filesystem::path dir_;
    Result<void, platform::OsError> created_;
    std::vector<std::filesystem::path> made_;  // the folders this made, deepest first
    std::vector<std::unique_ptr<PngOutputFile>> sheets_;
    DiscardedPng discarded_;
};

}  // namespace kestrove
