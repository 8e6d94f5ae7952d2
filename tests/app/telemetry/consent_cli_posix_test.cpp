// The first-run question at a real terminal (tmux), and the commands it is not asked for there
// (with standard output redirected: consent_cli_test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/telemetry/consent.h"
#include "app/telemetry/analytics_token.h"
#include "telemetry_settings.h"
#include "tests/support/loopback_http_listener.h"
#include "tests/support/process.h"
#include "tests/support/tmux_session.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::http_answer;
using testing::LoopbackHttpListener;
using ::testing::HasSubstr;
using ::testing::Not;

// One kestrove run at a terminal that may ask the question and send usage data.
class TmuxRun : public testing::TmuxSession {
public:
    // Removing both switches keeps the developer's environment from suppressing the question, and
    // removing the proxies lets usage data go straight to the loopback endpoint. The configuration
    // directory is the test's own, so a choice stored on the machine is not found. At 100 columns
    // the 73-character line that the first test looks for stays on one row.
    TmuxRun(const TempDir& dir, const std::string& endpoint, const std::vector<std::string>& args)
        : TmuxSession(args, {.env = {{"DO_NOT_TRACK", std::nullopt},
                                     {"KESTROVE_TELEMETRY", std::nullopt},
                                     {"http_proxy", std::nullopt},
                                     {"HTTP_PROXY", std::nullopt},
                                     {"KESTROVE_CONFIG_DIR", dir.path().string()},
                                     {"KESTROVE_TELEMETRY_ENDPOINT", endpoint},
                                     {"KESTROVE_TELEMETRY_DEBUG", "1"}},
                             .columns = 100,
                             .with_history = true}) {}
};

class ConsentQuestion : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so a machine without tmux reports these
    // tests as skipped, not failed.
    void SetUp() override {
        if (!testing::TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    }
    fs::path settings() const { return dir_ / "telemetry.toml"; }

    // Waits for the question, lets `on_question` see the screen, answers with `keys` and waits
    // for the command, which fails as it does unasked; returns the decision stored.
    std::optional<StoredDecision> answer(TmuxRun& run, const std::string& keys,
                                         const std::function<void(const std::string&)>& on_question = {});

    // GoogleTest builds a new fixture for each test, so no stored decision or recorded connection
    // carries over from one to the next.
    TempDir dir_;
    LoopbackHttpListener collector_{http_answer(200)};
    // A command that may ask and ends by itself at once.
    const std::vector<std::string> command_{"profiles", "get", "NO-SUCH-PROFILE"};
};

// The same text serves to wait for the question and to check that it is absent. If the program's
// wording changes, the waiting tests fail too, so the absence check cannot go stale unnoticed.
constexpr const char* kQuestion = "Share anonymous usage data?";

std::optional<StoredDecision> ConsentQuestion::answer(TmuxRun& run, const std::string& keys,
                                                      const std::function<void(const std::string&)>& on_question) {
    // ASSERT macros need a function that returns void, so the failure is recorded by hand. The
    // empty result then stops the caller at its own ASSERT_TRUE.
    if (!run.wait_screen(kQuestion, 20s)) {
        ADD_FAILURE() << "the question was not asked:\n" << run.screen();
        return std::nullopt;
    }
    // Calling an empty std::function throws, and the default argument is empty.
    if (on_question) on_question(run.screen());
    run.keys(keys);
    // The file is read only after the program has ended, when the decision must have been written.
    // Exit code 1 comes from the unknown profile, so it also shows that the command went on after
    // the answer.
    EXPECT_EQ(run.wait_exit(20s), 1) << run.screen();
    return load_telemetry_decision(settings());
}

TEST_F(ConsentQuestion, YesIsSavedAndTheFirstEventSaysSo) {
    TmuxRun run(dir_, collector_.url(), command_);
    auto stored = answer(run, "y Enter", [](const std::string& screen) {
        EXPECT_THAT(screen, HasSubstr("Kestrove is free and open source. Help us make it better: share anonymous"));
        EXPECT_THAT(screen, HasSubstr("  Details:       " + std::string(telemetry_settings::kPrivacyPageUrl)));
    });
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->enabled);
    EXPECT_THAT(run.screen(), HasSubstr("Usage data enabled. Saved to " + settings().string() + "."));

    // Without an analytics token the build sends nothing, and waiting for a request would only
    // fail. Where there is one, the event must carry the id that was just stored in the file.
    if (!analytics_token().empty()) {
        auto requests = collector_.wait_for(1, 5s);
        // This must be an ASSERT because the next line indexes the first request.
        ASSERT_EQ(requests.size(), 1u);
        auto event = nlohmann::ordered_json::parse(requests[0].body);
        EXPECT_EQ(event["distinct_id"], stored->installation_id);
        EXPECT_EQ(event["properties"]["first_run"], true);
    }
}

TEST_F(ConsentQuestion, EnterTakesTheDefaultYes) {
    TmuxRun run(dir_, collector_.url(), command_);
    auto stored = answer(run, "Enter");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->enabled);
}

TEST_F(ConsentQuestion, NoIsSavedAndNothingIsSent) {
    TmuxRun run(dir_, collector_.url(), command_);
    auto stored = answer(run, "n Enter");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->enabled);
    EXPECT_THAT(run.screen(), HasSubstr("Usage data disabled. Saved to " + settings().string() + "."));
    EXPECT_EQ(collector_.settled_connections(), 0);
}

// This test does not go through answer(), which expects exit code 1 and a stored decision. Here
// the code is 130, the shell convention for an interrupt (128 + 2), and no file may be left.
TEST_F(ConsentQuestion, EscEndsTheProgramWith130BeforeTheCommand) {
    TmuxRun run(dir_, collector_.url(), command_);
    ASSERT_TRUE(run.wait_screen(kQuestion, 20s)) << run.screen();
    run.keys("Escape");
    EXPECT_EQ(run.wait_exit(20s), 130) << run.screen();
    EXPECT_FALSE(fs::exists(settings()));
    EXPECT_THAT(run.screen(), Not(HasSubstr("error:")));  // the command never ran
    EXPECT_EQ(collector_.connections(), 0);
}

TEST_F(ConsentQuestion, NotAskedWhereNoAnswerCanComeFromTheUser) {
    const std::vector<std::vector<std::string>> commands = {
        {"--non-interactive", "profiles", "get", "NO-SUCH-PROFILE"},
        {"telemetry", "status"},
        {"render", "-"},
        {"print", "--network", "127.0.0.1:1"},
        {"print", "-/", "--network", "127.0.0.1:1"},
    };
    for (const auto& args : commands) {
        // Each command gets its own directory, so a file written by one cannot be blamed on the
        // next.
        TempDir dir;
        TmuxRun run(dir, collector_.url(), args);
        // A question would be on the screen by now; commands reading the terminal end at EOF.
        if (run.wait_exit(3s) == -1) {
            // Ctrl-D at the terminal is end of input. The result of the second wait is not
            // checked, because only the screen and the missing file matter here.
            run.keys("C-d");
            run.wait_exit(5s);
        }
        EXPECT_THAT(run.screen(), Not(HasSubstr(kQuestion))) << args.front();
        EXPECT_FALSE(fs::exists(dir / "telemetry.toml")) << args.front();
    }
}

}  // namespace
}  // namespace kestrove
