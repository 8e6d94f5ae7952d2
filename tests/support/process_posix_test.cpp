// The black-box harness itself: a child is never signalled once its pid is free for reuse.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "tests/support/process.h"

namespace {

std::mutex kills_mutex;
std::vector<pid_t> kills;

}  // namespace

// Every kill() of this program passes through here, so the test sees which pids were signalled.
extern "C" int kill(pid_t pid, int signo) {
    {
        std::lock_guard lock(kills_mutex);
        kills.push_back(pid);
    }
    return static_cast<int>(::syscall(SYS_kill, pid, signo));
}

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

std::vector<pid_t> kills_of(pid_t pid) {
    std::lock_guard lock(kills_mutex);
    std::vector<pid_t> of;
    for (pid_t p : kills)
        if (p == pid) of.push_back(p);
    return of;
}

TEST(ChildProcess, SignalsARunningChild) {
    // Reading a standard input that stays open, it runs until it is signalled.
    ChildProcess child({"render", "-"}, {}, /*keep_stdin_open=*/true);
    child.signal(SIGKILL);
    EXPECT_EQ(kills_of(child.pid()).size(), 1u);
    EXPECT_EQ(child.wait(20s).exit_code, 128 + SIGKILL);
}

TEST(ChildProcess, NeverSignalsAReapedChild) {
    ChildProcess child({"--version"}, {});
    ASSERT_EQ(child.wait(20s).exit_code, 0);
    child.signal(SIGINT);
    child.signal(SIGKILL);
    EXPECT_TRUE(kills_of(child.pid()).empty()) << "the pid may name another process by now";
}

}  // namespace
}  // namespace kestrove::testing
