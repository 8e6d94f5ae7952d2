#pragma once
// The catalog document and its strict reader.
#include "app/features/profiles/json_cursor.h"
#include "render/profile.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrove {

// The catalog document: a format version and every profile under its id, in byte order of ids.
struct ProfilePack {
    std::uint32_t schema_version = 0;
    std::map<std::string, PrinterProfile> profiles;
};

// JSON names of the enumerations, in declaration order.
std::string_view profile_source_name(ProfileSource source);
std::string_view apply_behavior_name(ApplyBehavior value);
std::string_view feed_behavior_name(FeedBehavior value);
std::string_view carriage_return_behavior_name(CarriageReturnBehavior value);

// Reads the catalog document by the profile format's strict rules: every record's keys are
// exactly its fields (no unknown, duplicate or missing keys; `cutter` may be null or absent),
// integers are plain and in range, enumerations are their exact names, `code_pages` keys are the
// plain decimal form of 0..255, nesting stops at 127 levels and only white space may follow.
// Later entries win for repeated profile ids and code-page numbers. No I/O, no state; stops at
// the first violation.
Result<ProfilePack, profiles::JsonReadError> read_profile_pack(std::string_view text);

}  // namespace kestrove
