#include "app/platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace kestrove::platform {
namespace {

constexpr const char* kSelfExe = "/proc/self/exe";

// Only async-signal-safe calls from here on: the parent may have other threads, so the
// forked children must not allocate or take locks.
[[noreturn]] void exec_grandchild(char* const* argv) {
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) _exit(127);
    for (int fd = 0; fd <= 2; ++fd) {
        if (null_fd != fd && dup2(null_fd, fd) < 0) _exit(127);
    }
    // Nothing else of the parent's (sockets, lock files, pipes of a test harness) may leak.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) close(fd);
    }
    execve(kSelfExe, argv, environ);
    _exit(127);
}

}  // namespace

Result<void, std::error_code> spawn_detached_self(const std::vector<std::string>& args) {
    // Build argv before forking: the children may not allocate.
    char exe_path[PATH_MAX];
    ssize_t n = readlink(kSelfExe, exe_path, sizeof exe_path - 1);
    if (n < 0) return Unexpected(std::error_code(errno, std::generic_category()));
    exe_path[n] = '\0';
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.emplace_back(exe_path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t middle = fork();
    if (middle < 0) return Unexpected(std::error_code(errno, std::generic_category()));
    if (middle == 0) {
        // The intermediate: a new session, one more fork, and gone, so that the copy is
        // adopted by init and this process never has to wait for it.
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) exec_grandchild(argv.data());
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
}

}  // namespace kestrove::platform
