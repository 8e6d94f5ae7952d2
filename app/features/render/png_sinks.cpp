/*
 * Collects PNG bytes and brings them to their target on commit, keeping the beginning in memory so
 * that small output needs no second file. Later bytes go to a temporary file that is renamed over
 * the target or, where that is not possible, to a spool that is copied into it. Callers append,
 * may overwrite bytes already appended, and then commit. OutputDirectorySinks holds one such
 * output per sheet and, when destroyed, tidies up the folders it made.
 */
#include "app/features/render/png_sinks.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/config/atomic_write.h"
#include "app/platform/byte_streams.h"

namespace kestrove {

namespace {

// What the spool is read back in.
constexpr std::size_t kCopyBytes = 1024 * 1024;

}  // namespace

// ---------------------------------------------------------------- held bytes

std::span<const std::uint8_t> HeldBytes::take(std::span<const std::uint8_t> bytes) {
    // The buffer is allocated on first use and left uninitialised; only the first size_ bytes are
    // ever valid.
    if (!data_) data_ = std::make_unique_for_overwrite<std::uint8_t[]>(kHeldBytes);
    // Takes what fits and returns the rest: with 10 bytes free, 25 given bytes leave 15 for the
    // caller to store elsewhere.
    const std::size_t held = std::min(bytes.size(), kHeldBytes - size_);
    if (held) std::memcpy(data_.get() + size_, bytes.data(), held);
    size_ += held;
    return bytes.subspan(held);
}

// Patches the part that lies in memory and returns the rest, with offset now counted from the end
// of the held bytes. With 100 held, 30 bytes at offset 90 put 10 in memory and return 20 with
// offset 0. If the returned span is empty, offset means nothing: it may have wrapped below zero.
std::span<const std::uint8_t> HeldBytes::overwrite(std::uint64_t& offset, std::span<const std::uint8_t> bytes) {
    if (offset < size_) {
        const std::size_t held = std::min(bytes.size(), size_ - static_cast<std::size_t>(offset));
        std::memcpy(data_.get() + offset, bytes.data(), held);
        bytes = bytes.subspan(held);
        offset += held;
    }
    offset -= size_;
    return bytes;
}

// ---------------------------------------------------------------- a file replacing its target

ReplacingPngFile::ReplacingPngFile(std::filesystem::path target, std::uint64_t counter)
    : target_(std::move(target)), temporary_(atomic_write_temporary_path(target_, counter)) {}

ReplacingPngFile::~ReplacingPngFile() {
    if (!created_) return;
    (void)file_.close();
    // Reached only if the temporary file was created and not renamed into place, so an abandoned
    // output leaves the target as it was.
    platform::discard_file(temporary_);
}

// Creates the temporary file once; later calls return at once. After an error it keeps returning
// false and does not try again.
bool ReplacingPngFile::open() {
    if (error_) return false;
    if (created_) return true;
    // What a render killed halfway (Ctrl+C) left beside this target goes first.
    remove_stale_temporaries(target_);
    auto file = platform::create_new_file(temporary_, 0666);
    if (!file) {
        error_ = std::move(file).error();
        return false;
    }
    file_ = std::move(*file);
    // Set before the first write, so that the destructor removes the file even if that write
    // fails.
    created_ = true;
    // The held bytes are the start of the image and must reach the file before anything appended
    // later.
    write(held_.bytes());
    return !error_;
}

void ReplacingPngFile::write(std::span<const std::uint8_t> bytes) {
    if (auto written = file_.write_all(bytes); !written) error_ = std::move(written).error();
}

void ReplacingPngFile::append(std::span<const std::uint8_t> bytes) {
    if (!created_) bytes = held_.take(bytes);
    // As long as everything fits in memory nothing is left over here, and no file is created.
    if (!bytes.empty() && open()) write(bytes);
}

void ReplacingPngFile::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!created_) {
        // Nothing is beyond the held bytes yet.
        held_.overwrite(offset, bytes);
        return;
    }
    if (!open()) return;
    if (auto written = file_.write_at(offset, bytes); !written) error_ = std::move(written).error();
}

Result<void, platform::OsError> ReplacingPngFile::commit() {
    std::error_code ec;
    if (!created_ && std::filesystem::is_regular_file(std::filesystem::symlink_status(target_, ec))) {
        // A file that fits in memory written over the one there, as before: replacing it by a
        // rename costs ext4 a flush and the old blocks' release, as much as the render.
        remove_stale_temporaries(target_);
        return platform::write_whole_file(target_, held_.bytes());
    }
    if (!open()) return Unexpected(*error_);
    // Closing comes before the rename, so an error reported only on close still leaves the target
    // untouched.
    if (auto closed = file_.close(); !closed) return closed;
    // The bits are copied while the file still has its temporary name, so the target never appears
    // with other permissions than before.
    if (const auto bits = platform::permission_bits(target_)) KESTROVE_TRY(platform::set_permission_bits(temporary_, *bits));
    KESTROVE_TRY(platform::replace_file(temporary_, target_));
    // The temporary name is gone after the rename; the destructor must not discard it any more.
    created_ = false;
    return {};
}

