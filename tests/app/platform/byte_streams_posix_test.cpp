// write_whole_file writes over an existing file and cuts it to the new length: whatever the
// old file held, afterwards it holds exactly the new bytes, and a write that fails part way
// leaves none of the old ones.
#include "app/platform/byte_streams.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tests/support/files.h"

namespace kestrove::platform {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Replacement {
    const char* name;
    std::optional<std::string> old_content;  // nothing: no file there
    std::string new_content;
};

TEST(PosixByteStreams, FileHoldsExactlyTheNewBytesWhateverWasThere) {
    const Replacement cases[] = {
        {"absent", std::nullopt, "\x89PNG\r\n\x1a\n"},
        {"longer old file", std::string(10000, 'o'), "\x89PNG\r\n\x1a\n"},
        {"shorter old file", "old", std::string(9000, 'n')},
        {"same length", "abcdef", "ghijkl"},
        {"nothing new over something", "old", ""},
        {"binary bytes", "old old old", std::string("P\0\xff\n\r\x1a", 6)},
    };
    for (const Replacement& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto path = dir / "out.png";
        if (c.old_content) testing::write_file(path, *c.old_content);
        const auto written = write_whole_file(path, bytes_of(c.new_content));
        ASSERT_TRUE(written) << written.error().description;
        EXPECT_EQ(testing::read_file(path), c.new_content);
    }
}

TEST(PosixByteStreams, DevicesAreWrittenWithoutBeingCut) {
    const auto written = write_whole_file("/dev/null", bytes_of("sheet"));
    EXPECT_TRUE(written) << written.error().description;
}

TEST(PosixByteStreams, FailedWriteLeavesNoneOfTheOldBytes) {
    testing::TempDir dir;
    const auto path = dir / "out.png";
    testing::write_file(path, std::string(4096, 'o'));
    // A child whose files may not grow past 1000 bytes: the write of 3000 stops there.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        const auto written = write_whole_file(path, bytes_of(std::string(3000, 'n')));
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the write was expected to fail";
    EXPECT_EQ(testing::read_file(path).find('o'), std::string::npos);
}

}  // namespace
}  // namespace kestrove::platform
