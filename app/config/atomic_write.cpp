/*
 * Replaces a file by writing the new content to a temporary beside it and renaming that over the
 * target, so the target is never half written. write_file_atomically names the temporary from the
 * process id and a process-wide counter, then write_through carries out the steps.
 * remove_stale_temporaries reads those names back to find what ended processes left behind, so the
 * name format in atomic_write_temporary_path and temporary_owner must change together.
 */
#include "app/config/atomic_write.h"
#include "app/core/text_forms.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/config/paths.h"
#include "app/platform/file_io.h"
#include "app/platform/path_text.h"

namespace kestrove {
namespace {

// Relaxed increments are enough: the counter only keeps names within this process distinct and
// orders no other memory.
std::atomic<std::uint64_t> write_counter{0};

// The order matters: the content is synced before the rename, so that after a crash the target
// name does not lead to data that never reached the disk.
Result<void, IoError> write_through(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                    std::string_view content) {
    auto file = KESTROVE_TRY(platform::create_new_file(temporary, 0600));
    KESTROVE_TRY(file.write_all(content));
    KESTROVE_TRY(file.sync());
    KESTROVE_TRY(file.close());
    // Done before the rename so that the target does not appear with the wrong mode. Without an
    // existing target the file keeps 0600.
    if (const auto bits = platform::permission_bits(target)) KESTROVE_TRY(platform::set_permission_bits(temporary, *bits));
    KESTROVE_TRY(platform::replace_file(temporary, target));
    return {};
}

// A decimal number as this writer writes one: digits only, no leading zero.
std::optional<std::uint64_t> plain_decimal(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The process id in ".NAME.PID.COUNTER.tmp", or nothing when `file` is not such a name.
std::optional<std::uint64_t> temporary_owner(std::string_view file, std::string_view name) {
    const std::string prefix = fmt::format(".{}.", name);
    constexpr std::string_view kSuffix = ".tmp";
    if (file.size() <= prefix.size() + kSuffix.size() || !file.starts_with(prefix) || !file.ends_with(kSuffix))
        return std::nullopt;
    // For ".printers.toml.4711.3.tmp" the middle is "4711.3": owner 4711, counter 3.
    const std::string_view middle = file.substr(prefix.size(), file.size() - prefix.size() - kSuffix.size());
    const std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto pid = plain_decimal(middle.substr(0, dot));
    if (!pid || *pid == 0 || !plain_decimal(middle.substr(dot + 1))) return std::nullopt;
    return pid;
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::string name = lossy_utf8(platform::path_text(file_name_or(target, "printers.toml")));
    std::error_code ec;
    std::filesystem::directory_iterator entries(parent_or_current(target), ec);
    // Cleanup is best effort: a directory that cannot be opened is left alone without an error.
    if (ec) return;
    const auto own = static_cast<std::uint64_t>(platform::current_process_id());
    for (const auto& entry : entries) {
        const auto pid = temporary_owner(platform::path_text(entry.path().filename()), name);
        // A temporary of this process may belong to a write still in progress on another thread.
        if (!pid || *pid == own) continue;
        // symlink_status looks at the entry itself: a link is never followed, nor removed.
        if (!std::filesystem::is_regular_file(entry.symlink_status(ec)) || ec) continue;
        // The range test must come before the cast to long. A process id that has been reused
        // counts as alive, so its file stays for a later run.
        if (*pid > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
            platform::process_exists(static_cast<long>(*pid)))
            continue;
        platform::discard_file(entry.path());
    }
}

std::filesystem::path atomic_write_temporary_path(const std::filesystem::path& target, std::uint64_t counter) {
    const std::string name = lossy_utf8(platform::path_text(file_name_or(target, "printers.toml")));
    // Sharing the target's directory keeps the rename within one file system.
    return parent_or_current(target) /
           platform::path_from_text(fmt::format(".{}.{}.{}.tmp", name, platform::current_process_id(), counter));
}

Result<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view content) {
    const std::uint64_t counter = write_counter.fetch_add(1, std::memory_order_relaxed);
    const std::filesystem::path temporary = atomic_write_temporary_path(target, counter);
    // The rename would put a regular file in place of a pipe or a device node.
    KESTROVE_TRY(platform::check_replaceable(target));
    auto written = write_through(temporary, target, content);
    if (!written) {
        // The target still has its old content when a step before the rename fails; the caller
        // gets that step's error.
        platform::discard_file(temporary);
        return written;
    }
    // The rename is durable only once its directory entry is on disk.
    platform::sync_directory(parent_or_current(target));
    // The outcome of the directory sync is not reported, since the new content is already in
    // place.
    return {};
}

}  // namespace kestrove
