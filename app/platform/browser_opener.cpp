/*
 * Starts xdg-open on a URL as a child process in its own session and reports only whether the
 * start worked; a second function tests standard error for a terminal.
 */
#include "app/platform/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace kestrove::platform {

Result<void, std::string> open_in_default_browser(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number instead of setting errno, so rc itself is turned into
    // text: ENOENT gives "No such file or directory (os error 2)".
    if (rc != 0) return Unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    return {};
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kestrove::platform
