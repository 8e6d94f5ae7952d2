#pragma once
// The inventory commands that the settings file tests run against the real binary.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrove::testing {

inline std::vector<std::string> add_network(const std::filesystem::path& config, const std::string& name = "front") {
    std::vector<std::string> args = {"printers", "add", name, "--transport", "network", "--host", "10.0.0.5"};
    if (!config.empty()) {
        args.push_back("--config");
        args.push_back(config.string());
    }
    return args;
}

inline const std::string kFront = "[front]\nhost = \"10.0.0.5\"\nport = 9100\ntransport = \"network\"\n";

}  // namespace kestrove::testing
