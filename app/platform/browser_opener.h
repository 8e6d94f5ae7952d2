#pragma once
// Opening a URL in the user's default browser, and the terminal test `serve` needs for it.
#include <string>

#include "render/result.h"

namespace kestrove::platform {

// Starts xdg-open with the URL (through posix_spawnp, never a shell), standard streams on
// /dev/null, and does not wait for it. Fails with the system's text when it cannot be started.
Result<void, std::string> open_in_default_browser(const std::string& url);

// Whether standard error is a terminal.
bool standard_error_is_terminal();

}  // namespace kestrove::platform
