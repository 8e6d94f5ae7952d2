// The inventory's file cases that are POSIX by nature: a device that never ends, the HOME and
// XDG_CONFIG_HOME fallback, forked writers and a writer killed by SIGKILL.
#include "app/features/printers/inventory.h"
#include "app/features/serve/web_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "tests/app/features/printers/inventory_fixture.h"
#include "tests/support/process.h"

namespace kestrove::inventory_tests {
namespace {

namespace fs = std::filesystem;

// Reading until end of file would never return here, so the refusal has to come from the kind of
// file and not from its content or size.
TEST_F(InventoryFiles, EndlessDeviceIsRefused) {
    const auto endless = load_inventory("/dev/zero");
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().message(), "could not read printer configuration /dev/zero: not a regular file");
}

// With all three variables unset, the default location cannot be worked out. Loading and adding
// then report that as an error, the status info shows an empty path, and a path given by the
// caller still resolves. TearDown puts KESTROVE_CONFIG_DIR back, so the test itself restores just
// the other two.
TEST_F(InventoryFiles, NoUserConfigDirectoryWithoutHomeOrXdg) {
    ::unsetenv("KESTROVE_CONFIG_DIR");
    const char* home = std::getenv("HOME");
    const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(serve::make_status_info(std::nullopt, std::nullopt).config_path, "");
    EXPECT_TRUE(load_inventory(std::nullopt).error().is<core_error::NoUserConfigDirectory>());
    EXPECT_TRUE(add_printer(usb_request(std::nullopt, "x")).error().is<core_error::NoUserConfigDirectory>());
    EXPECT_TRUE(inventory_file_path(fs::path("given.toml")).has_value());
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
}

// Runs `body` in `count` child processes at once; each exits 0 on success.
template <class Body>
void run_children(int count, Body body) {
    // The first waitpid comes after the last fork, so that the children overlap and compete for
    // the file.
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child without the parent's static destructors and without flushing copied
        // stdio buffers, and keeps it from running on into the rest of the test.
        if (pid == 0) ::_exit(body(i) ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(InventoryFiles, ConcurrentAdditionsFromEightProcessesAllLand) {
    const fs::path path = dir_ / "printers.toml";
    write_file(path, "# shared\n");
    run_children(8, [&](int i) {
        return add_printer(network_request(path, "printer-" + std::to_string(i), static_cast<std::uint16_t>(9100 + i)))
            .has_value();
    });
    const auto loaded = load_inventory(path);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(network_printers(*loaded).size(), 8u);
    // Entries come back in byte order of their names, which equals numeric order while the numbers
    // have one digit. With eleven children, printer-10 would sort before printer-2 and this index
    // check would fail.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(network_printers(*loaded)[static_cast<std::size_t>(i)].name, "printer-" + std::to_string(i));
        EXPECT_EQ(network_printers(*loaded)[static_cast<std::size_t>(i)].connection.port, 9100 + i);
    }
    EXPECT_EQ(read_file(path).rfind("# shared\n\n[", 0), 0u);
}

// Kills a writer at varying moments and checks that the file still loads and still begins with
// what it held before. The 25 rounds share one file, so each new writer must also get past
// whatever the killed one left behind, its lock included.
TEST_F(InventoryFiles, KilledWriterLeavesTheOldOrTheNewFile) {
    const fs::path path = dir_ / "printers.toml";
    write_file(path, "# start\n");
    int next = 0;  // printers known to be in the file
    for (int round = 0; round < 25; ++round) {
        const std::string before = read_file(path);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Starting at next avoids names already in the file. The loop has no end of its own,
            // so a child that exits by itself has had an add refused.
            for (int i = next;; ++i)
                if (!add_printer(network_request(path, fmt::format("p{}", i)))) ::_exit(1);
        }
        // The wait runs from 0 to 1800 microseconds and repeats every ten rounds: round 13 waits
        // 600.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 10)));
        if (round == 24) {
            // On a busy machine the short waits may all end before any add; let the last writer land one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (read_file(path) == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

        const std::string after = read_file(path);
        ASSERT_EQ(after.rfind(before, 0), 0u) << "earlier content was changed";
        const auto loaded = load_inventory(path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message() << "\n" << after;
        // Whole tables only, in the order they were added.
        std::size_t count = 0;
        // Counts table headers in the raw text, to compare with the parsed printers. The first
        // header also has a line feed before it, because the file starts with a comment. Moving
        // pos on by one keeps the search from finding the same header again.
        for (std::size_t pos = 0; (pos = after.find("\n[p", pos)) != std::string::npos; ++pos) ++count;
        ASSERT_EQ(network_printers(*loaded).size(), count);
        // Names are numbered without gaps from p0, so the count is also the next free number:
        // after p0, p1 and p2 the next writer starts at p3.
        next = static_cast<int>(count);
    }
    EXPECT_GT(next, 0) << "no writer got far enough to add a printer";
}

}  // namespace
}  // namespace kestrove::inventory_tests
