// Spool files: what is appended is what the mapping reads, and no file is left in the folder.
#include "app/platform/spool_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace kestrove {
namespace {

std::size_t entries_in(const std::filesystem::path& folder) {
    // The default-constructed iterator is the end, so this counts direct entries without going
    // into subfolders.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(SpoolFile, MapsWhatWasAppendedAndLeavesNothingBehind) {
    testing::TempDir folder;
    std::vector<std::uint8_t> expected;
    {
        auto file = platform::create_spool_file(folder.path());
        ASSERT_TRUE(file) << file.error().description;
        for (int piece = 0; piece < 40; ++piece) {
            // Sizes run from 65536 to 65575, so later pieces start at uneven offsets. The fill
            // value wraps at 256: piece 39 gives 273, stored as 17.
            std::vector<std::uint8_t> bytes(65536 + piece, static_cast<std::uint8_t>(piece * 7));
            ASSERT_TRUE((*file)->append(bytes));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ((*file)->size(), expected.size());
        auto mapped = (*file)->map();
        ASSERT_TRUE(mapped) << mapped.error().description;
        const auto bytes = (*mapped)->bytes();
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
        // Dropped before its mapping: the mapping still reads the bytes.
        file->reset();
        // Piece 0 is exactly 65536 bytes long, so this index is the first byte of piece 1, filled
        // with 1 * 7.
        EXPECT_EQ((*mapped)->bytes()[65536], 7);
    }
    // Counted after the block, when both the file and its mapping are gone.
    EXPECT_EQ(entries_in(folder.path()), 0u);
}

TEST(SpoolFile, AnEmptyFileMapsToNoBytes) {
    testing::TempDir folder;
    auto file = platform::create_spool_file(folder.path());
    ASSERT_TRUE(file);
    // The system calls refuse to map zero bytes, so an empty file has to succeed by another way.
    auto mapped = (*file)->map();
    ASSERT_TRUE(mapped);
    EXPECT_TRUE((*mapped)->bytes().empty());
}

TEST(SpoolFile, AMissingFolderIsTheSystemsError) {
    testing::TempDir folder;
    auto file = platform::create_spool_file(folder.path() / "missing");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().os_code, ENOENT) << file.error().description;
}

TEST(SpoolFile, TheFreeSpaceOfTheTemporaryFolderIsKnown) {
    const auto folder = platform::temporary_directory();
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    const auto free = platform::free_space(folder);
    ASSERT_TRUE(free);
    // The amount depends on the machine, so the test asks for no more than a value above zero.
    EXPECT_GT(*free, 0u);
}

}  // namespace
}  // namespace kestrove