// ---------------------------------------------------------------- spooled

void SpooledPng::append(std::span<const std::uint8_t> bytes) {
    if (error_) return;
    if (!spool_) {
        // Memory fills up first, and only a remainder creates the spool. From then on all bytes go
        // to the spool, so the head followed by the spool is the image in order.
        bytes = head_.take(bytes);
        if (bytes.empty()) return;
        auto spool = platform::create_spool_file();
        if (!spool) {
            error_ = std::move(spool).error();
            return;
        }
        spool_ = std::move(*spool);
    }
    if (auto written = spool_->write_all(bytes); !written) {
        error_ = std::move(written).error();
        return;
    }
    // Counts appended bytes only; overwrite replaces bytes in place and leaves the length alone.
    spooled_ += bytes.size();
}

void SpooledPng::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (error_) return;
    bytes = head_.overwrite(offset, bytes);
    if (bytes.empty()) return;
    // A remainder means that the range reaches past the head. The range must lie within the bytes
    // already appended; then the spool exists.
    if (auto written = spool_->write_at(offset, bytes); !written) error_ = std::move(written).error();
}

Result<void, platform::OsError> SpooledPng::write_out(const Writer& write) {
    if (error_) return Unexpected(*error_);
    KESTROVE_TRY(write(head_.bytes()));
    if (!spool_) return {};
    std::vector<std::uint8_t> buffer(kCopyBytes);
    for (std::uint64_t at = 0; at < spooled_;) {
        const std::size_t got = KESTROVE_TRY(spool_->read_at(at, buffer));
        // Fewer bytes than asked for are fine, as the loop goes on from where the read ended, but
        // zero would make it run forever.
        if (got == 0) return Unexpected(platform::OsError::other("the spool file ended early"));
        KESTROVE_TRY(write(std::span<const std::uint8_t>(buffer.data(), got)));
        at += got;
    }
    return {};
}

// ---------------------------------------------------------------- either

PngOutputFile::PngOutputFile(const std::filesystem::path& path, std::uint64_t counter) : target_(path) {
    std::error_code ec;
    // A rename over a symbolic link would replace the link and not the file it points to, so such
    // a path gets no file_ and commit writes through it from the spool.
    if (!std::filesystem::is_symlink(path, ec) && platform::check_replaceable(path)) file_.emplace(path, counter);
}

Result<void, platform::OsError> PngOutputFile::commit() {
    if (file_) return file_->commit();
    auto through = KESTROVE_TRY(platform::open_for_writing(target_));
    KESTROVE_TRY(spool_.write_out([&](std::span<const std::uint8_t> bytes) { return through.write_all(bytes); }));
    return through.close();
}

// ---------------------------------------------------------------- an output directory

std::string sheet_file_name(std::size_t n) { return fmt::format("sheet-{:03}.png", n); }

OutputDirectorySinks::OutputDirectorySinks(std::filesystem::path dir) : dir_(std::move(dir)) {
    // The levels that do not exist yet, to be removed again after a failed render.
    std::error_code ec;
    // Collects the missing levels deepest first: if only "out" exists, "out/a/b" records "out/a/b"
    // and then "out/a". This must happen before the folders are created.
    for (std::filesystem::path level = dir_; !level.empty() && !std::filesystem::exists(std::filesystem::symlink_status(level, ec));
         level = level.parent_path()) {
        made_.push_back(level);
        // A root path is its own parent, so without this stop the loop would not end.
        if (level == level.parent_path()) break;
    }
    created_ = platform::create_directories(dir_);
    if (!created_) made_.clear();
}

OutputDirectorySinks::~OutputDirectorySinks() {
    // The sheets go first, because their temporary files lie in these folders and would keep them
    // from being empty.
    sheets_.clear();
    // Only empty folders go: what someone else put there meanwhile stays, and so do its parents.
    for (const auto& level : made_) platform::discard_file(level);
}

render::PngSink* OutputDirectorySinks::sink_for(std::size_t index) {
    if (!created_) return &discarded_;
    // The vector holds pointers, so growing it does not move the outputs, and sinks handed out
    // earlier stay valid.
    if (sheets_.size() <= index) sheets_.resize(index + 1);
    // File names count from 1: index 0 becomes sheet-001.png. Asking for the same index again
    // destroys the earlier output and its sink.
    sheets_[index] = std::make_unique<PngOutputFile>(dir_ / sheet_file_name(index + 1), index);
    return &sheets_[index]->sink();
}

// The index must be one for which sink_for has created a sheet; at throws for an index past the
// end.
Result<void, platform::OsError> OutputDirectorySinks::commit_sheet(std::size_t index) {
    return sheets_.at(index)->commit();
}

}  // namespace kestrove
