/*
 * Checks atomic writes where Windows differs: UTF-16 names, file attributes and device names. The
 * attribute tests mark an existing target, replace it and read the attributes back, so they cover
 * both the content and what the new file took over. Expected temporary names hold the id of this
 * process, which also runs the code under test.
 */
#include "app/config/atomic_write.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

std::wstring pid_text() { return std::to_wstring(::GetCurrentProcessId()); }

TEST(WindowsAtomicWrite, TemporaryNameHoldsNamePidAndCounter) {
    EXPECT_EQ(atomic_write_temporary_path(L"C:\\data\\printers.toml", 2).native(),
              L"C:\\data\\.printers.toml." + pid_text() + L".2.tmp");
    EXPECT_EQ(atomic_write_temporary_path(L"printers.toml", 0).native(), L".\\.printers.toml." + pid_text() + L".0.tmp");
    // The trailing ".." is no file name, so printers.toml is used, and the temporary file goes in
    // C:\data.
    EXPECT_EQ(atomic_write_temporary_path(L"C:\\data\\..", 7).native(), L"C:\\data\\.printers.toml." + pid_text() + L".7.tmp");
    // A name is UTF-16; one that is not valid goes through U+FFFD.
    EXPECT_EQ(atomic_write_temporary_path(L"C:\\data\\\u00e9t\u00e9.toml", 1).native(),
              L"C:\\data\\.\u00e9t\u00e9.toml." + pid_text() + L".1.tmp");
    // 0xD800 is a high surrogate with no partner. It is appended as a number because a string
    // literal may not name a surrogate with an escape.
    EXPECT_EQ(atomic_write_temporary_path(std::wstring(L"C:\\data\\bad") + wchar_t(0xD800) + L".toml", 1).native(),
              L"C:\\data\\.bad\uFFFD.toml." + pid_text() + L".1.tmp");
}

TEST(WindowsAtomicWrite, TargetKeepsItsAttributes) {
    testing::TempDir dir;
    const fs::path target = dir / "printers.toml";
    testing::write_file(target, "old");
    // Hidden is the attribute that matters here, since a newly created file would not have it.
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(write_file_atomically(target, "new\n"));
    EXPECT_EQ(testing::read_file(target), "new\n");
    // Masking leaves out the other attributes, which may differ without failing the test.
    EXPECT_EQ(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN});
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"printers.toml"});
}

// A read-only inventory is replaced as on Linux, and stays read-only: the temporary file takes
// the target's attributes before the rename, so the rename must not ask it for write access.
TEST(WindowsAtomicWrite, ReadOnlyTargetIsReplacedAndStaysReadOnly) {
    testing::TempDir dir;
    const fs::path target = dir / "printers.toml";
    testing::write_file(target, "old");
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto written = write_file_atomically(target, "new");
    // The attributes are read before the next line clears them. Clearing comes ahead of the
    // assertions, so a failed one does not leave a read-only file for TempDir to remove.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"printers.toml"});
}

TEST(WindowsAtomicWrite, DeviceNameIsNotReplaced) {
    // NUL names a device in whatever directory it is used, so no TempDir is needed.
    const auto written = write_file_atomically(L"NUL", "x = 1\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "not a regular file");
}

}  // namespace
}  // namespace kestrove
