#pragma once
// `printers add` for tests: its arguments with an inventory of the test's own, and the tables
// the inventory writer appends.
#include <string>
#include <vector>

#include "tests/app/features/printers/printer_tables.h"
#include "tests/support/process.h"

namespace kestrove::testing {

// `printers add` with `rest`, on an inventory file in `dir`.
inline std::vector<std::string> add(const TempDir& dir, std::vector<std::string> rest) {
    std::vector<std::string> args = {"printers", "add"};
    args.insert(args.end(), rest.begin(), rest.end());
    args.push_back("--config");
    args.push_back((dir / "printers.toml").string());
    return args;
}

}  // namespace kestrove::testing
