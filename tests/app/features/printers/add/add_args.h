#pragma once
// `printers add` for tests: its arguments with an inventory of the test's own, and the table the
// inventory writer appends.
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kestrove::testing {

// The table that the inventory writer appends for a network printer.
inline std::string network_table(const std::string& name, const std::string& host, const std::string& port,
                                 const std::string& profile = "") {
    std::string text = "[" + name + "]\nhost = \"" + host + "\"\nport = " + port + "\n";
    if (!profile.empty()) text += "profile = \"" + profile + "\"\n";
    return text + "transport = \"network\"\n";
}

// `printers add` with `rest`, on an inventory file in `dir`.
inline std::vector<std::string> add(const TempDir& dir, std::vector<std::string> rest) {
    std::vector<std::string> args = {"printers", "add"};
    args.insert(args.end(), rest.begin(), rest.end());
    args.push_back("--config");
    args.push_back((dir / "printers.toml").string());
    return args;
}

}  // namespace kestrove::testing
