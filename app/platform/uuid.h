#pragma once
// Random UUIDs (RFC 4122 version 4) from the system's random source.
#include <string>

namespace kestrove::platform {

// A new random UUID in its 36-character hyphenated lower-case form (8-4-4-4-12 hexadecimal
// digits), its version digit 4 and its variant bits 10. Safe to call from any thread.
std::string random_uuid_v4();

}  // namespace kestrove::platform
