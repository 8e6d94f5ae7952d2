// Usage events from the real binary to a loopback stand-in for the analytics service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "app/telemetry/consent.h"
#include "app/telemetry/analytics_token.h"
#include "tests/support/loopback_http_listener.h"
#include "tests/app/telemetry/delivery.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::header_value;
using testing::http_answer;
using testing::LoopbackHttpListener;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The command ends before its event arrives, because a separate sender process does the posting.
// So the test waits up to 10 seconds for the request before looking at it.
TEST_F(Delivery, OneEventPerCommandWithTheSpecifiedJson) {
    LoopbackHttpListener collector(http_answer(200));
    std::string id = consent_yes();
    // The flag stands between the two command words on purpose: the event must still name the
    // command "telemetry status" and list the flag apart, without its dashes.
    auto r = run(collector, {"telemetry", "--non-interactive", "status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    auto requests = collector.wait_for(1, 10s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method(), "POST");
    EXPECT_EQ(requests[0].target(), "/i/v0/e/");
    EXPECT_EQ(header_value(requests[0].head, "content-type"), "application/json");
    auto event = nlohmann::ordered_json::parse(requests[0].body);
    // ordered_json keeps the keys in the order they were received, so dumping the parsed event
    // gives back the same text only if the body had no extra whitespace. The key order checked
    // next depends on this type too; plain json would sort the keys.
    EXPECT_EQ(requests[0].body, event.dump()) << "not compact";
    EXPECT_THAT(keys(event), ElementsAre("api_key", "event", "distinct_id", "timestamp", "properties"));
    EXPECT_EQ(event["api_key"], std::string(analytics_token()));
    EXPECT_EQ(event["event"], "kestrove_cli_command");
    EXPECT_EQ(event["distinct_id"], id);
    std::string timestamp = event["timestamp"];
    // For a text such as "2030-01-02T03:04:05Z", which has 20 characters, index 10 is "T" and the
    // last character is "Z", giving "TZ". A shorter text yields "" and fails the comparison, where
    // substr could have thrown.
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
    // The parser marks only whole, non-negative numbers as unsigned: 12 passes, 12.5 and -1 do
    // not.
    EXPECT_TRUE(p["duration_ms"].is_number_unsigned());
    EXPECT_EQ(p["version"], "0.5.0");
    EXPECT_EQ(p["os"], testing::kUsageEventOs);
    EXPECT_EQ(p["arch"], "x86_64");

    // Exactly one: nothing follows later.
    std::this_thread::sleep_for(500ms);
    // Asks for two requests but waits no longer, so a second one that came during the sleep would
    // show up in the count.
    EXPECT_EQ(collector.wait_for(2, 0ms).size(), 1u);
}

TEST_F(Delivery, AFailedCommandReportsItsErrorName) {
    LoopbackHttpListener collector(http_answer(200));
    // With debug mode on, the command posts the event itself, so the telemetry line lands on its
    // own standard error, where its place before the error line can be checked.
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
    // The newline in the pattern makes the error start a line of its own, after the telemetry
    // line.
    EXPECT_THAT(failed.err, HasSubstr("\nerror: "));
}

TEST_F(Delivery, NothingIsSentWithoutConsent) {
    struct Case {
        const char* name;
        Env env;
        bool stored;
    };
    // The two switch cases store a yes first, so only the variable can be what holds the event
    // back. "FALSE" also shows that the value is matched without regard to case. The last case has
    // neither a switch nor an answer.
    const Case cases[] = {
        {"DO_NOT_TRACK", {{"DO_NOT_TRACK", "1"}}, true},
        {"KESTROVE_TELEMETRY", {{"KESTROVE_TELEMETRY", "FALSE"}}, true},
        {"undecided", {}, false},
    };
    for (const auto& c : cases) {
        LoopbackHttpListener collector(http_answer(200));
        // The cases share one directory. Without this the undecided case would find the yes stored
        // by the case before it. On the first round there is nothing to remove, which is not an
        // error.
        fs::remove(dir_ / "telemetry.toml");
        if (c.stored) consent_yes();
        auto r = run(collector, {"telemetry", "status"}, c.env);
        EXPECT_EQ(r.exit_code, 0) << c.name;
        // An event that must not come cannot be waited for. The pause gives a detached sender,
        // which may outlive the command, time to connect before the count is read.
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(collector.connections(), 0) << c.name;
    }
    // A stored "no" sends nothing either.
    LoopbackHttpListener collector(http_answer(200));
    // Asserted because a failed save would leave no file: the command would then be undecided, and
    // the check below would pass without testing a stored no.
    ASSERT_TRUE(save_telemetry_decision(dir_ / "telemetry.toml", false));
    EXPECT_EQ(run(collector, {"telemetry", "status"}).exit_code, 0);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(collector.connections(), 0);
}

TEST_F(Delivery, ASilentEndpointNeverHoldsUpTheCommand) {
    LoopbackHttpListener collector("");
    consent_yes();
    auto r = run(collector, {"telemetry", "status"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // An in-process post would have given up on the silent endpoint (closing its connection)
    // before the command ended; the detached sender is still waiting, or not yet there.
    EXPECT_EQ(collector.abandoned(), 0);
    // The detached sender still delivers it, on its own time, and gives up on its own.
    EXPECT_EQ(collector.wait_for(1, 10s).size(), 1u);
    // The count is polled because the sender closes its connection only when its own time limit
    // runs out, some time after the command has ended.
    EXPECT_TRUE(testing::eventually([&] { return collector.abandoned() == 1; }, 10s));
}

TEST_F(Delivery, DebugModePostsInProcessAndReportsTheOutcome) {
    struct Case {
        int status;
        bool sent;
    };
    // Each round has a fresh listener, as the answer is fixed when it is made. Both 2xx codes
    // count as sent, 404 and 500 do not, and the exit code stays 0 in every case: a failed post
    // never fails the command.
    for (auto c : {Case{200, true}, Case{204, true}, Case{404, false}, Case{500, false}}) {
        LoopbackHttpListener collector(http_answer(c.status));
        consent_yes();
        auto r = run(collector, {"telemetry", "status"}, {{"KESTROVE_TELEMETRY_DEBUG", "1"}});
        EXPECT_EQ(r.exit_code, 0) << c.status;
        std::string expected = c.sent ? "telemetry: sent kestrove_cli_command to " + collector.url() + "\n"
                                      : "telemetry: not sent to " + collector.url() +
                                            ": the server answered with HTTP status " + std::to_string(c.status) + "\n";
        EXPECT_EQ(r.err, expected);
        // No waiting is needed: in debug mode the post is over before the command exits.
        EXPECT_EQ(collector.wait_for(1, 0ms).size(), 1u);
    }
}

TEST_F(Delivery, DebugModeGivesUpAfterTwoSeconds) {
    LoopbackHttpListener collector("");
    consent_yes();
    auto start = std::chrono::steady_clock::now();
    auto r = run(collector, {"telemetry", "status"}, {{"KESTROVE_TELEMETRY_DEBUG", "1"}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, 0);
    // Only the start of the line is compared; the reason after the colon is left open.
    EXPECT_THAT(r.err, ::testing::StartsWith("telemetry: not sent to " + collector.url() + ": "));
    // The lower bound shows that the command really waited for an answer, with 100 ms of slack
    // below the two seconds. The upper bound leaves room for starting the process on a busy
    // machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);
}

TEST_F(Delivery, DebugModeOnlyForExactlyOne) {
    LoopbackHttpListener collector(http_answer(200));
    consent_yes();
    // "true" is not "1", so the command stays quiet on standard error and the event goes out the
    // usual way.
    auto r = run(collector, {"telemetry", "status"}, {{"KESTROVE_TELEMETRY_DEBUG", "true"}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(collector.wait_for(1, 10s).size(), 1u);  // through the detached sender
}

TEST_F(Delivery, SendTelemetryPostsAnyTextUnchanged) {
    LoopbackHttpListener collector(http_answer(200));
    // Invalid JSON with quotes, a backslash, a non-ASCII letter and a final newline: parsing,
    // escaping again or trimming would each change the body compared below.
    const std::string text = "not json {\"é\" \\ \n";
    auto r = run(collector, {"__send-telemetry", text});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto requests = collector.wait_for(1, 5s);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, text);
    EXPECT_EQ(header_value(requests[0].head, "content-type"), "application/json");
    // No consent was stored in this test, yet the text was posted: this subcommand does not ask
    // for a decision, and it must not create the file either.
    EXPECT_FALSE(fs::exists(dir_ / "telemetry.toml"));
}

TEST_F(Delivery, SendTelemetryIgnoresEveryFailure) {
    LoopbackHttpListener failing(http_answer(500));
    LoopbackHttpListener silent("");
    // In order: an error answer, no answer at all, a port where nothing listens, text that is no
    // URL, and a scheme other than HTTP.
    const std::string endpoints[] = {
        failing.url(),
        silent.url(),
        "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/i/v0/e/",
        "not a url",
        "file:///etc/passwd",
    };
    for (const auto& endpoint : endpoints) {
        auto start = std::chrono::steady_clock::now();
        // The endpoint under test travels in the environment; `failing` only fills the collector
        // parameter in each round.
        auto r = run(failing, {"__send-telemetry", "{}"}, {{"KESTROVE_TELEMETRY_ENDPOINT", endpoint}});
        EXPECT_EQ(r.exit_code, 0) << endpoint;
        EXPECT_EQ(r.out + r.err, "") << endpoint;
        // The silent endpoint sets this limit, as the sender has to run into its own timeout
        // there.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << endpoint;
    }
}

}  // namespace
}  // namespace kestrove
