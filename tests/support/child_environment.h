#pragma once
// The environment of a black-box child, shared by the POSIX and the Windows ChildProcess.
#include "tests/support/process.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::testing {

// Orders variable names; Windows compares them without regard to case.
struct EnvironmentNameLess {
    bool ignore_case = false;
    bool operator()(const std::string& a, const std::string& b) const;
};
using Environment = std::map<std::string, std::string, EnvironmentNameLess>;

// `inherited` ("NAME=value" each) without the variables the harness sets, then the defaults
// (DO_NOT_TRACK, BROWSER, a closed telemetry endpoint, KESTROVE_CONFIG_DIR: a fresh `config`
// unless the options name one) and last the options' own.
Environment child_environment(const std::vector<std::string>& inherited, bool ignore_case, const RunOptions& options,
                              std::optional<TempDir>& config);

}  // namespace kestrove::testing
