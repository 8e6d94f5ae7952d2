// Usage events from the real binary to a loopback stand-in for the analytics service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "app/telemetry/consent.h"
#include "telemetry_settings.h"
#include "tests/app/telemetry/collector.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_kestrove;
using testing::RunOptions;
using testing::TempDir;
using testing::UsageCollector;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Proxies from the developer's environment must never see loopback traffic.
Env base_env(const UsageCollector& collector) {
    return {{"DO_NOT_TRACK", std::nullopt},     {"KESTROVE_TELEMETRY", std::nullopt},
            {"http_proxy", std::nullopt},       {"HTTP_PROXY", std::nullopt},
            {"https_proxy", std::nullopt},      {"HTTPS_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},        {"ALL_PROXY", std::nullopt},
            {"KESTROVE_TELEMETRY_ENDPOINT", collector.endpoint()}};
}

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (telemetry_settings::kToken.empty()) GTEST_SKIP() << "this build has no analytics token";
    }

    // A stored "yes", so that every command reports its event.
    std::string consent_yes() {
        auto saved = save_telemetry_decision(dir_ / "telemetry.toml", true);
        EXPECT_TRUE(saved);
        return saved ? saved->installation_id : std::string();
    }

    testing::ProcessResult run(const UsageCollector& collector, std::vector<std::string> args, Env extra = {}) {
        RunOptions options;
        options.config_dir = dir_.path();
        options.env = base_env(collector);
        options.env.insert(options.env.end(), extra.begin(), extra.end());
        options.timeout = 20s;
        return run_kestrove(args, options);
    }

    TempDir dir_;
};

std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

