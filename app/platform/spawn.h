#pragma once
// Starting a detached copy of this program (the usage-event sender).
#include <string>
#include <system_error>
#include <vector>

#include "render/result.h"

namespace kestrove::platform {

// Starts the running executable with `args` (argv[1] onwards) and returns as soon as it is
// started; the copy is never waited for and inherits nothing of this process but its
// environment.
// Linux: /proc/self/exe in a new session, standard streams on /dev/null and no other
// descriptor, started through a short-lived intermediate process that is reaped here, so a
// long-running parent collects no zombies. Fails when the executable cannot be named or the
// intermediate process cannot be created; a failure to start the copy itself is not reported.
// Windows: CreateProcessW of the module's own path with CREATE_NO_WINDOW, standard handles on
// NUL and no other inherited handle, the command line quoted by windows_command_line; its
// handles are closed at once. Fails when the path cannot be read or is not Unicode
// (illegal_byte_sequence), NUL cannot be opened or the process cannot be created (the Windows
// error code).
Result<void, std::error_code> spawn_detached_self(const std::vector<std::string>& args);

}  // namespace kestrove::platform
