/*
 * Starts xdg-open in a session of its own and follows it to its end through the caller's executor.
 * A failed start is the return value of open_in_default_browser. After a successful start the pid
 * goes to watch_exit, which waits on a process descriptor, reaps the child and hands the text from
 * failure_text to on_failure, so a later failure arrives only through that callback.
 */
#include "app/platform/browser_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace kestrove::platform {
namespace {

namespace asio = boost::asio;

std::string system_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// What went wrong with an ended opener, or nothing when it succeeded.
std::string failure_text(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        if (info.si_status == 0) return {};
        return "xdg-open exited with status " + std::to_string(info.si_status);
    }
    // waitid is asked for ended children only, so what remains here is death by signal, where
    // si_status holds the signal number: SIGTERM gives "signal 15".
    return "xdg-open was ended by signal " + std::to_string(info.si_status);
}

// A process descriptor becomes readable when the process ends; the reactor waits for that
// beside everything else, so neither serve nor its shut-down waits for the browser.
void watch_exit(pid_t pid, const asio::any_io_executor& executor, std::function<void(const std::string&)> on_failure) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;  // kernels before 5.3: the opener ends unobserved
    // The stream descriptor owns pidfd and closes it when destroyed; the handler's copy of the
    // shared pointer keeps it open until the wait completes.
    auto descriptor = std::make_shared<asio::posix::stream_descriptor>(executor, pidfd);
    descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                           [descriptor, pid, on_failure = std::move(on_failure)](const boost::system::error_code& ec) {
                               if (ec) return;
                               siginfo_t info{};
                               // This also reaps the child, which would otherwise stay a zombie.
                               // WNOHANG keeps the executor's thread from ever blocking here.
                               if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) return;
                               // With WNOHANG, waitid also returns 0 when no child has ended;
                               // si_pid then stays 0 and info holds no status to report.
                               if (info.si_pid == 0) return;
                               if (auto text = failure_text(info); !text.empty() && on_failure) on_failure(text);
                           });
}

}  // namespace

Result<void, std::string> open_in_default_browser(const std::string& url, const asio::any_io_executor& executor,
                                                  std::function<void(const std::string&)> on_failure) {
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
    if (rc != 0) return Unexpected(system_error_text(rc));
    watch_exit(pid, executor, std::move(on_failure));
    return {};
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kestrove::platform
