/*
 * Checks atomic replacement on any system: the target holds either the old content or all of the
 * new, and no temporary file outlives a call. The tests provoke failures with a missing directory,
 * a directory in the target's place and planted temporary files, and then list the directory to
 * see what remains. The counter in temporary names belongs to the process and keeps its value from
 * one test to the next, so no test may assume where it starts.
 */
#include "app/config/atomic_write.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace kestrove::testing {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, CreatesReplacesAndLeavesNothingBehind) {
    TempDir dir;
    const fs::path target = dir / "printers.toml";
    ASSERT_TRUE(write_file_atomically(target, "first\n"));
    EXPECT_EQ(read_file(target), "first\n");
    // Empty content is still a write: the target must end up empty, not keep its old text.
    ASSERT_TRUE(write_file_atomically(target, ""));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"printers.toml"});
}

TEST(AtomicWrite, BareFileNameGoesThroughTheCurrentDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const auto written = write_file_atomically("printers.toml", "x = 1\n");
    // The current directory belongs to the whole process. It goes back before the assertion,
    // because a failed ASSERT returns at once and later tests would run in the wrong place.
    fs::current_path(before);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(dir / "printers.toml"), "x = 1\n");
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"printers.toml"});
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
    // Only the presence of a system error code is checked, not its value.
    EXPECT_TRUE(written.error().os_code.has_value());
    EXPECT_EQ(read_file(target / "inside"), "keep");
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"printers.toml"});
}

// A leftover under the next temporary name fails that call, which removes the leftover
// and still uses up its counter value: the next call takes the value after it.
TEST(AtomicWrite, LeftoverTemporaryFileFailsOnceAndCounterMovesOn) {
    TempDir dir;
    const fs::path target = dir / "printers.toml";
    write_file(target, "old");
    constexpr std::uint64_t kPlanted = 1000;  // far more writes than this test program makes
    // Names are planted for counters 0 to 999, so the next call meets one wherever earlier tests
    // left the counter.
    for (std::uint64_t n = 0; n < kPlanted; ++n) write_file(atomic_write_temporary_path(target, n), "stale");
    const auto removed = [&] {
        std::vector<std::uint64_t> gone;
        // Counting upwards keeps the result sorted, which the index checks below rely on.
        for (std::uint64_t n = 0; n < kPlanted; ++n)
            if (!fs::exists(atomic_write_temporary_path(target, n))) gone.push_back(n);
        return gone;
    };

    const auto first = write_file_atomically(target, "new");
    ASSERT_FALSE(first);
    // EEXIST shows that the temporary file must be newly created and that a leftover is not
    // written over.
    EXPECT_EQ(first.error().os_code, EEXIST);
    const auto gone_first = removed();
    ASSERT_EQ(gone_first.size(), 1u);

    const auto second = write_file_atomically(target, "new");
    ASSERT_FALSE(second);
    const auto gone_second = removed();
    ASSERT_EQ(gone_second.size(), 2u);
    // If the first call used counter 5, the list was {5} and is now {5, 6}.
    EXPECT_EQ(gone_second[1], gone_first[0] + 1);
    EXPECT_EQ(read_file(target), "old");

    // With the planted files gone, the next counter value is free and the write goes through.
    for (std::uint64_t n = 0; n < kPlanted; ++n) fs::remove(atomic_write_temporary_path(target, n));
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"printers.toml"});
}

}  // namespace
}  // namespace kestrove::testing
