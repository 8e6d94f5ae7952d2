// The terminal restore on terminating signals, in a forked child whose standard output is a
// pipe: the armed sequence is written, then the signal ends the process as it would have; a
// signal the process ignores stays ignored; a disarmed guard writes nothing.
#include "app/platform/terminal_restore.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestrove::platform {
namespace {

struct Outcome {
    int status = 0;
    std::string written;
};

// Runs `body` in a child with standard output on a pipe, then exits 7.
template <class Body>
Outcome in_child(Body body) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        body();
        ::_exit(7);
    }
    ::close(pipe_fds[1]);
    Outcome outcome;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        outcome.written.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(pid, &outcome.status, 0);
    return outcome;
}

TEST(TerminalRestoreGuard, SignalWritesTheSequenceThenEndsTheProcess) {
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const Outcome armed = in_child([&] {
            TerminalRestoreGuard guard(StandardStream::Output, "\x1b[?25h\x1b[?1049l");
            ::raise(signal_number);
        });
        ASSERT_TRUE(WIFSIGNALED(armed.status));
        EXPECT_EQ(WTERMSIG(armed.status), signal_number);
        EXPECT_EQ(armed.written, "\x1b[?25h\x1b[?1049l");
    }
}

TEST(TerminalRestoreGuard, IgnoredSignalAndDisarmedGuard) {
    const Outcome ignored = in_child([] {
        ::signal(SIGHUP, SIG_IGN);
        TerminalRestoreGuard guard(StandardStream::Output, "restored");
        ::raise(SIGHUP);
    });
    ASSERT_TRUE(WIFEXITED(ignored.status));
    EXPECT_EQ(WEXITSTATUS(ignored.status), 7);
    EXPECT_EQ(ignored.written, "");

    const Outcome disarmed = in_child([] {
        { TerminalRestoreGuard guard(StandardStream::Output, "restored"); }
        ::raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(disarmed.status));
    EXPECT_EQ(WTERMSIG(disarmed.status), SIGTERM);
    EXPECT_EQ(disarmed.written, "");
}

}  // namespace
}  // namespace kestrove::platform
