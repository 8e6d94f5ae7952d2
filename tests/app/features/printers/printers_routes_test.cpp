// Adds that wait for another process's inventory lock must not freeze `kestrove serve`: the real
// binary keeps answering /api/status while they wait, and finishes them once the lock is free.
// The lock is the program's own kind (flock; LockFileEx on Windows), held by this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/file_lock.h"
#include "tests/app/features/printers/printers_routes_requests.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BlockingFileWork, AddsHeldByALockedInventoryLeaveTheServerAnswering) {
    TempDir dir;
    const fs::path inventory = dir / "printers.toml";
    write_file(inventory, "");
    auto opened = platform::FileLock::open(dir / ".printers.toml.lock");
    ASSERT_TRUE(opened.has_value());
    std::optional<platform::FileLock> lock(std::move(*opened));
    ASSERT_TRUE(lock->lock_exclusive().has_value());

    ServeProcess server(inventory);
    ASSERT_TRUE(server.started()) << server.child().err();
    const auto adds = send_adds(server.port);
    // Asked after every add, status answers while none of them can have.
    HttpResult status;
    EXPECT_NO_THROW(status = http_get(server.port, "/api/status"));
    EXPECT_EQ(status.status, 200) << status.body;
    for (auto& add : adds) EXPECT_FALSE(add->read_until("HTTP/1.1 ", 0ms)) << add->received();

    // Once the lock is free every add goes through.
    lock.reset();
    for (auto& add : adds) EXPECT_TRUE(add->read_until("HTTP/1.1 201", 20s)) << add->received();
    server.child().signal(SIGINT);
    EXPECT_EQ(server.child().wait(10s).exit_code, 0);
}

}  // namespace
}  // namespace kestrove::testing
