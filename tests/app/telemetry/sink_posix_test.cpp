// Usage events from the real binary: how the detached sender runs, as /proc shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_http_listener.h"
#include "tests/app/telemetry/delivery.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::http_answer;
using testing::LoopbackHttpListener;

// Reads a /proc entry of `pid` as text; empty when it is gone. A process that ends while its entry
// is read fails the read with ESRCH, which a file stream turns into an exception.
std::string proc_text(long pid, const char* entry) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + entry;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// What /proc shows of the sender, read as soon as it runs: it ends on its own once its post
// times out, which a busy machine may let happen before the test gets to look.
struct SenderView {
    long pid = -1;
    std::string stat;
    std::vector<std::pair<int, std::string>> descriptors;
};

SenderView watch_for_sender(const std::string& id, const std::atomic<bool>& stop) {
    SenderView view;
    while (!stop) {
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string cmdline = proc_text(std::stol(name), "cmdline");
            if (cmdline.find(std::string("__send-telemetry") + '\0') == std::string::npos ||
                cmdline.find(id) == std::string::npos)
                continue;
            view.pid = std::stol(name);
            view.stat = proc_text(view.pid, "stat");
            std::error_code fd_ec;
            for (fs::directory_iterator fd("/proc/" + name + "/fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
                 fd.increment(fd_ec)) {
                std::error_code link_ec;
                view.descriptors.emplace_back(std::stoi(fd->path().filename().string()),
                                              fs::read_symlink(fd->path(), link_ec).string());
            }
            if (!view.stat.empty() && !fd_ec) return view;
            view = SenderView{};  // it ended while being read: it was not the one to watch for long
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return view;
}

TEST_F(Delivery, TheSenderIsDetachedAndInheritsNothing) {
    LoopbackHttpListener collector("");  // keeps the sender waiting
    std::string id = consent_yes();
    std::atomic<bool> stop{false};
    auto watched = std::async(std::launch::async, [&] { return watch_for_sender(id, stop); });
    auto r = run(collector, {"telemetry", "status"});
    ASSERT_EQ(r.exit_code, 0);
    const bool posted = collector.wait_for(1, 10s).size() == 1u;
    if (watched.wait_for(10s) != std::future_status::ready) stop = true;
    const SenderView sender = watched.get();
    ASSERT_TRUE(posted);
    ASSERT_GT(sender.pid, 0) << "the sender was not seen running";
    // A session of its own (the intermediate process's, which has gone): field 6 of stat.
    std::istringstream fields(sender.stat.substr(sender.stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_NE(session, std::to_string(::getsid(0)));
    EXPECT_NE(session, "0");
    // Standard streams on /dev/null and no pipe or file of the parent's.
    for (const auto& [number, target] : sender.descriptors) {
        if (number <= 2) {
            EXPECT_EQ(target, "/dev/null") << number;
        }
        EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos) << number << " " << target;
        EXPECT_EQ(target.find(dir_.path().string()), std::string::npos) << number << " " << target;
    }
}

TEST_F(Delivery, ServeReportsStartedFirstAndKeepsNoZombie) {
    LoopbackHttpListener collector(http_answer(200));
    consent_yes();
    RunOptions options;
    options.config_dir = dir_.path();
    options.env = base_env(collector);
    testing::ChildProcess serve({"serve", "--listen", "127.0.0.1:0"}, options);

    auto requests = collector.wait_for(1, 10s);
    ASSERT_EQ(requests.size(), 1u) << serve.err();
    auto event = nlohmann::ordered_json::parse(requests[0].body);
    EXPECT_EQ(event["properties"]["command"], "serve");
    EXPECT_EQ(event["properties"]["flags"], nlohmann::ordered_json::array({"listen"}));
    EXPECT_EQ(event["properties"]["outcome"], "started");
    EXPECT_FALSE(event["properties"].contains("duration_ms"));

    // The sender was started through a process that serve reaps: serve is left with no child.
    const std::string children_entry = "task/" + std::to_string(serve.pid()) + "/children";
    std::string children;
    EXPECT_TRUE(testing::eventually([&] {
        children = proc_text(serve.pid(), children_entry.c_str());
        return children.empty();
    })) << "serve still has child processes: " << children;
    serve.signal(SIGINT);
    auto r = serve.wait(10s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(collector.wait_for(2, 0ms).size(), 1u) << "serve reports one event only";
}

}  // namespace
}  // namespace kestrove
