/*
 * Tests how a finished or started command becomes a usage event, without sending anything. An
 * ending is turned into a short outcome name, the elapsed time into whole milliseconds, and
 * build_usage_event joins them with the command, the id and the time. serialize_usage_event then
 * writes the JSON, which is compared as exact text. The expected text takes the token from the
 * build itself, so the tests also hold in a build without one.
 */
#include "app/telemetry/event.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/core/errors.h"
#include "app/features/printing/printing_errors.h"
#include "app/features/render/render_errors.h"
#include "app/features/serve/serve_errors.h"
#include "app/input/input_errors.h"
#include "app/telemetry/analytics_token.h"
#include "tests/support/error_kinds.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

// Every capital after the first character gets an underscore before it, with no special case for
// runs of capitals, so "ABC" becomes a_b_c.
TEST(UsageEventNames, SnakeCaseOfTheVariantName) {
    const std::pair<std::string_view, std::string_view> snakes[] = {
        {"BinaryOutputToTerminal", "binary_output_to_terminal"},
        {"ReadStdin", "read_stdin"},
        {"ABC", "a_b_c"},
        {"already_snake", "already_snake"},
        {"", ""},
    };
    for (auto [text, expected] : snakes) EXPECT_EQ(to_snake_case(text), expected) << text;
}

TEST(UsageEventNames, OutcomeOfEachKindOfEnding) {
    EXPECT_EQ(outcome_text(UsageOutcome::ok()), "ok");
    EXPECT_EQ(outcome_text(UsageOutcome::started()), "started");
    CliError plain = render_error::BinaryOutputToTerminal{};
    EXPECT_EQ(outcome_text(UsageOutcome::failed(plain)), "binary_output_to_terminal");
    // The error number is payload and does not show in the name, nor does the file name "x"
    // further down.
    CliError with_payload = serve_error::ServeWeb{IoError::from_errno(98)};
    EXPECT_EQ(outcome_name(with_payload), "serve_web");
    // Input errors reach CliError wrapped as application errors, which adds the prefix
    // "application_". Render, serve and printing errors are its own kinds and go without it.
    CliError wrapped = input_error::ReadStdin{IoError::from_errno(5)};
    EXPECT_EQ(outcome_name(wrapped), "application_read_stdin");
    CliError input = input_error::InputFileNotFound{"x", IoError::from_errno(2)};
    EXPECT_EQ(outcome_name(input), "application_input_file_not_found");
    EXPECT_EQ(outcome_name(printing_error::NoConfiguredPrintPrinters{}), "no_configured_print_printers");
}

TEST(UsageEventNames, EveryVariantHasANonEmptyOutcome) {
    // The helpers pass in one value of each kind, so the naming rule is checked for all the kinds
    // they list and not only for the examples above.
    testing::for_each_cli_kind([](const auto& kind) {
        CliError error(kind);
        EXPECT_FALSE(outcome_name(error).empty());
        EXPECT_EQ(outcome_name(error), to_snake_case(error.variant_name()));
    });
    testing::for_each_application_kind([](const auto& kind) {
        ApplicationError error(kind);
        EXPECT_EQ(outcome_name(error), "application_" + to_snake_case(error.variant_name()));
    });
}

TEST(UsageEventDuration, WholeMillisecondsRemainderDropped) {
    using namespace std::chrono;
    EXPECT_EQ(duration_millis(nanoseconds{0}), 0u);
    // One nanosecond short of a millisecond still gives 0, and 1234.999 ms gives 1234: the value
    // is cut, not rounded.
    EXPECT_EQ(duration_millis(nanoseconds{999'999}), 0u);
    EXPECT_EQ(duration_millis(milliseconds{1234} + microseconds{999}), 1234u);
    // A negative duration must not wrap around to a huge unsigned number.
    EXPECT_EQ(duration_millis(nanoseconds{-5}), 0u);
    EXPECT_EQ(duration_millis(nanoseconds::max()), static_cast<std::uint64_t>(nanoseconds::max().count()) / 1000000u);
}

// The copy as std::string lets the token be joined with + in the expected JSON.
std::string token() { return std::string(analytics_token()); }

// Members in their fixed order; a started first run has no duration and a first-run mark.
TEST(UsageEventJson, MembersInTheirFixedOrder) {
    struct Case {
        const char* name;
        UsageEvent event;
        std::string json;
    };
    // A missing duration leaves out duration_ms, and first_run is written only when true, while an
    // empty flag list stays as []. The version and architecture are literals here and have to
    // match the build under test.
    const Case cases[] = {
        {"finished", build_usage_event({"printers list", {"monitor"}}, "id-1", "ok", "2026-12-19T04:05:06Z",
                                       std::chrono::milliseconds{1234}, false),
         "{\"api_key\":\"" + token() +
             "\",\"event\":\"kestrove_cli_command\",\"distinct_id\":\"id-1\","
             "\"timestamp\":\"2026-12-19T04:05:06Z\",\"properties\":{"
             "\"$process_person_profile\":false,\"source\":\"kestrove-cli\","
             "\"command\":\"printers list\",\"flags\":[\"monitor\"],\"outcome\":\"ok\","
             "\"duration_ms\":1234,\"version\":\"0.5.0\",\"os\":\"" + testing::kUsageEventOs +
             "\",\"arch\":\"x86_64\"}}"},
        {"started first run", build_usage_event({"serve", {}}, "id-2", "started", "", std::nullopt, true),
         "{\"api_key\":\"" + token() +
             "\",\"event\":\"kestrove_cli_command\",\"distinct_id\":\"id-2\",\"timestamp\":\"\","
             "\"properties\":{\"$process_person_profile\":false,\"source\":\"kestrove-cli\","
             "\"command\":\"serve\",\"flags\":[],\"outcome\":\"started\",\"version\":\"0.5.0\","
             "\"os\":\"" + testing::kUsageEventOs + "\",\"arch\":\"x86_64\",\"first_run\":true}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = serialize_usage_event(c.event);
        ASSERT_TRUE(json);
        // Comparing text rather than parsed JSON is what checks the order of the members and the
        // lack of spaces.
        EXPECT_EQ(*json, c.json);
    }
}

TEST(UsageEventJson, EscapesTextAndRefusesBrokenUtf8) {
    auto event = build_usage_event({"render", {}}, "q\"\\\n\x01é", "ok", "t", std::nullopt, false);
    auto json = serialize_usage_event(event);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"distinct_id\":\"q\\\"\\\\\\n\\u0001é\""), std::string::npos) << *json;
    // The byte 0xff cannot occur in UTF-8. Only the id changes from the event that worked, so it
    // alone causes the refusal.
    event.distinct_id = "\xff";
    EXPECT_FALSE(serialize_usage_event(event));
}

}  // namespace
}  // namespace kestrove
