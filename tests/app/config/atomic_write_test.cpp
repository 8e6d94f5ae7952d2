#include "app/config/atomic_write.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string pid_text() { return std::to_string(::getpid()); }

// Files in a directory other than the expected ones (temporary files left behind).
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicWrite, TemporaryNameHoldsNamePidAndCounter) {
    EXPECT_EQ(atomic_write_temporary_path("/data/printers.toml", 2).native(), "/data/.printers.toml." + pid_text() + ".2.tmp");
    EXPECT_EQ(atomic_write_temporary_path("printers.toml", 0).native(), "./.printers.toml." + pid_text() + ".0.tmp");
    EXPECT_EQ(atomic_write_temporary_path("/data/..", 7).native(), "/data/.printers.toml." + pid_text() + ".7.tmp");
    EXPECT_EQ(atomic_write_temporary_path("/data/bad\xff.toml", 1).native(),
              "/data/.bad\xEF\xBF\xBD.toml." + pid_text() + ".1.tmp");
}

TEST(AtomicWrite, CreatesReplacesAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path target = dir / "printers.toml";
    ASSERT_TRUE(write_file_atomically(target, "first\n"));
    EXPECT_EQ(read_file(target), "first\n");
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"printers.toml"});
}

TEST(AtomicWrite, KeepsTheTargetPermissionBits) {
    TempDir dir;
    const fs::path target = dir / "telemetry.toml";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0640u);
}

TEST(AtomicWrite, BareFileNameGoesThroughTheCurrentDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const auto written = write_file_atomically("printers.toml", "x = 1\n");
    fs::current_path(before);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(dir / "printers.toml"), "x = 1\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"printers.toml"});
}

TEST(AtomicWrite, MissingDirectoryFailsWithoutCreatingIt) {
    TempDir dir;
    const auto written = write_file_atomically(dir / "absent" / "printers.toml", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_code, ENOENT);
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "printers.toml";
    fs::create_directory(target);  // a directory cannot be replaced by a file
    write_file(target / "inside", "keep");
    const auto written = write_file_atomically(target, "new");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().os_code.has_value());
    EXPECT_EQ(read_file(target / "inside"), "keep");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"printers.toml"});
}

// A leftover under the next temporary name fails that call, which removes the leftover
// and still uses up its counter value: the next call takes the value after it.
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
    EXPECT_EQ(entries(dir.path()).size(), nodes.size());
}

TEST(AtomicWrite, LeftoverTemporaryFileFailsOnceAndCounterMovesOn) {
    TempDir dir;
    const fs::path target = dir / "printers.toml";
    write_file(target, "old");
    constexpr std::uint64_t kPlanted = 1000;  // far more writes than this test program makes
    for (std::uint64_t n = 0; n < kPlanted; ++n) write_file(atomic_write_temporary_path(target, n), "stale");
    const auto removed = [&] {
        std::vector<std::uint64_t> gone;
        for (std::uint64_t n = 0; n < kPlanted; ++n)
            if (!fs::exists(atomic_write_temporary_path(target, n))) gone.push_back(n);
        return gone;
    };

    const auto first = write_file_atomically(target, "new");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().os_code, EEXIST);
    const auto gone_first = removed();
    ASSERT_EQ(gone_first.size(), 1u);

    const auto second = write_file_atomically(target, "new");
    ASSERT_FALSE(second);
    const auto gone_second = removed();
    ASSERT_EQ(gone_second.size(), 2u);
    EXPECT_EQ(gone_second[1], gone_first[0] + 1);
    EXPECT_EQ(read_file(target), "old");

    for (std::uint64_t n = 0; n < kPlanted; ++n) fs::remove(atomic_write_temporary_path(target, n));
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"printers.toml"});
}

}  // namespace
}  // namespace kestrove
