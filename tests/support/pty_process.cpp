/*
 * Runs the kestrove binary on a pseudo-terminal, so that tests can type at it and read what it
 * shows. The constructor builds arguments and environment, forks, and wires the child's
 * descriptors 0 to 2 to the terminal, to files or to nothing. Afterwards the test works on the
 * master side: wait_for() and wait_exit() both read through read_some(), which appends to output_.
 * reaped_ records that wait_exit() has collected the child, after which pid_ is no longer
 * signalled.
 */
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrove::testing {
namespace {

std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

PtyProcess::PtyProcess(std::vector<std::string> args, PtyOptions options) {
    int slave = -1;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    termios tio{};
    ::tcgetattr(slave, &tio);
    // Without output processing "\n" is not turned into "\r\n", so output_ holds the bytes as the
    // child wrote them.
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &tio);
    const std::string slave_path = ::ttyname(slave) ? ::ttyname(slave) : "";

    // This list is the child's whole environment; nothing is inherited from the test's own.
    std::vector<std::string> env = {"DO_NOT_TRACK=1", "KESTROVE_CONFIG_DIR=" + config_.path().string(),
                                    "KESTROVE_TELEMETRY_ENDPOINT=http://127.0.0.1:" +
                                        std::to_string(closed_loopback_port()) + "/i/v0/e/",
                                    "PATH=/usr/bin:/bin", "TERM=xterm"};
    for (const auto& entry : options.env) {
        // An option replaces the entry of the same name: "TERM=dumb" removes "TERM=xterm" first,
        // so no name appears twice.
        std::erase_if(env, [&](const std::string& e) { return env_name(e) == env_name(entry); });
        env.push_back(entry);
    }
    args.insert(args.begin(), kestrove_binary());
    // Everything the child needs is built before the fork: it only makes system calls.
    std::vector<char*> argv, envp;
    // argv and envp point into args and env, which must not change from here until the exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const PtyStream* streams[3] = {&options.in, &options.out, &options.err};

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(master_);
        ::setsid();
        int terminal = slave;
        if (options.controlling_terminal) {
            ::ioctl(slave, TIOCSCTTY, 0);
        } else {
            // A fresh descriptor opened with O_NOCTTY in the new session: no console device.
            ::close(slave);
            terminal = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
            if (terminal < 0) ::_exit(126);
        }
        for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal, fd);
        if (terminal > 2) ::close(terminal);
        for (int fd = 0; fd <= 2; ++fd) {
            const PtyStream& stream = *streams[fd];
            if (stream.kind == PtyStream::Kind::Closed) {
                ::close(fd);
            } else if (stream.kind == PtyStream::Kind::File) {
                const int opened = ::open(stream.path.c_str(), stream.flags, 0600);
                if (opened < 0) ::_exit(126);
                // If standard input was closed just before, a file for standard output opens as 0;
                // moving it to 1 and closing 0 leaves input closed again.
                if (opened != fd) {
                    ::dup2(opened, fd);
                    ::close(opened);
                }
            }
        }
        // Closed streams stay closed: nothing else may be left on 0 to 2.
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
}

PtyProcess::~PtyProcess() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
}

// The search covers all output since `from`, not just the latest read, so a needle split across
// two reads is still found.
bool PtyProcess::wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (output_.find(needle, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !read_some(left)) return output_.find(needle, from) != std::string::npos;
    }
    return true;
}

void PtyProcess::type(std::string_view keys) { (void)::write(master_, keys.data(), keys.size()); }

void PtyProcess::signal(int signal_number) {
    if (!reaped_) ::kill(pid_, signal_number);
}

// Reading between the polls keeps a child that writes much from blocking on a full terminal. Death
// by signal gives 128 plus its number, so SIGKILL (9) gives 137; -1 means the time ran out, and
// the child is left running.
int PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        read_some(std::chrono::milliseconds(20));
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            // Output written just before the exit may still be buffered, so reading goes on until
            // 50 ms pass without any or the terminal ends.
            while (read_some(std::chrono::milliseconds(50))) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

// False covers a timeout, an error and the end alike; on Linux, reading the master fails with EIO
// once no process holds the slave open.
bool PtyProcess::read_some(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const auto n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace kestrove::testing
