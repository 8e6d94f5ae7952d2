// The real `kestrove serve` at the edge of its descriptors (a POSIX limit): silent connections
// beyond what the process may open must not starve the web server or the printer, or spin.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/serve_process.h"

namespace kestrove::testing {
namespace {

using namespace std::chrono_literals;

// User and system CPU time of a process so far, in clock ticks.
long cpu_ticks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

TEST(CaptureLimits, SilentConnectionsBeyondTheDescriptorLimitLeaveTheWebServerAnswering) {
    TempDir dir;
    write_file(dir / "printers.toml", "");
    RunOptions options;
    options.open_files_limit = 96;
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0"}, options);
    ASSERT_TRUE(server.started()) << server.child().err();
    ASSERT_GT(server.printer_port, 0);

    // More silent senders than the process has descriptors.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 150; ++i) silent.push_back(std::make_unique<RawConnection>(server.printer_port));
    for (int i = 0; i < 5; ++i) {
        const auto status = http_get(server.port, "/api/status");
        ASSERT_EQ(status.status, 200);
    }
    // Nothing to do but wait: the process must be (nearly) idle, not retrying accepts.
    const long before = cpu_ticks(server.child().pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);  // a measuring window, not a synchronisation
    const long used = cpu_ticks(server.child().pid()) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)), 0.3 * seconds);

    // Once the silent ones leave, a sender that waited behind them gets its job rendered.
    RawConnection late(server.printer_port);
    late.send("\x1b@late job\n");
    silent.clear();
    late.close();
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").status == 200; }, 20s));
    EXPECT_EQ(http_get(server.port, "/api/jobs/1/input").body, "\x1b@late job\n");
}

// The share of one core the process used over about a second of wall time.
double busy_share(int pid) {
    const long before = cpu_ticks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);  // a measuring window, not a synchronisation
    const long used = cpu_ticks(pid) - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

TEST(CaptureLimits, AReceiptIsStoredWhileSilentConnectionsHoldEveryPlace) {
    TempDir dir;
    write_file(dir / "printers.toml", "");
    RunOptions options;
    options.open_files_limit = 96;  // 24 connection places
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0"}, options);
    ASSERT_TRUE(server.started()) << server.child().err();
    // More silent connections than places, which without an idle time-out never end by themselves.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 30; ++i) silent.push_back(std::make_unique<RawConnection>(server.printer_port));
    const std::string receipt = "\x1b@A receipt behind silent connections\n";
    send_and_close(server.printer_port, receipt);
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").status == 200; }, 20s))
        << server.child().err();
    EXPECT_EQ(http_get(server.port, "/api/jobs/1/input").body, receipt);
    // The places came from the connections silent longest: the first one opened was closed.
    EXPECT_TRUE(silent.front()->read_until_closed(10s));
}

TEST(CaptureLimits, WhenEveryPlaceHoldsAJobInProgressTheOneSilentLongestEndsEarly) {
    TempDir dir;
    write_file(dir / "printers.toml", "");
    RunOptions options;
    options.open_files_limit = 96;  // 24 connection places
    ServeProcess server(dir / "printers.toml", {"--listen", "127.0.0.1:0", "--idle-timeout", "0", "--scale", "1"}, options);
    ASSERT_TRUE(server.started()) << server.child().err();
    // Every place holds a job that is never finished (no idle time-out, no close).
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int i = 0; i < 24; ++i) {
        holders.push_back(std::make_unique<RawConnection>(server.printer_port));
        holders.back()->send("\x1b@unfinished " + std::to_string(i) + "\n");
        if (i == 0) {
            ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/status").body.find(R"("state":"receiving")") != std::string::npos; }));
        }
    }
    // A new sender takes the place of the first, silent longest: its job is stored as it
    // stood, with the job warning and no completion.
    RawConnection receipt(server.printer_port);
    receipt.send("\x1b@A receipt\n");
    EXPECT_TRUE(holders.front()->read_until_closed(20s));
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").status == 200; }, 20s))
        << server.child().err();
    EXPECT_EQ(http_get(server.port, "/api/jobs/1/input").body, "\x1b@unfinished 0\n");
    const auto ended = nlohmann::json::parse(http_get(server.port, "/api/jobs/current").body).at("job");
    EXPECT_FALSE(ended.contains("completion")) << ended.dump();
    EXPECT_EQ(ended.at("warnings"), nlohmann::json::array({"ended early: every connection place was taken"}));
    // The receipt's own job is whole when its sender closes.
    receipt.close();
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/2/input").status == 200; }, 20s));
    EXPECT_EQ(http_get(server.port, "/api/jobs/2/input").body, "\x1b@A receipt\n");
    EXPECT_NE(http_get(server.port, "/api/jobs/current").body.find(R"("completion":"closed")"), std::string::npos);
}

TEST(CaptureLimits, SilentConnectionsWithATinyIdleTimeoutLeaveServeIdle) {
    ServeWithoutPrinters server({"--listen", "127.0.0.1:0", "--idle-timeout", "0.000001"});
    ASSERT_TRUE(server.started()) << server.child().err();
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(server.printer_port));
    ASSERT_EQ(http_get(server.port, "/api/status").status, 200);
    // A connection without a job's bytes arms no timer: nothing fires while they stay silent.
    EXPECT_LT(busy_share(server.child().pid()), 0.3);
    // The time-out still ends a job that has bytes, and the connection stays open.
    silent.back()->send("\x1b@cut by the time-out\n");
    ASSERT_TRUE(eventually([&] { return http_get(server.port, "/api/jobs/1/input").status == 200; }));
    EXPECT_NE(http_get(server.port, "/api/jobs/current").body.find(R"("completion":"timeout")"), std::string::npos);
}

}  // namespace
}  // namespace kestrove::testing
