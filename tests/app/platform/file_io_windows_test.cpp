/*
 * Runs the file and process functions of file_io.h against real Windows objects: files in a
 * temporary directory, named pipes, device names and processes. The file tests set up their own
 * directory, make the call, then check the returned error as well as what is left on disk, since a
 * refusal must not damage the old content. Errors are compared as errno values, not Windows codes.
 * One test starts this test program again as a child to get a process that has ended.
 */
#include "app/platform/file_io.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/self_process_windows.h"

namespace kestrove::platform {
namespace {

namespace fs = std::filesystem;

// Pipe names are shared by the whole machine, so the process id keeps two test runs apart and
// `what` keeps tests of one run apart: process 1234 with L"any" gives
// \\.\pipe\kestrove-test-1234-any.
std::wstring pipe_name(const wchar_t* what) {
    return L"\\\\.\\pipe\\kestrove-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + what;
}

TEST(WindowsFileIo, CreateNewFileRefusesAnExistingFile) {
    testing::TempDir dir;
    const fs::path path = dir / ".printers.toml.1.0.tmp";
    {
        auto file = create_new_file(path, 0600);
        ASSERT_TRUE(file) << file.error().description;
        ASSERT_TRUE(file->write_all("line\nnext\n"));
        ASSERT_TRUE(file->sync());
        ASSERT_TRUE(file->close());
    }
    // Expects the bytes as handed over; a text-mode stream would store each "\n" as "\r\n".
    EXPECT_EQ(testing::read_file(path), "line\nnext\n");
    const auto again = create_new_file(path, 0600);
    ASSERT_FALSE(again);
    // The second creation fails on existence alone, and the unchanged content below shows that it
    // did not truncate the file first.
    EXPECT_EQ(again.error().os_code, EEXIST);
    EXPECT_EQ(testing::read_file(path), "line\nnext\n");
}

TEST(WindowsFileIo, ReadWholeFileKeepsToItsLimit) {
    testing::TempDir dir;
    // Four bytes on disk. A text-mode read would turn "\r\n" into "\n" and count three, so limit 3
    // would wrongly pass. The limit is inclusive: 4 fits exactly, 3 does not.
    testing::write_file(dir / "four", "a\r\nb");
    struct Case {
        std::size_t limit;
        const char* expected;  // nullptr: over the limit
    } const cases[] = {{4, "a\r\nb"}, {5, "a\r\nb"}, {3, nullptr}, {0, nullptr}};
    for (const auto& c : cases) {
        const auto read = read_whole_file(dir / "four", c.limit, FileKinds::regular_only);
        if (c.expected != nullptr) {
            ASSERT_TRUE(read) << c.limit;
            EXPECT_EQ(*read, c.expected);
        } else {
            ASSERT_FALSE(read) << c.limit;
            EXPECT_EQ(read.error().description, "file is larger than " + std::to_string(c.limit) + " bytes");
            // The limit is the reader's own refusal, not a failed system call, so there is no
            // errno value to report.
            EXPECT_FALSE(read.error().os_code.has_value());
        }
    }
    const auto missing = read_whole_file(dir / "absent", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

TEST(WindowsFileIo, PipeIsNotARegularFileAndIsLeftUnopened) {
    const std::wstring name = pipe_name(L"regular");
    const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // COM1 sits behind an ordinary directory path, yet the expected answer is still "not a regular
    // file" and not a missing path.
    for (const fs::path& refused : {fs::path(name), fs::path(L"NUL"), fs::path(L"C:\\somewhere\\COM1")}) {
        const auto read = read_whole_file(refused, 100, FileKinds::regular_only);
        ASSERT_FALSE(read) << refused;
        EXPECT_EQ(read.error().description, "not a regular file");
    }
    // The pipe's only instance is still free: the reader never connected to it.
    const HANDLE client = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();
    if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
    ::CloseHandle(server);
}

TEST(WindowsFileIo, AnyKindReadsAPipeToItsEndWithinTheLimit) {
    const std::wstring name = pipe_name(L"any");
    // The writer sends ten bytes: limit 10 returns them all, limit 9 must fail. A pipe has no file
    // size to ask for beforehand.
    for (const std::size_t limit : {std::size_t{10}, std::size_t{9}}) {
        const HANDLE server =
            ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        // The server end needs its own thread: ConnectNamedPipe blocks until the reader opens the
        // pipe, and FlushFileBuffers until the data is read or the reader is gone. Closing the
        // handle then ends the reader's input. The thread owns the handle from here on.
        std::thread writer([server] {
            ::ConnectNamedPipe(server, nullptr);
            DWORD written = 0;
            ::WriteFile(server, "0123456789", 10, &written, nullptr);
            ::FlushFileBuffers(server);
            ::CloseHandle(server);
        });
        const auto read = read_whole_file(name, limit);
        // Joined before any ASSERT, because returning with a joinable std::thread ends the
        // program. It also ensures that the single-instance pipe is closed before the next round
        // creates the same name.
        writer.join();
        if (limit == 10) {
            ASSERT_TRUE(read) << read.error().description;
            EXPECT_EQ(*read, "0123456789");
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().description, "file is larger than 9 bytes");
        }
    }
}

TEST(WindowsFileIo, ReplaceFileReplacesItsTarget) {
    testing::TempDir dir;
    testing::write_file(dir / "new", "new content");
    testing::write_file(dir / "printers.toml", "old content");
    ASSERT_TRUE(replace_file(dir / "new", dir / "printers.toml"));
    EXPECT_EQ(testing::read_file(dir / "printers.toml"), "new content");
    EXPECT_FALSE(fs::exists(dir / "new"));
    testing::write_file(dir / "first", "first");
    ASSERT_TRUE(replace_file(dir / "first", dir / "absent.toml"));
    EXPECT_EQ(testing::read_file(dir / "absent.toml"), "first");
    // A directory is not replaced by a file.
    testing::write_file(dir / "third", "third");
    fs::create_directory(dir / "folder");
    const auto refused = replace_file(dir / "third", dir / "folder");
    ASSERT_FALSE(refused);
    // Only the presence of an errno value is required, not a particular one; the checks below show
    // that both source and directory survive.
    EXPECT_TRUE(refused.error().os_code.has_value());
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(testing::read_file(dir / "third"), "third");
}

// Another command reads the inventory while this one replaces it (`printers add` reads it before
// taking the lock): the replacement waits for the reader instead of failing with "access denied".
TEST(WindowsFileIo, ReplaceFileWaitsForAReaderOfItsTarget) {
    testing::TempDir dir;
    testing::write_file(dir / "printers.toml", "old content");
    testing::write_file(dir / "new", "new content");
    const HANDLE reader = ::CreateFileW((dir / "printers.toml").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closer([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader's moment
        ::CloseHandle(reader);
    });
    const auto replaced = replace_file(dir / "new", dir / "printers.toml");
    // Joined before the ASSERT, which could otherwise return while the thread is still joinable.
    closer.join();
    ASSERT_TRUE(replaced) << replaced.error().description;
    EXPECT_EQ(testing::read_file(dir / "printers.toml"), "new content");
}

// The rename asks its source for deletion alone. Windows grants no write access to a read-only
// file, and the temporary file carries a read-only target's attributes by then; Wine (run as
// root) grants it, but it keeps sharing modes: a source held by a handle that shares reading
// and deletion but not writing refuses write access the same way.
TEST(WindowsFileIo, ReplaceFileNeedsNoWriteAccessToItsSource) {
    testing::TempDir dir;
    testing::write_file(dir / "printers.toml", "old content");
    testing::write_file(dir / "new", "new content");
    const HANDLE holder = ::CreateFileW((dir / "new").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The holder stays open across the call, so opening the source for writing would meet a
    // sharing violation. It is closed before the ASSERT so that a failure does not leak the
    // handle.
    const auto replaced = replace_file(dir / "new", dir / "printers.toml");
    ::CloseHandle(holder);
    ASSERT_TRUE(replaced) << replaced.error().description;
    EXPECT_EQ(testing::read_file(dir / "printers.toml"), "new content");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(WindowsFileIo, OnlyDeviceNamesAreNotReplaceable) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    // A directory passes here although replace_file refuses it: this check turns away device
    // names, and an absent target is fine.
    for (const fs::path& kept : {dir / "file", dir / "folder", dir / "absent"}) EXPECT_TRUE(check_replaceable(kept)) << kept;
    for (const fs::path& device : {fs::path(L"NUL"), dir / "CON", fs::path(pipe_name(L"x"))}) {
        const auto checked = check_replaceable(device);
        ASSERT_FALSE(checked) << device;
        EXPECT_EQ(checked.error().description, "not a regular file");
    }
}

TEST(WindowsFileIo, AttributesCarryOverAsPermissionBits) {
    testing::TempDir dir;
    testing::write_file(dir / "target", "x");
    testing::write_file(dir / "other", "y");
    ASSERT_TRUE(::SetFileAttributesW((dir / "target").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto bits = permission_bits(dir / "target");
    ASSERT_TRUE(bits);
    // Masked to the two bits under test, so the archive bit set above does not matter.
    EXPECT_EQ(*bits & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(set_permission_bits(dir / "other", *bits | FILE_ATTRIBUTE_READONLY));
    const DWORD other = ::GetFileAttributesW((dir / "other").c_str());
    EXPECT_EQ(other & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(set_permission_bits(dir / "other", 0));
    // GetFileAttributesW returns all ones on failure, so a vanished file cannot pass as one with
    // both bits cleared.
    EXPECT_EQ(::GetFileAttributesW((dir / "other").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_FALSE(permission_bits(dir / "absent"));
}

TEST(WindowsFileIo, DiscardFileRemovesAReadOnlyFile) {
    testing::TempDir dir;
    testing::write_file(dir / "temporary", "x");
    // Windows refuses to delete a read-only file, so the attribute has to be dealt with on the
    // way.
    ASSERT_TRUE(::SetFileAttributesW((dir / "temporary").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    discard_file(dir / "temporary");
    EXPECT_FALSE(fs::exists(dir / "temporary"));
    // No result to check: an absent file must simply be tolerated.
    discard_file(dir / "absent");
}

TEST(WindowsFileIo, ProcessIds) {
    EXPECT_EQ(current_process_id(), static_cast<long>(::GetCurrentProcessId()));
    EXPECT_TRUE(process_exists(current_process_id()));
    EXPECT_FALSE(process_exists(0));
    EXPECT_FALSE(process_exists(-5));
}

// The child's part of AnEndedProcessDoesNotExist: ends at once.
TEST(WindowsFileIoChild, Ends) {
    if (!testing::child_role()) GTEST_SKIP() << "runs only as the child of AnEndedProcessDoesNotExist";
}

TEST(WindowsFileIo, AnEndedProcessDoesNotExist) {
    testing::SelfProcess child("WindowsFileIoChild.Ends", "end");
    ASSERT_TRUE(child.started());
    const long pid = child.pid();
    // Waiting comes first, so the child has surely ended when its id is looked up; exit code 0
    // means that its test did not fail.
    ASSERT_EQ(child.wait(), 0u);
    // The handle this test holds keeps the ended process's id taken, but it runs no more.
    EXPECT_FALSE(process_exists(pid));
}

}  // namespace
}  // namespace kestrove::platform
