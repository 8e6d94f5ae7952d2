#pragma once
// The `profiles` commands: list the catalog, show one profile, find one interactively.
#include <optional>
#include <string>
#include <variant>

#include "app/core/command_result.h"
#include "app/features/profiles/model.h"

namespace kestrove {

// What the command line fills for `profiles list`.
struct ListProfilesArgs {
    std::optional<std::string> vendor;
    std::optional<CalibrationProvenance> source;
    std::optional<std::string> search;
    bool json = false;
};

// What the command line fills for `profiles get`.
struct GetProfileArgs {
    std::string id;
    bool json = false;
};

struct FindProfileArgs {};

// One of list, get, find (in this order).
using ProfilesCommand = std::variant<ListProfilesArgs, GetProfileArgs, FindProfileArgs>;

struct ProfilesArgs {
    ProfilesCommand command;
};

// Runs to completion on the calling thread.
CommandResult run_profiles_command(ProfilesArgs args, bool non_interactive);

}  // namespace kestrove
