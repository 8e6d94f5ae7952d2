// The program's name in its usage whatever its file is called: a POSIX shell runs it by a link.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

TEST(Help, ProgramNameIsFixedWhateverTheFileIsCalled) {
    kestrove::testing::TempDir dir;
    std::filesystem::path renamed = dir / "other-name";
    std::filesystem::create_symlink(kestrove::testing::kestrove_binary(), renamed);
    std::string command = "DO_NOT_TRACK=1 '" + renamed.string() + "' render 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(output.find("Usage: kestrove render [OPTIONS] <SOURCE>"), std::string::npos) << output;
    EXPECT_EQ(output.find("other-name"), std::string::npos);
}

}  // namespace
