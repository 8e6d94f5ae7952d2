/*
 * Decides whether usage data may be shared and keeps the user's choice in a small TOML file.
 * resolve_consent asks its sources in a fixed order: the environment, the stored decision, then
 * the user, and the first that settles the matter ends the search. A file that cannot be read or
 * parsed counts as no decision, so the question may come up again. An answer takes effect only
 * after save_telemetry_decision has written it.
 */
#include "app/telemetry/consent.h"
#include "app/core/text_forms.h"

#include <cstdlib>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "app/config/config_directory.h"
#include "app/config/atomic_write.h"
#include "app/config/toml_reader.h"
#include "app/config/toml_writer.h"
#include "app/platform/file_io.h"
#include "app/platform/uuid.h"
#include "app/platform/utf8_text.h"

namespace kestrove {
namespace fs = std::filesystem;

namespace {

// A real settings file is about 110 bytes; anything far larger (or a device such as
// /dev/zero behind a link) is not one, and must not be read without end.
constexpr std::uintmax_t kMaxSettingsFileBytes = 64 * 1024;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Only a regular file is read: a pipe put in its place would otherwise be waited on.
std::optional<std::string> read_small_file(const fs::path& path) {
    auto text = platform::read_whole_file(path, kMaxSettingsFileBytes, platform::FileKinds::regular_only);
    // A missing file and an unreadable one look the same to the caller.
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

TelemetryConsent TelemetryConsent::enabled(std::string installation_id, bool first_run) {
    return {State::Enabled, std::move(installation_id), first_run};
}

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one that is not valid UTF-8 both give nothing, while a variable set to
    // empty gives an empty text. Callers that treat empty as unset must check for it.
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

TelemetryEnvOverride telemetry_env_override() {
    // Any value except empty and exactly "0" opts out, so "1" and even "false" do.
    if (auto dnt = environment_text("DO_NOT_TRACK"); dnt && !dnt->empty() && *dnt != "0") {
        return TelemetryEnvOverride::DoNotTrack;
    }
    // This variable can only turn sharing off. A value such as "on" gives None, and the stored
    // decision or the question decides as usual.
    if (auto product = environment_text("KESTROVE_TELEMETRY")) {
        std::string lower = ascii_lower(*product);
        if (lower == "0" || lower == "off" || lower == "false") return TelemetryEnvOverride::ProductVariable;
    }
    return TelemetryEnvOverride::None;
}

fs::path telemetry_settings_path(const fs::path& config_directory) {
    return config_directory / std::string(kTelemetrySettingsFileName);
}

std::optional<StoredDecision> parse_stored_decision(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    auto parsed = parse_toml_document(text);
    if (!parsed) return std::nullopt;
    toml::table& table = *parsed;
    // Read together with the get_as<bool> check below, which demands a real TOML boolean whatever
    // conversions value<bool> allows. The pointers are null for a missing key or another type, and
    // one bad field rejects the whole decision.
    auto enabled = table["enabled"].value<bool>();
    // value<std::string> would also convert other types; only real TOML strings count.
    const auto* id = table.get_as<std::string>("installation_id");
    const auto* decided_at = table.get_as<std::string>("decided_at");
    if (!table.get_as<bool>("enabled") || !enabled || id == nullptr || decided_at == nullptr) {
        return std::nullopt;
    }
    // An empty id makes the decision unusable, even one that says no. The text of decided_at is
    // not checked beyond its type.
    if (id->get().empty()) return std::nullopt;
    return StoredDecision{*enabled, id->get(), decided_at->get()};
}

std::optional<StoredDecision> load_telemetry_decision(const fs::path& path) {
    auto text = read_small_file(path);
    if (!text) return std::nullopt;
    return parse_stored_decision(*text);
}

Result<std::string, std::string> serialize_stored_decision(const StoredDecision& decision) {
    // parse_stored_decision refuses text that is not valid UTF-8, so writing such a value would
    // make a file that cannot be loaded again.
    if (!is_valid_utf8(decision.installation_id) || !is_valid_utf8(decision.decided_at)) {
        return Unexpected(std::string("a usage data setting is not valid UTF-8"));
    }
    return fmt::format("enabled = {}\ninstallation_id = {}\ndecided_at = {}\n",
                       decision.enabled ? "true" : "false",
                       toml_basic_string(decision.installation_id),
                       toml_basic_string(decision.decided_at));
}

Result<std::string, std::string> format_rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds down also before 1970, so the time within the day is never negative: one second
    // before 1970 becomes 1969-12-31 with 23:59:59 left over.
    auto day = floor<days>(time);
    year_month_day date{day};
    int year = static_cast<int>(date.year());
    // RFC 3339 has exactly four digits for the year.
    if (!date.ok() || year < 0 || year > 9999) {
        return Unexpected(std::string("the time cannot be written as an RFC 3339 timestamp"));
    }
    auto in_day = duration_cast<nanoseconds>(time - day);
    // Each unit is taken from what the larger ones leave: 3725.5 seconds into the day give 1 hour,
    // 2 minutes, 5 seconds and 500000000 nanoseconds, written as 01:02:05.5.
    auto hours = duration_cast<std::chrono::hours>(in_day);
    auto minutes = duration_cast<std::chrono::minutes>(in_day - hours);
    auto secs = duration_cast<seconds>(in_day - hours - minutes);
    auto fraction = (in_day - hours - minutes - secs).count();
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year,
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   hours.count(), minutes.count(), secs.count());
    if (fraction != 0) {
        // Padding to nine digits keeps leading zeros: 5000000 nanoseconds become "005000000" and,
        // without the trailing zeros, ".005". As the fraction is not 0, a digit always remains.
        std::string digits = fmt::format("{:09}", fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    text += 'Z';
    return text;
}

Result<StoredDecision, IoError> save_telemetry_decision(const fs::path& path, bool share) {
    StoredDecision decision;
    decision.enabled = share;
    // An existing id is kept when the choice changes. A new one is made only if no usable decision
    // can be loaded, and it is stored even when sharing is refused.
    if (auto current = load_telemetry_decision(path)) {
        decision.installation_id = current->installation_id;
    } else {
        decision.installation_id = platform::random_uuid_v4();
    }
    auto decided_at = format_rfc3339_utc(std::chrono::system_clock::now());
    if (!decided_at) return Unexpected(IoError::other(decided_at.error()));
    decision.decided_at = std::move(*decided_at);

    auto text = serialize_stored_decision(decision);
    if (!text) return Unexpected(IoError::other(text.error()));

    // The text is complete before anything is written, so the failures above leave an existing
    // file as it was. A bare file name has no parent to create.
    if (auto parent = path.parent_path(); !parent.empty()) {
        if (auto created = platform::create_directories(parent); !created) return Unexpected(IoError(created.error()));
    }
    // Written atomically, so that a reader does not meet a half-written file, which would count as
    // no decision.
    KESTROVE_TRY(write_file_atomically(path, *text));
    return decision;
}

std::string consent_notice() {
    // This is a format string: the address fills the one pair of braces, and a literal brace added
    // to the text would have to be doubled.
    return fmt::format(
        "Kestrove is free and open source. Help us make it better: share anonymous\n"
        "usage data so we know which commands people use and where they fail.\n"
        "\n"
        "  Sent:       command name, flag names, success or error kind, duration,\n"
        "              CLI version, operating system, CPU architecture\n"
        "  Never sent: receipt data, file names, printer names, addresses, serial\n"
        "              numbers, or anything that identifies you or your machine\n"
        "\n"
        "  Change later:  kestrove telemetry off\n"
        "  Details:       {}\n"
        "\n",
        privacy_page_address());
}

TelemetryConsent resolve_consent(const Result<fs::path, ApplicationError>& config_directory,
                                 bool question_allowed, ConsentQuestionIo& io) {
    // Comes before the file is read, so an override beats a stored yes. The stored choice is not
    // changed and counts again once the variable is gone.
    if (telemetry_env_override() != TelemetryEnvOverride::None) return TelemetryConsent::disabled();
    // Without a directory an answer could not be kept, so the user is not asked.
    if (!config_directory) return TelemetryConsent::undecided();
    fs::path path = telemetry_settings_path(*config_directory);
    if (auto stored = load_telemetry_decision(path)) {
        return stored->enabled ? TelemetryConsent::enabled(stored->installation_id, false)
                               : TelemetryConsent::disabled();
    }
    // Nothing is saved here, so a later run on a terminal can still ask.
    if (!question_allowed || !io.all_streams_are_terminals()) return TelemetryConsent::undecided();

    // The notice must come before ask(), so that the user has read what is sent before answering.
    io.write_error(consent_notice());
    if (!io.build_posts_usage_data) io.write_error(std::string(kNoAnalyticsTokenNote) + "\n");
    bool share = false;
    switch (io.ask()) {
        // Neither a cancelled nor a failed question saves anything. They stay separate results so
        // that the caller can tell a user who backed out from a question that did not work.
        case ConsentQuestionIo::Answer::Cancelled: return TelemetryConsent::aborted_question();
        case ConsentQuestionIo::Answer::Failed: return TelemetryConsent::undecided();
        case ConsentQuestionIo::Answer::Yes: share = true; break;
        case ConsentQuestionIo::Answer::No: share = false; break;
    }
    auto saved = save_telemetry_decision(path, share);
    if (!saved) {
        io.write_error(fmt::format("warning: could not save the usage data choice to {}: {}\n\n",
                                   plain_path(path), saved.error().to_string()));
        // Even a yes stays undecided if it could not be saved; the run goes on with only a
        // warning.
        return TelemetryConsent::undecided();
    }
    io.write_error(fmt::format("Usage data {}. Saved to {}.\n\n", share ? "enabled" : "disabled",
                               plain_path(path)));
    // Only this path sets first_run to true. The id comes from the saved decision, so later runs
    // load the same one from the file.
    return share ? TelemetryConsent::enabled(saved->installation_id, true) : TelemetryConsent::disabled();
}

}  // namespace kestrove
