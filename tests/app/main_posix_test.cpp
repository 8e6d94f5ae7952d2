// Process entry with standard streams closed: descriptors the program opens (its event
// descriptors, sockets) never stand in for a standard stream, so found printers are not
// written into one of them; the closed stream still fails as a closed one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/discovery_listeners.h"
#include "tests/support/pty_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProcessEntry, ClosedStandardStreamsAreOpenedOnDevNull) {
    LoopbackListener printer("127.0.0.5");
    const std::string port = std::to_string(printer.port());
    struct Case {
        const char* name;
        bool close_input;
    };
    for (const Case& c : {Case{"standard output closed", false}, Case{"standard input and output closed", true}}) {
        SCOPED_TRACE(c.name);
        PtyOptions options;
        options.out = PtyStream::closed();
        if (c.close_input) options.in = PtyStream::closed();
        PtyProcess discover({"printers", "discover", "--subnet", "127.0.0.4/30", "--port", port}, options);
        EXPECT_EQ(discover.wait_exit(30s), 1) << discover.output();
        // Standard error is the terminal: the found printer could not be written anywhere.
        EXPECT_NE(discover.output().find("error: could not write command output: Bad file descriptor (os error 9)\n"),
                  std::string::npos)
            << discover.output();
    }
}

// The arguments come from main's argv: a chroot or sandbox without /proc still runs commands.
// Standard output only: the sanitizers warn on standard error without /proc.
TEST(ProcessEntry, ArgumentsNeedNoProcFileSystem) {
    if (geteuid() != 0 || std::system("unshare --mount true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    const std::string command = "unshare --mount --fork sh -c 'umount -l /proc && test ! -e /proc/self && exec \"$0\" "
                                "--version' '" + kestrove_binary() + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output, "kestrove 0.5.0\n");
}

}  // namespace
}  // namespace kestrove::testing
