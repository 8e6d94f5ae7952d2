#pragma once
// This machine's own host name as the system keeps it (no resolver is asked). Linux back end:
// gethostname; Windows back end: GetComputerNameExW with the DNS host name.
#include <optional>
#include <string>

namespace kestrove::platform {

// The host name; nothing when the system gives none.
std::optional<std::string> own_host_name();

}  // namespace kestrove::platform
