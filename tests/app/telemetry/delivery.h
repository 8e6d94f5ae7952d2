#pragma once
// The fixture of the usage-event tests: a stored consent in a temporary configuration
// directory, and runs of the real binary that report to a loopback collector.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/telemetry/analytics_token.h"
#include "app/telemetry/consent.h"
#include "tests/support/loopback_http_listener.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"

namespace kestrove {

using testing::run_kestrove;
using testing::RunOptions;
using testing::TempDir;
using testing::LoopbackHttpListener;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Proxies from the developer's environment must never see loopback traffic.
inline Env base_env(const LoopbackHttpListener& collector) {
    return {{"DO_NOT_TRACK", std::nullopt},     {"KESTROVE_TELEMETRY", std::nullopt},
            {"http_proxy", std::nullopt},       {"HTTP_PROXY", std::nullopt},
            {"https_proxy", std::nullopt},      {"HTTPS_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},        {"ALL_PROXY", std::nullopt},
            {"KESTROVE_TELEMETRY_ENDPOINT", collector.url()}};
}

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (analytics_token().empty()) GTEST_SKIP() << "this build has no analytics token";
    }

    // A stored "yes", so that every command reports its event.
    std::string consent_yes() {
        auto saved = save_telemetry_decision(dir_ / "telemetry.toml", true);
        EXPECT_TRUE(saved);
        return saved ? saved->installation_id : std::string();
    }

    testing::ProcessResult run(const LoopbackHttpListener& collector, std::vector<std::string> args, Env extra = {}) {
        RunOptions options;
        options.config_dir = dir_.path();
        options.env = base_env(collector);
        options.env.insert(options.env.end(), extra.begin(), extra.end());
        options.timeout = std::chrono::seconds(20);
        return run_kestrove(args, options);
    }

    TempDir dir_;
};

inline std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

}  // namespace kestrove
