// `cmake --install` of this build into an empty prefix: the program is the one file
// PREFIX/bin/kestrove and needs nothing else at run time (font, catalog and browser app are
// embedded); beside it only the notices of what it is built from.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/process.h"

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return fmt::format("'{}'", path.string()); }

// Runs a shell command line; its exit status.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Install, PutsTheOneProgramFileIntoPrefixBin) {
    const fs::path build = fs::path(kestrove_binary()).parent_path();
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    ASSERT_EQ(shell("cmake --install " + quoted(build) + " --prefix " + quoted(prefix) + " >" +
                    quoted(dir / "install.log") + " 2>&1"),
              0)
        << read_file(dir / "install.log");
    std::set<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (entry.is_regular_file()) installed.insert(fs::relative(entry.path(), prefix).string());
    EXPECT_EQ(installed, (std::set<std::string>{"bin/kestrove", "share/doc/kestrove/copyright"}));
    // Where Debian keeps a package's copyright file: the notices the build wrote.
    EXPECT_EQ(read_file(prefix / "share/doc/kestrove/copyright"), read_file(build / "NOTICE"));
    struct stat st {};
    ASSERT_EQ(::stat((prefix / "bin/kestrove").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // Run from an empty folder with an empty configuration directory: the version, the
    // catalog and a rendered text line (the font) all come from the one file.
    const fs::path work = dir / "work";
    fs::create_directories(work);
    write_file(work / "receipt.hex", "1b 40 48 69 0a 1d 56 41 00\n");
    const std::string env = "cd " + quoted(work) + " && env -i PATH=/usr/bin:/bin DO_NOT_TRACK=1 KESTROVE_CONFIG_DIR=" +
                            quoted(dir / "config") + " " + quoted(prefix / "bin/kestrove");
    ASSERT_EQ(shell(env + " --version >version.txt 2>&1"), 0) << read_file(work / "version.txt");
    EXPECT_EQ(read_file(work / "version.txt"), run_kestrove({"--version"}).out);
    ASSERT_EQ(shell(env + " profiles list >profiles.txt 2>&1"), 0) << read_file(work / "profiles.txt");
    EXPECT_NE(read_file(work / "profiles.txt").find("REFERENCE"), std::string::npos);
    ASSERT_EQ(shell(env + " render receipt.hex -o receipt.png 2>render.txt"), 0) << read_file(work / "render.txt");
    EXPECT_EQ(read_file(work / "receipt.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace kestrove::testing
