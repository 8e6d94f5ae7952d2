#pragma once
// Opening a URL in the user's default browser, and the terminal test `serve` needs for it.
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "render/result.h"

namespace kestrove::platform {

// Starts the system's opener with the URL as one argument, never through a shell, and does
// not wait for it. Fails with the system's text when it cannot be started. Once started, its
// end is watched on `executor` without blocking anything, and when it exits with a status
// other than 0 or is ended by a signal, `on_failure` is called there with a text that says so
// ("xdg-open exited with status 3").
// Linux: xdg-open through posix_spawnp, standard streams on /dev/null, reaped on `executor`.
// Windows: the default browser's own command from its file association
// (browser_opener_windows.h), by CreateProcessW.
Result<void, std::string> open_in_default_browser(const std::string& url, const boost::asio::any_io_executor& executor,
                                                  std::function<void(const std::string&)> on_failure);

// Whether standard error is a terminal (on Windows: a console).
bool standard_error_is_terminal();

}  // namespace kestrove::platform
