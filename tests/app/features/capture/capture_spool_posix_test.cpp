// The real `kestrove serve` with its spool in a folder of the test's (TMPDIR): large jobs are
// spooled to files that have no name and leave nothing behind, even after kill -9; senders
// that hold or trickle never keep a finished job out, and no job is cut for them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/raster_logo.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

nlohmann::json current_job(std::uint16_t port) { return nlohmann::json::parse(http_get(port, "/api/jobs/current").body); }

// Open descriptors of `pid` on files in `folder`: its spool files.
std::size_t spool_files(int pid, const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with(folder.string()) && !ec) ++count;
    }
    return count;
}

std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

struct SpoolServe {
    // With `launcher`, serve starts through it (given the spool folder, then the program).
    explicit SpoolServe(std::vector<std::string> extra, std::vector<std::string> launcher = {}) {
        write_file(dir / "printers.toml", "");
        std::filesystem::create_directory(dir / "tmp");
        RunOptions options;
        if (!launcher.empty()) {
            options.launcher = std::move(launcher);
            options.launcher.push_back((dir / "tmp").string());
        }
        options.env.emplace_back("TMPDIR", (dir / "tmp").string());
        extra.insert(extra.begin(), {"--listen", "127.0.0.1:0", "--scale", "1"});
        server.emplace(dir / "printers.toml", extra, options);
    }
    std::filesystem::path spool() const { return dir / "tmp"; }
    TempDir dir;
    std::optional<ServeProcess> server;
};

TEST(CaptureSpool, ASpooledJobHasNoNameAndNothingIsLeftAfterKill9) {
    SpoolServe serve({"--idle-timeout", "0"});
    auto& server = *serve.server;
    ASSERT_TRUE(server.started()) << server.child().err();
    RawConnection sender(server.printer_port);
    sender.send(raster_logo(20000));  // 1.4 MB, its connection left open
    ASSERT_TRUE(eventually([&] { return spool_files(server.child().pid(), serve.spool()) == 1; }))
        << server.child().err();
    EXPECT_EQ(entries_in(serve.spool()), 0u);
    server.child().signal(SIGKILL);
    (void)server.child().wait(10s);
    EXPECT_EQ(entries_in(serve.spool()), 0u);
}

TEST(CaptureSpool, HoldersOfLargeJobsKeepNoFinishedJobOutAndPausingSendersAreStoredWhole) {
    // Ten holders send 17 MB each and then 8 KB a second, never closing: more than the memory
    // that jobs beyond 64 KiB once shared. Beside them a logo sent at once and senders
    // that pause for 1.5 s within their jobs (the idle time-out is 5 s).
    SpoolServe serve({"--idle-timeout", "5"});
    auto& server = *serve.server;
    ASSERT_TRUE(server.started()) << server.child().err();
    std::atomic<bool> done{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < 10; ++i) {
        holders.emplace_back([&] {
            RawConnection holder(server.printer_port);
            holder.send(std::string(17 * 1000 * 1000, '\0'));
            while (!done) {
                holder.send(std::string(8000, '\0'));
                std::this_thread::sleep_for(1s);  // the holders' rate
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return current_job(server.port).at("receiving") == true; }));
    const auto logo = raster_logo(14000);  // 1 MB
    send_and_close(server.printer_port, logo);
    // The bound keeps a failure from hanging; the logo comes within a few seconds.
    EXPECT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").body == logo; }, 60s))
        << server.child().err();

    constexpr int kPausing = 4;
    const auto paused_logo = raster_logo(4000);  // 290 KB
    std::vector<std::thread> pausing;
    for (int i = 0; i < kPausing; ++i) {
        pausing.emplace_back([&] {
            RawConnection sender(server.printer_port);
            sender.send(paused_logo.substr(0, 100000));
            std::this_thread::sleep_for(1500ms);  // a sender over Wi-Fi stalls, shorter than the time-out
            sender.send(paused_logo.substr(100000));
            sender.close();
        });
    }
    for (auto& t : pausing) t.join();
    ASSERT_TRUE(eventually([&] { return current_job(server.port).at("job").at("id") == std::to_string(1 + kPausing); }, 60s))
        << server.child().err();
    const auto current = current_job(server.port);
    EXPECT_TRUE(current.at("error").is_null()) << current.at("error");
    EXPECT_EQ(current.at("job").at("completion"), "closed");
    EXPECT_TRUE(http_get(server.port, "/api/jobs/" + std::to_string(1 + kPausing) + "/input").body == paused_logo);
    EXPECT_EQ(server.child().err().find("warning: could not render captured job"), std::string::npos) << server.child().err();

    // The holders close: their jobs (too long) fail; a last receipt is stored, and the spool is empty.
    done = true;
    for (auto& t : holders) t.join();
    const std::string receipt = "\x1b@last receipt\n";
    send_and_close(server.printer_port, receipt);
    ASSERT_TRUE(eventually([&] {
        return current_job(server.port).at("receiving") == false &&
               http_get(server.port, "/api/jobs/" + std::to_string(2 + kPausing) + "/input").body == receipt;
    }, 60s))
        << server.child().err();
    EXPECT_TRUE(eventually([&] { return spool_files(server.child().pid(), serve.spool()) == 0; }));
    EXPECT_EQ(entries_in(serve.spool()), 0u);
}

TEST(CaptureSpool, AJobThatCannotBeSpooledFailsWithAClearMessage) {
    SpoolServe serve({"--idle-timeout", "0"});
    auto& server = *serve.server;
    ASSERT_TRUE(server.started()) << server.child().err();
    std::filesystem::remove(serve.spool());
    send_and_close(server.printer_port, raster_logo(2000));
    const std::string message = "the job's bytes could not be kept: making a temporary file in \"" + serve.spool().string() +
                                "\" failed: No such file or directory (os error 2)";
    EXPECT_TRUE(server.child().wait_for_stderr("warning: could not render captured job: " + message + "\n", 20s))
        << server.child().err();
    EXPECT_EQ(current_job(server.port).at("error"), message);
    EXPECT_TRUE(current_job(server.port).at("job").is_null());
}

// The temporary folder fills up while a job is spooled (a 256 KiB file system of a user and
// mount namespace of serve's own): that job fails with the reason and no piece of it is stored;
// serve goes on, and the next job is stored.
TEST(CaptureSpool, AJobThatFillsTheDiskFailsWithAClearMessageAndTheNextIsStored) {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs a user and mount namespace";
    SpoolServe serve({"--idle-timeout", "0"},
                     {"unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=256k tmpfs \"$0\" && exec \"$@\""});
    auto& server = *serve.server;
    ASSERT_TRUE(server.started()) << server.child().err();
    std::string large = "\x1b@";
    while (large.size() < 1024 * 1024) large += "A line of a job larger than the disk\n";
    send_and_close(server.printer_port, large);
    const std::string message = "the job's bytes could not be kept: writing a temporary file in \"" +
                                serve.spool().string() + "\" failed: No space left on device (os error 28)";
    EXPECT_TRUE(server.child().wait_for_stderr("warning: could not render captured job: " + message + "\n", 20s))
        << server.child().err();
    EXPECT_EQ(current_job(server.port).at("error"), message);
    EXPECT_TRUE(current_job(server.port).at("job").is_null());
    const std::string receipt = "\x1b@A receipt after the full disk\n";
    send_and_close(server.printer_port, receipt);
    EXPECT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").body == receipt; }))
        << server.child().err();
    EXPECT_TRUE(eventually([&] { return spool_files(server.child().pid(), serve.spool()) == 0; }));
}

}  // namespace
}  // namespace kestrove::testing