TEST_F(Delivery, OneEventPerCommandWithTheSpecifiedJson) {
    UsageCollector collector;
    std::string id = consent_yes();
    auto r = run(collector, {"telemetry", "--non-interactive", "status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    auto requests = collector.wait_for(1, 10s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/i/v0/e/");
    EXPECT_EQ(requests[0].content_type, "application/json");
    auto event = nlohmann::ordered_json::parse(requests[0].body);
    EXPECT_EQ(requests[0].body, event.dump()) << "not compact";
    EXPECT_THAT(keys(event), ElementsAre("api_key", "event", "distinct_id", "timestamp", "properties"));
    EXPECT_EQ(event["api_key"], std::string(telemetry_settings::kToken));
    EXPECT_EQ(event["event"], "kestrove_cli_command");
    EXPECT_EQ(event["distinct_id"], id);
    std::string timestamp = event["timestamp"];
    EXPECT_EQ(timestamp.size() >= 20 ? timestamp.substr(10, 1) + timestamp.substr(timestamp.size() - 1) : "", "TZ")
        << timestamp;
    const auto& p = event["properties"];
    EXPECT_THAT(keys(p), ElementsAre("$process_person_profile", "source", "command", "flags", "outcome",
                                     "duration_ms", "version", "os", "arch"));
    EXPECT_EQ(p["$process_person_profile"], false);
    EXPECT_EQ(p["source"], "kestrove-cli");
    EXPECT_EQ(p["command"], "telemetry status");
    EXPECT_EQ(p["flags"], nlohmann::ordered_json::array({"non-interactive"}));
    EXPECT_EQ(p["outcome"], "ok");
    EXPECT_TRUE(p["duration_ms"].is_number_unsigned());
    EXPECT_EQ(p["version"], "0.5.0");
    EXPECT_EQ(p["os"], "linux");
    EXPECT_EQ(p["arch"], "x86_64");

    // Exactly one: nothing follows later.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(collector.wait_for(2, 0ms).size(), 1u);
}

TEST_F(Delivery, AFailedCommandReportsItsErrorName) {
    UsageCollector collector;
    consent_yes();
    // `profiles get` of an unknown id fails with a wrapped program error.
    auto failed = run(collector, {"profiles", "get", "NO-SUCH-PROFILE"}, {{"KESTROVE_TELEMETRY_DEBUG", "1"}});
    EXPECT_EQ(failed.exit_code, 1);
    auto requests = collector.wait_for(1, 10s);
    ASSERT_EQ(requests.size(), 1u);
    auto event = nlohmann::ordered_json::parse(requests[0].body);
    EXPECT_EQ(event["properties"]["command"], "profiles get");
    EXPECT_EQ(event["properties"]["flags"], nlohmann::ordered_json::array());
    EXPECT_EQ(event["properties"]["outcome"], "application_unknown_profile");
    // The event is reported before the error line.
    EXPECT_THAT(failed.err, ::testing::StartsWith("telemetry: sent kestrove_cli_command to "));
    EXPECT_THAT(failed.err, HasSubstr("\nerror: "));
}

TEST_F(Delivery, NothingIsSentWithoutConsent) {
    struct Case {
        const char* name;
        Env env;
        bool stored;
    };
    const Case cases[] = {
        {"DO_NOT_TRACK", {{"DO_NOT_TRACK", "1"}}, true},
        {"KESTROVE_TELEMETRY", {{"KESTROVE_TELEMETRY", "FALSE"}}, true},
        {"undecided", {}, false},
    };
    for (const auto& c : cases) {
        UsageCollector collector;
        fs::remove(dir_ / "telemetry.toml");
        if (c.stored) consent_yes();
        auto r = run(collector, {"telemetry", "status"}, c.env);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(collector.connections(), 0u) << c.name;
    }
    // A stored "no" sends nothing either.
    UsageCollector collector;
    ASSERT_TRUE(save_telemetry_decision(dir_ / "telemetry.toml", false));
    EXPECT_EQ(run(collector, {"telemetry", "status"}).exit_code, 0);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(collector.connections(), 0u);
}

TEST_F(Delivery, ASilentEndpointNeverHoldsUpTheCommand) {
    UsageCollector collector(200, UsageCollector::Mode::Silent);
    consent_yes();
    auto start = std::chrono::steady_clock::now();
    auto r = run(collector, {"telemetry", "status"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(took, 1900ms);  // an in-process post would wait the full 2 seconds
    // The detached sender still delivers it, on its own time.
    EXPECT_EQ(collector.wait_for(1, 10s).size(), 1u);
}

// Reads a /proc entry of `pid` as text; empty when it is gone.
std::string proc_text(long pid, const char* entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + entry, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
    UsageCollector collector(200, UsageCollector::Mode::Silent);  // keeps the sender waiting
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
    UsageCollector collector;
    consent_yes();
    RunOptions options;
    options.config_dir = dir_.path();
    options.env = base_env(collector);
    std::string listen = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
    testing::ChildProcess serve({"serve", "--listen", listen}, options);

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

TEST_F(Delivery, DebugModePostsInProcessAndReportsTheOutcome) {
    struct Case {
        int status;
        bool sent;
    };
    for (auto c : {Case{200, true}, Case{204, true}, Case{404, false}, Case{500, false}}) {
        UsageCollector collector(c.status);
        consent_yes();
        auto r = run(collector, {"telemetry", "status"}, {{"KESTROVE_TELEMETRY_DEBUG", "1"}});
        EXPECT_EQ(r.exit_code, 0) << c.status;
        std::string expected = c.sent ? "telemetry: sent kestrove_cli_command to " + collector.endpoint() + "\n"
                                      : "telemetry: not sent to " + collector.endpoint() +
                                            ": the server answered with HTTP status " + std::to_string(c.status) + "\n";
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(collector.wait_for(1, 0ms).size(), 1u);
    }
}

TEST_F(Delivery, DebugModeGivesUpAfterTwoSeconds) {
    UsageCollector collector(200, UsageCollector::Mode::Silent);
    consent_yes();
    auto start = std::chrono::steady_clock::now();
    auto r = run(collector, {"telemetry", "status"}, {{"KESTROVE_TELEMETRY_DEBUG", "1"}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.err, ::testing::StartsWith("telemetry: not sent to " + collector.endpoint() + ": "));
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
}

TEST_F(Delivery, DebugModeOnlyForExactlyOne) {
    UsageCollector collector;
    consent_yes();
    auto r = run(collector, {"telemetry", "status"}, {{"KESTROVE_TELEMETRY_DEBUG", "true"}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(collector.wait_for(1, 10s).size(), 1u);  // through the detached sender
}

TEST_F(Delivery, SendTelemetryPostsAnyTextUnchanged) {
    UsageCollector collector;
    const std::string text = "not json {\"é\" \\ \n";
    auto r = run(collector, {"__send-telemetry", text});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto requests = collector.wait_for(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, text);
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_FALSE(fs::exists(dir_ / "telemetry.toml"));
}

TEST_F(Delivery, SendTelemetryIgnoresEveryFailure) {
    UsageCollector failing(500);
    UsageCollector silent(200, UsageCollector::Mode::Silent);
    const std::string endpoints[] = {
        failing.endpoint(),
        silent.endpoint(),
        "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/i/v0/e/",
        "not a url",
        "file:///etc/passwd",
    };
    for (const auto& endpoint : endpoints) {
        auto start = std::chrono::steady_clock::now();
        auto r = run(failing, {"__send-telemetry", "{}"}, {{"KESTROVE_TELEMETRY_ENDPOINT", endpoint}});
        EXPECT_EQ(r.exit_code, 0) << endpoint;
        EXPECT_EQ(r.out + r.err, "") << endpoint;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << endpoint;
    }
}

}  // namespace
}  // namespace kestrove
