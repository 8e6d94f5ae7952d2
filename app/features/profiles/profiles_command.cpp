// The `profiles` command: list, get and find over the built-in catalog.
#include "app/features/profiles/profiles_command.h"

#include "app/core/command_output.h"
#include "app/features/profiles/catalog.h"
#include "app/features/profiles/finder.h"
#include "app/features/profiles/profile_table.h"
#include "app/features/profiles/search.h"
#include "app/features/profiles/profiles_errors.h"

#include <cstdio>

namespace kestrove {
namespace {

// Every text is built whole before it is written, so a failure leaves the stream empty; a
// note on standard error is best effort.
void write_note(std::string_view text) { write_error_text(text); }

CommandResult run_list(const ListProfilesArgs& args) {
    const ProfileFilter filter{args.vendor, args.search, args.source};
    const std::vector<ProfileSummary> summaries = KESTROVE_TRY(search_profiles(filter));
    if (args.json) return write_command_output(profile_details_json_list(summaries) + "\n");
    if (summaries.empty()) {
        write_note("no profiles match\n");
        return {};
    }
    return write_command_output(format_profile_table(summaries) + "\n");
}

CommandResult run_get(const GetProfileArgs& args) {
    ProfileLookup lookup = get_profile(args.id);
    if (auto* missing = std::get_if<ProfileNotFound>(&lookup)) {
        return Unexpected(CliError(profiles_error::UnknownProfile{std::move(missing->id)}));
    }
    if (auto* unavailable = std::get_if<ProfileUnavailable>(&lookup)) {
        return Unexpected(CliError(profiles_error::LoadProfiles{std::move(unavailable->message)}));
    }
    const ProfileSummary summary = profile_summary(*std::get<ProfileFound>(lookup).profile);
    if (args.json) return write_command_output(profile_details_json(summary) + "\n");
    return write_command_output(format_profile_details(summary) + "\n");
}

CommandResult run_find(bool non_interactive) {
    // Stricter than has_interactive_console: no fallback to /dev/tty, standard input and
    // standard error must both be terminals; checked before the catalog is touched.
    if (non_interactive) return Unexpected(profiles_error::InteractiveFindUnavailable{});
    std::unique_ptr<platform::Terminal> terminal = platform::open_standard_terminal();
    if (!terminal) return Unexpected(profiles_error::InteractiveFindUnavailable{});
    const std::vector<ProfileSummary> summaries = KESTROVE_TRY(search_profiles(ProfileFilter{}));
    const std::vector<ProfileChoice> choices = profile_choices(summaries);
    auto chosen = run_profile_finder(*terminal, "Find a printer profile", choices);
    if (!chosen) return Unexpected(profiles_error::ProfilePrompt{chosen.error().message()});
    // Every choice of this list carries an id.
    return write_command_output(chosen->id.value_or("") + "\n");
}

}  // namespace

CommandResult run_profiles_command(ProfilesArgs args, bool non_interactive) {
    return std::visit(
        [&](const auto& command) -> CommandResult {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, ListProfilesArgs>) {
                return run_list(command);
            } else if constexpr (std::is_same_v<T, GetProfileArgs>) {
                return run_get(command);
            } else {
                return run_find(non_interactive);
            }
        },
        args.command);
}

}  // namespace kestrove
