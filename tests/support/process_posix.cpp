/*
 * Spawns the program under test with its standard streams on pipes, gathers what it writes and
 * reaps it; also makes the loopback sockets the tests use. The constructor builds environment,
 * arguments and pipes, spawns, and feeds any given input. From then on output moves only when
 * pump() runs, called while writing input, while waiting for a text and while waiting for the
 * exit. A descriptor of -1 marks a closed pipe end, and `reaped_` records that the pid is no
 * longer ours to signal or wait for.
 */
#include "tests/support/process.h"

#include "tests/support/child_environment.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kestrove::testing {

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

int closed_loopback_port() {
    // Bound, never listened on and never closed: connections to it are refused for the whole
    // run, and no other socket (another test's listener) can be given the port meanwhile.
    static const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below then tells which one it
        // chose.
        addr.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    return port;
}

int open_loopback_listener(std::uint16_t& port, int receive_buffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen because accepted connections take their buffer size from the listener, and
    // the TCP window scale is settled during the handshake.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

void close_listener(SocketHandle listener) { ::close(listener); }

// Reads the flags first and adds to them, so that other descriptor flags stay as they were.
void keep_from_children(SocketHandle socket) { ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) | FD_CLOEXEC); }

static void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

ChildProcess::ChildProcess(const std::vector<std::string>& args, const RunOptions& options,
                           bool keep_stdin_open) {
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e) inherited.emplace_back(*e);
    // The temporary configuration directory, if one is made, goes into `config_` and so lives as
    // long as this object, not just as long as the constructor.
    const Environment env = child_environment(inherited, /*ignore_case=*/false, options, config_);
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into env_strings, so they are taken only once it is complete: growing it
    // would move the strings. argv below follows the same order.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings = options.launcher;
    argv_strings.push_back(kestrove_binary());
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec leaves the child only the copies that dup2 makes on 0, 1 and 2. Were it to
    // inherit the write end of its own stdin pipe, it would never read end of file there.
    if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    bool use_stdin_pipe = keep_stdin_open || options.stdin_data.has_value();
    if (use_stdin_pipe) posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&fa, options.working_dir.c_str());
    // The child inherits the descriptor limit at spawn: lowered for it, restored here at once.
    rlimit saved{};
    const bool limit_files = options.open_files_limit.has_value() && ::getrlimit(RLIMIT_NOFILE, &saved) == 0;
    if (limit_files) {
        rlimit lowered = saved;
        // Only the soft limit changes, and it is never raised: with 1024 saved, a request for 4096
        // leaves 1024 and one for 64 gives 64. The untouched hard limit is what allows the restore
        // after the spawn.
        lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, *options.open_files_limit);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    if (options.stdout_closed) {
        ::close(out_pipe[0]);
        // The -1 is carried into out_fd_, where poll skips it and pump() counts the stream as
        // closed.
        out_pipe[0] = -1;
    }
    // A launcher may be a bare command name, so posix_spawnp looks it up in PATH; without one the
    // binary's path is used as it stands. Both return the error number rather than set errno,
    // hence strerror(rc) below.
    int rc = (options.launcher.empty() ? ::posix_spawn : ::posix_spawnp)(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    if (limit_files) ::setrlimit(RLIMIT_NOFILE, &saved);
    // The parent must drop its copies of the child's ends: while it held a write end, reading the
    // output would never reach end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed: " + std::string(std::strerror(rc)));
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // pump() reads until nothing is left, so a blocking descriptor would hang it after the last
    // available byte.
    if (out_fd_ >= 0) set_nonblocking(out_fd_);
    set_nonblocking(err_fd_);
    // Closing after the data gives the child its end of input. With keep_stdin_open the pipe stays
    // open for later write_stdin() calls.
    if (options.stdin_data) {
        write_stdin(*options.stdin_data);
        if (!keep_stdin_open) close_stdin();
    } else if (!keep_stdin_open) {
        close_stdin();
    }
}

// A child nobody waited for is killed, then waited for so that it leaves no zombie.
ChildProcess::~ChildProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    for (int fd : {in_fd_, out_fd_, err_fd_})
        if (fd >= 0) ::close(fd);
}

// Needs the stdin pipe still open. With SIGPIPE ignored, which holds for the whole test program
// from here on, writing to a child that has closed its input fails with EPIPE and ends the loop
// instead of killing the tests.
void ChildProcess::write_stdin(std::string_view bytes) {
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < bytes.size()) {
        // Drain output while writing so a child blocked on a full pipe cannot deadlock us.
        pollfd fds[3] = {{in_fd_, POLLOUT, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (::poll(fds, 3, 1000) < 0) break;
        if (fds[1].revents || fds[2].revents) pump(std::chrono::milliseconds(0));
        if (fds[0].revents & (POLLERR | POLLHUP)) break;
        if (fds[0].revents & POLLOUT) {
            ssize_t n = ::write(in_fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
}

void ChildProcess::close_stdin() {
    if (in_fd_ >= 0) ::close(in_fd_);
    // The -1 makes a second call, and the destructor, leave alone a descriptor number that may
    // since have been reused.
    in_fd_ = -1;
}

// Once reaped, the pid may already name another process.
void ChildProcess::signal(int signo) {
    if (!reaped_ && pid_ > 0) ::kill(pid_, signo);
}

// Reads whatever is available within `timeout`; returns false once both pipes are closed.
bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int nfds = 0;
    for (auto& f : fds) if (f.fd >= 0) ++nfds;
    if (nfds == 0) return false;
    int rc = ::poll(fds, 2, static_cast<int>(timeout.count()));
    // True here says only that a pipe is still open, not that anything was read: a timeout and an
    // interrupted poll both end up here.
    if (rc <= 0) return true;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        // Any event counts, not just POLLIN, since a closed writer may show as POLLHUP alone and
        // only a read of 0 retires the descriptor.
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        for (;;) {
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) { (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n)); continue; }
            if (n == 0) { ::close(fds[i].fd); (i == 0 ? out_fd_ : err_fd_) = -1; }
            break;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

// Pumping between the checks for exit keeps a child with much output from blocking on a full pipe.
// A second call skips the loop and reports the stored status again.
ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        pump(std::chrono::milliseconds(20));
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) { reaped_ = true; break; }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
    }
    // The child is gone; read what is left in the pipes (descendants may hold them, so bound it).
    auto drain_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Ends as soon as both pipes reach end of file, normally well before the deadline.
    while (pump(std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < drain_deadline) {}
    // Exit status 3 stays 3; a child ended by SIGKILL (9), as after a timeout, gives 137.
    result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    // Holds the output since the start, including what wait_for_stdout() has already searched.
    result.out = out_;
    result.err = err_;
    return result;
}

}  // namespace kestrove::testing
