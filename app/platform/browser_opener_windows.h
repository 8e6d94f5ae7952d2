#pragma once
// The Windows default-browser opener in its two parts: finding the browser's command, and
// starting a given command on a URL (which tests call with a command of their own).
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "render/result.h"

namespace kestrove::platform {

// Gives the command template of the default browser, or the text of why there is none.
using BrowserCommandLookup = std::function<Result<std::string, std::string>()>;

// The "open" command of the http protocol's association (AssocQueryStringW, which follows the
// user's choice), else that of .html; the system's text when neither is registered.
Result<std::string, std::string> default_browser_command();

// Starts the command that `lookup` gives with `url` in place of its %1 (one argument whatever
// the URL holds), by CreateProcessW: never a shell, no inherited handles, no console window.
// The program is the command's first token, used as the application name when it is an
// absolute path. Fails with the lookup's text or the system's text when it cannot be started;
// once started, its end is awaited on `executor` and an exit status other than 0 calls
// `on_failure` there ("firefox.exe exited with status 1").
Result<void, std::string> open_with_browser_command(const BrowserCommandLookup& lookup, const std::string& url,
                                                    const boost::asio::any_io_executor& executor,
                                                    std::function<void(const std::string&)> on_failure);

}  // namespace kestrove::platform
