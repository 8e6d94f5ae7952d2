#pragma once
// Replaces a whole file so that readers see the complete old or the complete new
// content, never a part. Every settings file of the program is written this way.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/core/errors.h"
#include "render/result.h"

namespace kestrove {

// Writes `content` to ".NAME.PID.COUNTER.tmp" beside `target` (created exclusively, mode
// 0600), flushes it to disk, gives it the target's permission bits when the target exists,
// renames it over the target and flushes the directory. On failure the temporary file is
// removed, the target is untouched and the error of the failed step is returned. The
// target's directory must exist. COUNTER is process-wide and taken even by calls that fail.
// Only a regular file, a symbolic link or nothing is replaced: another kind of target (a
// pipe, a device) fails with "not a regular file" and is left as it is.
Result<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view content);

// The temporary path that a write to `target` with counter value `counter` goes through.
std::filesystem::path atomic_write_temporary_path(const std::filesystem::path& target, std::uint64_t counter);

// Removes, beside `target`, the temporary files of writers that no longer run: regular files
// named exactly as write_file_atomically names them for this target, whose process id belongs
// to no process. A writer killed halfway leaves such a file behind. Best effort, never fails.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace kestrove
