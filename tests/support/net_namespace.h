#pragma once
// Runs a shell script in a network namespace of its own, which has its own process ids too:
// whatever the script leaves running ends with it, whatever the outcome. /proc is mounted anew
// inside, so that a process there (the leak checker of a sanitised build) finds itself in it.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrove::testing {

inline const std::string kUnshareCommand = "unshare --net --pid --fork --kill-child --mount-proc";

// Whether this machine lets the tests make such namespaces.
inline bool can_unshare() { return std::system((kUnshareCommand + " true >/dev/null 2>&1").c_str()) == 0; }

// Runs `script` with sh inside a new namespace, standard output and error to the files given.
inline void run_in_namespace(const std::filesystem::path& script, const std::filesystem::path& out,
                             const std::filesystem::path& err) {
    std::system((kUnshareCommand + " sh '" + script.string() + "' >'" + out.string() + "' 2>'" + err.string() +
                 "' </dev/null")
                    .c_str());
}

}  // namespace kestrove::testing
