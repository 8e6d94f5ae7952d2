#include "app/platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <semaphore>

#include "app/platform/console.h"

namespace kestrove {

Result<void, platform::OsError> StringWriter::write(std::string_view part) {
    if (writes >= fail_after) return Unexpected(platform::OsError::from_errno(EPIPE));
    ++writes;
    text += part;
    return {};
}

namespace {
// A semaphore rather than a mutex: the holder may resume on another thread.
std::binary_semaphore& stdout_permit() {
    static std::binary_semaphore permit{1};
    return permit;
}
}  // namespace

LockedStdout lock_standard_output() {
    stdout_permit().acquire();
    return LockedStdout();
}

void LockedStdout::release() {
    if (!held_) return;
    std::fflush(stdout);
    held_ = false;
    stdout_permit().release();
}

Result<void, platform::OsError> LockedStdout::write(std::string_view text) {
    if (!held_) return Unexpected(platform::OsError::other("standard output is not locked"));
    if (text.empty()) return {};
    return write_standard_stream(StandardStream::Output, text);
}

// Every write is already out: there is no buffer of our own to flush.
Result<void, platform::OsError> LockedStdout::flush() {
    if (!held_) return Unexpected(platform::OsError::other("standard output is not locked"));
    return {};
}

}  // namespace kestrove
