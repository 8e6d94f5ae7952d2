#pragma once
// Starting a detached copy of this program (the usage-event sender).
#include <string>
#include <system_error>
#include <vector>

#include "render/result.h"

namespace kestrove::platform {

// Starts the running executable (/proc/self/exe) with `args` (argv[1] onwards) in a new
// session, standard streams on /dev/null and no other inherited descriptor, and returns as
// soon as it is started; the copy is never waited for. It is started through a short-lived
// intermediate process that is reaped here, so a long-running parent collects no zombies.
// Fails when the executable cannot be named or the intermediate process cannot be created;
// a failure to start the copy itself is not reported.
Result<void, std::error_code> spawn_detached_self(const std::vector<std::string>& args);

}  // namespace kestrove::platform
