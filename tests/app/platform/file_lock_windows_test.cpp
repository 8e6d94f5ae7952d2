/*
 * Tests FileLock by letting several holders, first threads and then two processes, raise one
 * number in a shared counter file. Each increment opens the lock file anew, locks it, and reads
 * and rewrites the counter, so a gap in the exclusion shows as a final number that is too low or
 * as an unreadable counter. The last test covers how the lock file itself is opened.
 */
#include "app/platform/file_lock.h"

#include <windows.h>

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/byte_streams.h"
#include "app/platform/file_io.h"
#include "tests/support/files.h"
#include "tests/support/self_process_windows.h"

namespace kestrove::platform {
namespace {

namespace fs = std::filesystem;

// Increments per thread or process: four threads must end at 400, two processes at 200.
constexpr int kIncrements = 100;

// One increment of the number in `counter`, read and written back under the lock: without
// exclusion two holders read the same number and one increment is lost.
void increment_under_lock(const fs::path& lock_path, const fs::path& counter) {
    // Declared first and so destroyed last: with no unlock call here, the lock has to be held
    // until the counter is written and let go on return, or the next increment could not take it.
    auto lock = FileLock::open(lock_path);
    ASSERT_TRUE(lock) << lock.error().description;
    ASSERT_TRUE(lock->lock_exclusive());
    auto text = read_whole_file(counter, 64);
    ASSERT_TRUE(text) << text.error().description;
    // A holder that is not excluded may find the file half written.
    int value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number, so leftovers such as "12x" fail too.
    ASSERT_TRUE(ec == std::errc() && end == text->data() + text->size()) << "counter file holds \"" << *text << '"';
    const std::string next = std::to_string(value + 1);
    // Give another holder every chance to come in between the read and the write.
    ::SwitchToThread();
    auto written = write_whole_file(counter, std::span(reinterpret_cast<const std::uint8_t*>(next.data()), next.size()));
    ASSERT_TRUE(written) << written.error().description;
}

void increment_many(const fs::path& dir) {
    for (int i = 0; i < kIncrements; ++i) increment_under_lock(dir / ".printers.toml.lock", dir / "counter");
}

TEST(WindowsFileLock, LocksOfOneProcessExcludeEachOther) {
    testing::TempDir dir;
    testing::write_file(dir / "counter", "0");
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(increment_many, dir.path());
    // All threads must be done before the counter is read, or the total would still be growing.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(testing::read_file(dir / "counter"), std::to_string(kThreads * kIncrements));
}

// The second process's part of LocksOfTwoProcessesExcludeEachOther.
TEST(WindowsFileLockChild, IncrementsTheCounter) {
    const auto role = testing::child_role();
    if (!role) GTEST_SKIP() << "runs only as the child of LocksOfTwoProcessesExcludeEachOther";
    // The role string carries the parent's directory, so both processes use the same lock and
    // counter.
    increment_many(fs::path(*role));
}

TEST(WindowsFileLock, LocksOfTwoProcessesExcludeEachOther) {
    testing::TempDir dir;
    testing::write_file(dir / "counter", "0");
    testing::SelfProcess child("WindowsFileLockChild.IncrementsTheCounter", dir.path().string());
    ASSERT_TRUE(child.started());
    // Runs while the child does its own share, so that the two compete for the lock.
    increment_many(dir.path());
    const auto output = child.read_output();
    EXPECT_EQ(child.wait(), 0u) << output;
    EXPECT_EQ(testing::read_file(dir / "counter"), std::to_string(2 * kIncrements));
}

TEST(WindowsFileLock, OpenCreatesTheFileAndNeverTruncatesIt) {
    testing::TempDir dir;
    {
        auto created = FileLock::open(dir / "new.lock");
        ASSERT_TRUE(created);
        ASSERT_TRUE(created->lock_exclusive());
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "new.lock"));
    testing::write_file(dir / "kept.lock", "content");
    {
        auto kept = FileLock::open(dir / "kept.lock");
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->lock_exclusive());
    }
    EXPECT_EQ(testing::read_file(dir / "kept.lock"), "content");
    // The lock file is created when missing, but its parent directory is not.
    const auto missing = FileLock::open(dir / "absent" / "x.lock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace
}  // namespace kestrove::platform
