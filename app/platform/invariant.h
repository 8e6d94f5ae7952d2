#pragma once
// The program's one way to stop on a broken invariant, for app/ and every layer above the
// platform: the renderer has its own (render/invariant.h), as it may not include app/.
#include <string_view>

namespace kestrove::platform {

// Writes `message` and a line end to standard error through `write_standard_stream`, as all
// the program's text goes, and aborts the process.
[[noreturn]] void broken_invariant(std::string_view message);

}  // namespace kestrove::platform
