// Inventory work that blocks (a locked inventory, a FIFO in its place) must not freeze
// `kestrove serve`: the real binary keeps answering /api/status while requests wait on the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/features/printers/printers_routes_requests.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string get_request(std::uint16_t port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// How many of the process's threads sleep opening a FIFO that has no writer, or waiting for a
// file lock (an add holds the inventory lock while it reads the inventory).
int threads_blocked_on_files(int pid) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "wchan");
        std::string channel;
        std::getline(in, channel);
        for (const char* wait : {"wait_for_partner", "fifo_open", "locks_lock_inode_wait", "flock_lock_inode_wait"})
            if (channel == wait) ++n;
    }
    return n;
}

// How many descriptors the process holds on `path`.
int descriptors_on(int pid, const fs::path& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code read_error;
        if (fs::read_symlink(fd.path(), read_error) == path) ++n;
    }
    return n;
}

void expect_status_answers(std::uint16_t port) {
    HttpResult status;
    EXPECT_NO_THROW(status = http_get(port, "/api/status"));
    EXPECT_EQ(status.status, 200) << status.body;
}

TEST(BlockingFileWork, AddsWaitingForTheInventoryLockLeaveTheServerAnswering) {
    TempDir dir;
    const fs::path inventory = dir / "printers.toml";
    write_file(inventory, "");
    // Another process's lock: flock locks belong to the open file, so this descriptor is enough.
    const fs::path lock_path = dir / ".printers.toml.lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    ServeProcess server(inventory);
    ASSERT_TRUE(server.started()) << server.child().err();
    const auto adds = send_adds(server.port);
    // Every add has opened the lock file and waits for it.
    ASSERT_TRUE(eventually([&] { return descriptors_on(server.child().pid(), lock_path) >= request_count(); }, 20s))
        << "only " << descriptors_on(server.child().pid(), lock_path) << " adds wait: the others found no thread";
    expect_status_answers(server.port);

    // Once the lock is free every add goes through.
    ::close(lock);
    for (auto& add : adds) EXPECT_TRUE(add->read_until("HTTP/1.1 201", 20s)) << add->received();
    server.child().signal(SIGINT);
    EXPECT_EQ(server.child().wait(10s).exit_code, 0);
}

TEST(BlockingFileWork, AFifoInPlaceOfTheInventoryLeavesTheServerAnswering) {
    TempDir dir;
    const fs::path inventory = dir / "printers.toml";
    ASSERT_EQ(::mkfifo(inventory.c_str(), 0644), 0);
    ServeProcess server(inventory);
    ASSERT_TRUE(server.started()) << server.child().err();

    std::vector<std::unique_ptr<RawConnection>> requests;
    for (int i = 0; i < request_count(); ++i) {
        requests.push_back(std::make_unique<RawConnection>(server.port));
        requests.back()->send(i % 2 ? add_request(server.port, i) : get_request(server.port, "/api/printers/list"));
    }
    // Each request has either been answered (a reader that refuses a FIFO) or waits on the
    // file; the server answers either way.
    std::vector<bool> answered(requests.size(), false);
    ASSERT_TRUE(eventually([&] {
        const int waiting = threads_blocked_on_files(server.child().pid());
        if (waiting >= request_count()) return true;
        int done = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (!answered[i]) answered[i] = requests[i]->read_until("HTTP/1.1 ", 0ms);
            done += answered[i] ? 1 : 0;
        }
        return done + waiting >= request_count();
    }, 20s)) << "requests neither answered nor waiting on the file: they found no thread";
    expect_status_answers(server.port);
}

}  // namespace
}  // namespace kestrove::testing
