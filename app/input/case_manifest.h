#pragma once
// "case.toml", the manifest of a case directory: exactly the keys schema_version, name and
// profile.
#include <cstdint>
#include <string>
#include <string_view>

#include "render/result.h"

namespace kestrove {

struct CaseManifest {
    std::uint32_t schema_version = 0;
    std::string name;
    std::string profile;
};

// Reads the manifest text as a record: a missing key is "missing field `k`", another key
// "unknown field `k`, expected one of `schema_version`, `name`, `profile`", a repeated key
// "duplicate field `k`", a value of the wrong kind or range "invalid type: ..." or
// "invalid value: ..."; every text ends with the line and column. The values are not checked.
Result<CaseManifest, std::string> parse_case_manifest(std::string_view text);

}  // namespace kestrove
