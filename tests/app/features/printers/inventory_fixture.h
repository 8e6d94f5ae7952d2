/*
 * Gives a test its own default inventory location for as long as it runs, then puts the
 * environment back, and builds the add requests that such tests send. SetUp saves the variable
 * before replacing it, and TearDown restores it. A request built with nullopt as its file follows
 * the redirected default.
 */
#pragma once
// The inventory file tests' fixture: KESTROVE_CONFIG_DIR points into a fresh directory. The
// tests live in this namespace, so that its InventoryFiles hides the program's own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/features/printers/inventory.h"
#include "tests/support/process.h"

namespace kestrove::inventory_tests {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class InventoryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("KESTROVE_CONFIG_DIR");
        // Copied before set_env runs, since the pointer from getenv may not outlive a change to
        // the variable.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        testing::set_env("KESTROVE_CONFIG_DIR", (dir_ / "config").string());
    }
    void TearDown() override { testing::set_env("KESTROVE_CONFIG_DIR", saved_); }
    // SetUp creates neither this file nor its directory.
    std::filesystem::path default_file() const { return dir_ / "config" / "printers.toml"; }

    testing::TempDir dir_;
    // nullopt means that the variable was not set.
    std::optional<std::string> saved_;
};

inline AddPrinterRequest usb_request(std::optional<std::filesystem::path> config, std::string name) {
    return {std::move(config), std::move(name), std::nullopt, UsbSelector{0x04b8, 0x0202, std::nullopt, 0, 1, std::nullopt}};
}

inline AddPrinterRequest network_request(std::optional<std::filesystem::path> config, std::string name,
                                         std::uint16_t port = 9100) {
    return {std::move(config), std::move(name), std::nullopt, NetworkEndpoint{"192.168.1.20", port}};
}

}  // namespace kestrove::inventory_tests
