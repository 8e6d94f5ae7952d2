// A selection list on the termios back end of a pseudo-terminal: raw mode while it runs, and
// the settings restored afterwards, also when the process is ended by a signal in the middle.
#include "app/prompt/select.h"
#include "app/platform/terminal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kestrove {
namespace {

// Reads what the child drew until `needle` shows up (bounded wait).
bool read_until(int master, const std::string& needle, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct pollfd fd {master, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int wait_child(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
}

// The child runs a selection list on the pty (stdin and stderr) and prints the answer.
// `before` receives the pty's modes as they are before the child can change them.
pid_t start_prompt(int& master, int& slave, struct termios* before = nullptr) {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    if (before) {
        EXPECT_EQ(::tcgetattr(slave, before), 0);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        auto terminal = platform::open_standard_terminal();
        if (!terminal) ::_exit(3);
        prompt::SelectConfig config;
        config.title = "Transport";
        config.options = {"usb", "network"};
        auto chosen = prompt::run_select(*terminal, config);
        if (!chosen) ::_exit(4);
        ::_exit(static_cast<int>(10 + *chosen));
    }
    return pid;
}

// A selection list in a child on a new pseudo-terminal; the terminal is closed at the end.
struct PromptChild {
    int master = -1, slave = -1;
    struct termios before {};
    pid_t pid = -1;
    std::string seen;
    // Starts the child; false when its list never showed.
    bool start() {
        pid = start_prompt(master, slave, &before);
        return read_until(master, "type to filter", seen);
    }
    ~PromptChild() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

TEST(PosixTerminal, RawWhilePromptingAndRestoredAfter) {
    PromptChild prompt;
    ASSERT_TRUE(prompt.start()) << prompt.seen;
    struct termios during {};
    ASSERT_EQ(::tcgetattr(prompt.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    ASSERT_EQ(::write(prompt.master, "\x1b[B\r", 4), 4);  // Down, Enter
    const int status = wait_child(prompt.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);  // "network"
    struct termios after {};
    ASSERT_EQ(::tcgetattr(prompt.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, prompt.before.c_lflag);
    EXPECT_EQ(after.c_iflag, prompt.before.c_iflag);
}

TEST(PosixTerminal, SignalDuringPromptRestoresTheTerminal) {
    PromptChild prompt;
    ASSERT_TRUE(prompt.start()) << prompt.seen;
    ASSERT_EQ(::kill(prompt.pid, SIGTERM), 0);
    const int status = wait_child(prompt.pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    struct termios after {};
    ASSERT_EQ(::tcgetattr(prompt.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, prompt.before.c_lflag);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
}

}  // namespace
}  // namespace kestrove
