/*
 * Tests the usage data decision by direct calls, from its parts up to resolve_consent, which joins
 * them. The parts are the two environment switches, the parsing, writing, loading and saving of
 * the settings file, and the time format stored in it. Files live in temporary directories, and
 * FakeQuestion stands in for the terminal, so the tests choose the answer and capture the text
 * shown. The environment is shared by the whole process, so variables are changed only through
 * ScopedEnv, which puts the old values back.
 */
#include "app/telemetry/consent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using kestrove::testing::read_file;
using kestrove::testing::TempDir;
using kestrove::testing::write_file;
using ::testing::HasSubstr;

// Sets (or, with nullptr, removes) a variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied before the variable is changed, because the pointer from getenv may
    // not survive the change.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        // A null pointer has to become nullopt here, since building a std::string from it is
        // undefined behaviour.
        kestrove::testing::set_env(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // If the variable was not set before, old_ is empty and the variable is removed again, not
    // left as an empty string.
    ~ScopedEnv() {
        kestrove::testing::set_env(name_, old_);
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// DO_NOT_TRACK is looked at first and counts with any readable value except an empty one and
// exactly "0", so "false" and "00" switch usage data off. KESTROVE_TELEMETRY counts only as "0",
// "off" or "false" in any letter case. With "0" and "off" the first does not apply and the second
// decides; with "1" and "0" the first already wins.
TEST(TelemetryEnvOverride, FollowsBothSwitchesInOrder) {
    struct Case {
        const char* do_not_track;
        const char* product;
        TelemetryEnvOverride expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, TelemetryEnvOverride::None},
        {"1", nullptr, TelemetryEnvOverride::DoNotTrack},
        {"0", nullptr, TelemetryEnvOverride::None},
        {"", nullptr, TelemetryEnvOverride::None},
        {"false", nullptr, TelemetryEnvOverride::DoNotTrack},
        {"00", nullptr, TelemetryEnvOverride::DoNotTrack},
        {" 0", nullptr, TelemetryEnvOverride::DoNotTrack},
        {"\xff", nullptr, TelemetryEnvOverride::None},  // not UTF-8: unset
        {nullptr, "0", TelemetryEnvOverride::ProductVariable},
        {nullptr, "OFF", TelemetryEnvOverride::ProductVariable},
        {nullptr, "False", TelemetryEnvOverride::ProductVariable},
        {nullptr, "no", TelemetryEnvOverride::None},
        {nullptr, "disabled", TelemetryEnvOverride::None},
        {nullptr, " off", TelemetryEnvOverride::None},
        {nullptr, "1", TelemetryEnvOverride::None},
        {"0", "off", TelemetryEnvOverride::ProductVariable},
        {"1", "0", TelemetryEnvOverride::DoNotTrack},
    };
    for (const auto& c : cases) {
        // Where the environment cannot hold arbitrary bytes, the case with the lone 0xff byte
        // cannot be set up.
        if (!kestrove::testing::kEnvironmentHoldsBytes && c.do_not_track && std::string(c.do_not_track) == "\xff") continue;
        // Both guards last for one round of the loop, and a null entry removes the variable, so
        // neither the previous case nor the developer's environment affects the result.
        ScopedEnv a("DO_NOT_TRACK", c.do_not_track);
        ScopedEnv b("KESTROVE_TELEMETRY", c.product);
        EXPECT_EQ(telemetry_env_override(), c.expected)
            << "DO_NOT_TRACK=" << (c.do_not_track ? c.do_not_track : "(unset)")
            << " KESTROVE_TELEMETRY=" << (c.product ? c.product : "(unset)");
    }
}

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool is_uuid_v4(const std::string& id) {
    // The length check comes first because the last line reads positions 14 and 19 without
    // checking.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The dashes follow groups of 8, 4, 4 and 4 digits, which puts them at 8, 13, 18 and 23;
        // 32 digits and 4 dashes make 36 characters.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        // This refuses both a missing dash and a dash in the wrong place.
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
    // the variant's top bits 10 leave only 8, 9, a or b. In kId these are '4' and '9'.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

constexpr const char* kId = "0f8a3c1e-5b2d-4c7a-9e6f-1a2b3c4d5e6f";

// All three keys must be present at the top level, spelled in lower case, with a real boolean and
// two strings; nothing is converted, so 1 or "true" is refused. An unquoted date is a TOML date,
// not a string, and is refused too. An empty id or broken UTF-8 makes the whole file unusable.
TEST(StoredDecision, ReadsOnlyCompleteWellTypedFiles) {
    struct Case {
        std::string text;
        std::optional<StoredDecision> expected;
    };
    const StoredDecision yes{true, kId, "2026-01-02T03:04:05Z"};
    const Case cases[] = {
        {"enabled = true\ninstallation_id = \"0f8a3c1e-5b2d-4c7a-9e6f-1a2b3c4d5e6f\"\n"
         "decided_at = \"2026-01-02T03:04:05Z\"\n", yes},
        // Another key is ignored, order and layout do not matter, decided_at is not interpreted.
        {"decided_at='whenever'\nextra = 5\ninstallation_id = \"x\"\nenabled = false\n",
         StoredDecision{false, "x", "whenever"}},
        {"enabled = true\ninstallation_id = \"x\"\n", std::nullopt},
        {"enabled = \"true\"\ninstallation_id = \"x\"\ndecided_at = \"t\"\n", std::nullopt},
        {"enabled = 1\ninstallation_id = \"x\"\ndecided_at = \"t\"\n", std::nullopt},
        {"enabled = true\ninstallation_id = 7\ndecided_at = \"t\"\n", std::nullopt},
        {"enabled = true\ninstallation_id = \"x\"\ndecided_at = 1979-05-27T07:32:00Z\n", std::nullopt},
        {"enabled = true\ninstallation_id = \"\"\ndecided_at = \"t\"\n", std::nullopt},
        {"Enabled = true\ninstallation_id = \"x\"\ndecided_at = \"t\"\n", std::nullopt},
        {"[telemetry]\nenabled = true\ninstallation_id = \"x\"\ndecided_at = \"t\"\n", std::nullopt},
        {"enabled = true\ninstallation_id = \"x\xff\"\ndecided_at = \"t\"\n", std::nullopt},
        {"this is not toml", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stored_decision(c.text), c.expected) << c.text;
}

TEST(StoredDecision, SerializesThreeExactLines) {
    // The time is written as given, with its fraction, so serializing does not reformat it.
    auto text = serialize_stored_decision({false, kId, "2026-01-02T03:04:05.5Z"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "enabled = false\n"
              "installation_id = \"0f8a3c1e-5b2d-4c7a-9e6f-1a2b3c4d5e6f\"\n"
              "decided_at = \"2026-01-02T03:04:05.5Z\"\n");
    // 0xc3 opens a two-byte UTF-8 sequence that never ends, so no text is produced.
    EXPECT_FALSE(serialize_stored_decision({true, "\xc3", "t"}));
}

TEST(StoredDecision, LoadTreatsEveryProblemAsNoDecision) {
    TempDir dir;
    EXPECT_FALSE(load_telemetry_decision(dir / "missing.toml"));
    EXPECT_FALSE(load_telemetry_decision(dir.path()));  // a directory
    EXPECT_FALSE(load_telemetry_decision("/dev/zero"));  // endless: never read
    // The three keys are valid and the rest is a comment of 1,048,576 letters, so only the size
    // can be the reason for refusing this file.
    write_file(dir / "big.toml", "enabled = true\ninstallation_id = \"x\"\ndecided_at = \"t\"\n#" +
                                     std::string(1 << 20, 'a') + "\n");
    EXPECT_FALSE(load_telemetry_decision(dir / "big.toml"));
}

TEST(StoredDecision, SaveKeepsTheIdAndReplacesTheRest) {
    TempDir dir;
    // Neither directory exists yet, so saving has to create both levels.
    auto path = dir / "nested" / "deeper" / "telemetry.toml";
    auto first = save_telemetry_decision(path, true);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->enabled);
    EXPECT_TRUE(is_uuid_v4(first->installation_id)) << first->installation_id;
    // The returned decision must match the file byte for byte, since callers use it without
    // loading the file again.
    EXPECT_EQ(read_file(path), *serialize_stored_decision(*first));

    auto second = save_telemetry_decision(path, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->enabled);
    // The id outlives a change of mind: the answer goes from yes to no and the installation stays
    // the same.
    EXPECT_EQ(second->installation_id, first->installation_id);
    EXPECT_EQ(load_telemetry_decision(path), *second);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(StoredDecision, SaveOverAnUnusableFileMakesANewId) {
    TempDir dir;
    auto path = dir / "telemetry.toml";
    // The empty id makes the file count as no decision, so there is no id to keep and a new one is
    // made.
    write_file(path, "enabled = true\ninstallation_id = \"\"\ndecided_at = \"t\"\n");
    auto saved = save_telemetry_decision(path, true);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->installation_id.size(), 36u);
    write_file(path, "not [ toml");
    auto again = save_telemetry_decision(path, true);
    ASSERT_TRUE(again);
    // The broken file has overwritten the previous id, so the new one must differ, which a fixed
    // fallback id would not.
    EXPECT_NE(again->installation_id, saved->installation_id);
}

TEST(StoredDecision, SaveFailsWhenTheDirectoryCannotBeMade) {
    TempDir dir;
    // A regular file stands where the directory would have to be, so creating the directory fails.
    write_file(dir / "file", "");
    auto saved = save_telemetry_decision(dir / "file" / "telemetry.toml", true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), testing::directory_over_a_file_cause());
}

TEST(Rfc3339, WritesSecondsAndATrimmedFraction) {
    using namespace std::chrono;
    // The base counts whole seconds; adding milliseconds or nanoseconds gives a finer type, so
    // several precisions are tried. 120 ms is written as .12, 7 ns needs all nine digits, and a
    // zero fraction leaves out the point.
    auto base = sys_days{year{2026} / 12 / 19} + hours{4} + minutes{5} + seconds{6};
    EXPECT_EQ(*format_rfc3339_utc(base), "2026-12-19T04:05:06Z");
    EXPECT_EQ(*format_rfc3339_utc(base + milliseconds{120}), "2026-12-19T04:05:06.12Z");
    EXPECT_EQ(*format_rfc3339_utc(base + nanoseconds{7}), "2026-12-19T04:05:06.000000007Z");
    EXPECT_EQ(*format_rfc3339_utc(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00Z");
    // Times before 1970 are negative counts. Rounding toward zero when splitting off the day would
    // give 1 March here, so the day must be rounded down.
    EXPECT_EQ(*format_rfc3339_utc(sys_days{year{1900} / 2 / 28} + hours{23}), "1900-02-28T23:00:00Z");
}

// ---------------------------------------------------------------- the question

struct FakeQuestion {
    bool terminals = true;
    ConsentQuestionIo::Answer answer = ConsentQuestionIo::Answer::Yes;
    int asked = 0;
    std::string err;

    // The callbacks hold a pointer to this object, so it must outlive the returned value and stay
    // in place. They read the fields when called, and the counter and text show afterwards whether
    // anything was asked or printed.
    ConsentQuestionIo io() {
        return {[this] { return terminals; },
                [this] { ++asked; return answer; },
                [this](std::string_view text) { err += text; }};
    }
};

class ConsentResolution : public ::testing::Test {
protected:
    // Both switches are removed before the test body runs; a DO_NOT_TRACK set on the developer's
    // machine would otherwise turn the results into Disabled.
    ScopedEnv dnt_{"DO_NOT_TRACK", nullptr};
    ScopedEnv product_{"KESTROVE_TELEMETRY", nullptr};
    TempDir dir_;
    // Members are initialized in the order they are declared, so this has to stay below dir_.
    Result<fs::path, ApplicationError> config_{dir_.path()};
    fs::path settings_ = dir_ / "telemetry.toml";
};

TEST_F(ConsentResolution, YesIsSavedAndMarksTheFirstRun) {
    FakeQuestion q;
    auto io = q.io();
    auto consent = resolve_consent(config_, true, io);
    ASSERT_TRUE(consent.is_enabled());
    EXPECT_TRUE(consent.first_run);
    auto stored = load_telemetry_decision(settings_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(consent.installation_id, stored->installation_id);
    // The whole output is compared, so an extra line or a missing blank line fails the test.
    EXPECT_EQ(q.err, consent_notice() + "Usage data enabled. Saved to " + settings_.string() + ".\n\n");
    EXPECT_THAT(q.err, ::testing::StartsWith(
                           "Kestrove is free and open source. Help us make it better: share anonymous\n"));

    // The next run reads the answer and asks nothing.
    FakeQuestion later;
    auto io2 = later.io();
    auto next = resolve_consent(config_, true, io2);
    EXPECT_TRUE(next.is_enabled());
    // Only the run that asked is the first run; a decision read from the file does not set the
    // mark.
    EXPECT_FALSE(next.first_run);
    EXPECT_EQ(next.installation_id, consent.installation_id);
    EXPECT_EQ(later.asked, 0);
    EXPECT_EQ(later.err, "");
}

TEST_F(ConsentResolution, ABuildWithoutTokenSaysBeforeTheQuestionThatItSendsNothing) {
    FakeQuestion q;
    auto io = q.io();
    // The other tests leave this at its default, under which the note is not printed.
    io.build_posts_usage_data = false;
    auto consent = resolve_consent(config_, true, io);
    EXPECT_TRUE(consent.is_enabled());  // kept for a build that posts
    EXPECT_EQ(q.err, consent_notice() + "Note: this build has no analytics token, so it sends no usage data.\n\n" +
                         "Usage data enabled. Saved to " + settings_.string() + ".\n\n");
}

TEST_F(ConsentResolution, OutcomesOfTheQuestion) {
    struct Case {
        ConsentQuestionIo::Answer answer;
        TelemetryConsent::State state;
        bool saved;
    };
    const Case cases[] = {
        {ConsentQuestionIo::Answer::No, TelemetryConsent::State::Disabled, true},
        {ConsentQuestionIo::Answer::Cancelled, TelemetryConsent::State::Aborted, false},
        {ConsentQuestionIo::Answer::Failed, TelemetryConsent::State::Undecided, false},
    };
    for (const auto& c : cases) {
        // The first case stores a "no". Without this removal the next case would find it and not
        // ask at all.
        fs::remove(settings_);
        FakeQuestion q;
        q.answer = c.answer;
        auto io = q.io();
        EXPECT_EQ(resolve_consent(config_, true, io).state, c.state);
        EXPECT_EQ(fs::exists(settings_), c.saved);
        // The notice is printed before the answer is known, so it appears in every case; only a
        // saved answer adds a line.
        EXPECT_EQ(q.err, c.saved ? consent_notice() + "Usage data disabled. Saved to " + settings_.string() + ".\n\n"
                                 : consent_notice());
    }
}

TEST_F(ConsentResolution, NeverAsksWhenNotAllowed) {
    // Each pair breaks one condition and keeps the other, which shows that either alone is enough
    // to prevent the question and the notice.
    for (auto [allowed, terminals] : {std::pair{false, true}, std::pair{true, false}}) {
        FakeQuestion q;
        q.terminals = terminals;
        auto io = q.io();
        EXPECT_EQ(resolve_consent(config_, allowed, io).state, TelemetryConsent::State::Undecided);
        EXPECT_EQ(q.asked, 0);
        EXPECT_EQ(q.err, "");
    }
    FakeQuestion q;
    auto io = q.io();
    // Without a configuration directory an answer could not be stored, so the user is not asked.
    Result<fs::path, ApplicationError> none = Unexpected(core_error::NoUserConfigDirectory{});
    EXPECT_EQ(resolve_consent(none, true, io).state, TelemetryConsent::State::Undecided);
    EXPECT_EQ(q.asked, 0);
}

TEST_F(ConsentResolution, SwitchesWinWithoutReadingTheFile) {
    // The stored "yes" makes the test meaningful: Disabled can then come only from the switch.
    ASSERT_TRUE(save_telemetry_decision(settings_, true));
    auto before = read_file(settings_);
    for (auto [name, value] : {std::pair{"DO_NOT_TRACK", "1"}, std::pair{"KESTROVE_TELEMETRY", "off"}}) {
        // The switch is undone at the end of each round, so the second one is tested alone.
        ScopedEnv set(name, value);
        FakeQuestion q;
        auto io = q.io();
        EXPECT_EQ(resolve_consent(config_, true, io).state, TelemetryConsent::State::Disabled);
    }
    // A switch does not rewrite the stored choice, so that choice applies again once the variable
    // is gone.
    EXPECT_EQ(read_file(settings_), before);
}

TEST_F(ConsentResolution, SaveFailureWarnsAndSendsNothing) {
    write_file(dir_ / "file", "");
    // The configuration directory is a regular file, so no decision can be loaded and the question
    // is asked. Saving the "yes" then fails, and the state is Undecided, not Enabled: an answer
    // that could not be stored does not count as consent.
    Result<fs::path, ApplicationError> config{dir_ / "file"};
    FakeQuestion q;
    auto io = q.io();
    EXPECT_EQ(resolve_consent(config, true, io).state, TelemetryConsent::State::Undecided);
    EXPECT_EQ(q.err, consent_notice() + "warning: could not save the usage data choice to " +
                         (dir_ / "file" / "telemetry.toml").string() + ": " +
                         testing::directory_over_a_file_cause() + "\n\n");
}

}  // namespace
}  // namespace kestrove
