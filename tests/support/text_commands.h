#pragma once
// Commands whose whole output is text on standard output, for tests of how a failed write of it
// ends: the text-output error, whatever the command.
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace kestrove::testing {

// The commands, with an inventory in `dir` (written here) that holds one network printer.
inline std::vector<std::vector<std::string>> text_output_commands(const TempDir& dir) {
    const auto inventory = (dir / "printers.toml").string();
    write_file(inventory, "[desk]\ntransport = \"network\"\nhost = \"127.0.0.1\"\nport = 9\n");
    return {
        {"profiles", "list"},
        {"profiles", "list", "--json"},
        {"profiles", "get", "REFERENCE"},
        {"profiles", "get", "REFERENCE", "--json"},
        {"printers", "list", "--transport", "usb", "--config", inventory},
        {"telemetry", "status"},
        {"--version"},
        {"--help"},
        {"render", "--help"},
    };
}

}  // namespace kestrove::testing
