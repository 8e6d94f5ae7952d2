#pragma once
// The code page the system hands the program its text in.
#include <optional>

namespace kestrove::platform {

// The active code page when it is not UTF-8, else nullopt. Windows before 10 version 1903
// ignores the manifest's UTF-8 setting and passes arguments, environment and file names in the
// system's ANSI code page instead, which the program cannot read. Always nullopt on Linux.
std::optional<unsigned> legacy_code_page();

}  // namespace kestrove::platform
