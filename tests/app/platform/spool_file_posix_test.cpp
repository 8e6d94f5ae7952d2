// Spool files on Linux: nameless while open, readable by the owner only.
#include "app/platform/spool_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/files.h"

namespace kestrove {
namespace {

TEST(SpoolFilePosix, HasNoNameWhileOpenAndOnlyItsOwnerMayReadIt) {
    testing::TempDir folder;
    auto file = platform::create_spool_file(folder.path());
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->append(std::vector<std::uint8_t>(100, 1)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
    // The one descriptor of this process into the folder: its mode is 0600.
    bool found = false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (ec || !target.starts_with(folder.path().string())) continue;
        found = true;
        EXPECT_EQ(std::filesystem::status(fd.path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << target;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kestrove
