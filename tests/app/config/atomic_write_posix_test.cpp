/*
 * Checks what atomic writes do with POSIX names, permission bits and file kinds. The name tests
 * only compute a path and touch no disk. The others write inside a TempDir of their own and then
 * look at the target's mode or type. Expected names hold this process's id, because the code under
 * test runs inside the test program.
 */
#include "app/config/atomic_write.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;

std::string pid_text() { return std::to_string(::getpid()); }

unsigned mode_of(const fs::path& path) {
    // Zeroed first, so a failed stat records a test failure and yields mode 0. The mask drops the
    // file type bits: a regular file with st_mode 0100640 gives 0640.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicWrite, TemporaryNameHoldsNamePidAndCounter) {
    EXPECT_EQ(atomic_write_temporary_path("/data/printers.toml", 2).native(), "/data/.printers.toml." + pid_text() + ".2.tmp");
    EXPECT_EQ(atomic_write_temporary_path("printers.toml", 0).native(), "./.printers.toml." + pid_text() + ".0.tmp");
    // A path ending in ".." names no file, so printers.toml takes the place of the name and /data
    // stays the directory.
    EXPECT_EQ(atomic_write_temporary_path("/data/..", 7).native(), "/data/.printers.toml." + pid_text() + ".7.tmp");
    // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, written as EF BF BD.
    EXPECT_EQ(atomic_write_temporary_path("/data/bad\xff.toml", 1).native(),
              "/data/.bad\xEF\xBF\xBD.toml." + pid_text() + ".1.tmp");
}

TEST(AtomicWrite, NewTargetIsTheOwnersOnly) {
    TempDir dir;
    const fs::path target = dir / "printers.toml";
    ASSERT_TRUE(write_file_atomically(target, "first\n"));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, KeepsTheTargetPermissionBits) {
    TempDir dir;
    const fs::path target = dir / "telemetry.toml";
    write_file(target, "old");
    // 0640 differs from the 0600 that a new file gets, so a lost mode would show.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0640u);
}

// Renaming over a pipe or a device node would replace the node itself with a regular file.
TEST(AtomicWrite, OnlyARegularFileOrNothingIsReplaced) {
    TempDir dir;
    std::vector<fs::path> nodes = {dir / "pipe"};
    ASSERT_EQ(::mkfifo(nodes[0].c_str(), 0600), 0);
    // The same device as /dev/null, made here; creating one needs privileges the run may lack.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) nodes.push_back(dir / "null");
    for (const auto& node : nodes) {
        const auto type = fs::symlink_status(node).type();
        auto written = write_file_atomically(node, "x = 1\n");
        ASSERT_FALSE(written.has_value()) << node;
        EXPECT_EQ(written.error().to_string(), "not a regular file") << node;
        EXPECT_EQ(fs::symlink_status(node).type(), type) << node;
    }
    // One entry for each node means that a refused write leaves no temporary file behind.
    EXPECT_EQ(testing::file_names(dir.path()).size(), nodes.size());
}

}  // namespace
}  // namespace kestrove::testing
