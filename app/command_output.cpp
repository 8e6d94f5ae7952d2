/*
 * Writes and flushes within one call, so that a failure held back by stdio buffering comes back as
 * the command's error.
 */
#include "app/command_output.h"

#include <cerrno>
#include <cstdio>

namespace kestrove {

CommandResult write_command_output(std::string_view text) {
    // Cleared so that a code left by an earlier call is not reported; EIO stands in when none is
    // set.
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    if (written != text.size() || std::fflush(stdout) != 0) {
        const int code = errno != 0 ? errno : EIO;
        std::clearerr(stdout);
        return Unexpected(CliError::write_human_output(IoError::from_errno(code)));
    }
    return {};
}

}  // namespace kestrove
