// The parts of the black-box harness that are the same on every system.
#include "tests/support/process.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/child_environment.h"

namespace kestrove::testing {

// KESTROVE_BINARY in the test program's own environment wins over the path built in; only an unset
// variable falls through to it.
std::string kestrove_binary() {
    if (const char* p = std::getenv("KESTROVE_BINARY")) return p;
    return KESTROVE_BINARY_PATH;
}

static std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Folding case makes `Path` and `PATH` equivalent, neither being less, so an Environment ordered
// this way keeps one entry for both.
bool EnvironmentNameLess::operator()(const std::string& a, const std::string& b) const {
    return ignore_case ? upper(a) < upper(b) : a < b;
}

// Works in three layers: the filtered inherited variables, the defaults, then options.env, so a
// test can override or remove any default. A temporary directory made here is owned through
// `config`, by the caller.
Environment child_environment(const std::vector<std::string>& inherited, bool ignore_case, const RunOptions& options,
                              std::optional<TempDir>& config) {
    Environment env(EnvironmentNameLess{ignore_case});
    for (const auto& kv : inherited) {
        // Windows keeps per-drive directories as "=C:=C:\dir": the name starts after the first '='.
        auto eq = kv.find('=', 1);
        if (eq == std::string::npos) continue;
        // `=C:=C:\dir` splits at index 3 into the key `=C:` and the value `C:\dir`.
        std::string key = kv.substr(0, eq);
        const std::string name = ignore_case ? upper(key) : key;
        if (name.rfind("KESTROVE_", 0) == 0 || name == "DO_NOT_TRACK" || name == "BROWSER") continue;
        env[key] = kv.substr(eq + 1);
    }
    env["DO_NOT_TRACK"] = '1';
    env["BROWSER"] = "none";
    env["KESTROVE_TELEMETRY_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/i/v0/e/";
    if (options.config_dir.empty()) {
        config.emplace();
        env["KESTROVE_CONFIG_DIR"] = config->path().string();
    } else {
        env["KESTROVE_CONFIG_DIR"] = options.config_dir.string();
    }
    for (const auto& [k, v] : options.env) {
        if (v) env[k] = *v; else env.erase(k);
    }
    return env;
}

// `text` is the live buffer that `pump` appends to, so each round searches it anew and finds a
// needle split over two reads. One already there succeeds even with a zero timeout.
static bool wait_for(const std::string& text, const std::string& needle, std::chrono::milliseconds timeout,
                     auto pump) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A false pump means both pipes have closed, but its last read may have brought the
        // needle, hence one more search.
        if (!pump(std::min(left, std::chrono::milliseconds(100)))) return text.find(needle) != std::string::npos;
    }
    return true;
}

bool ChildProcess::wait_for_stderr(const std::string& needle, std::chrono::milliseconds timeout) {
    return wait_for(err_, needle, timeout, [this](auto t) { return pump(t); });
}

bool ChildProcess::wait_for_stdout(const std::string& needle, std::chrono::milliseconds timeout) {
    return wait_for(out_, needle, timeout, [this](auto t) { return pump(t); });
}

ProcessResult run_kestrove(const std::vector<std::string>& args, const RunOptions& options) {
    ChildProcess child(args, options);
    return child.wait(options.timeout);
}

}  // namespace kestrove::testing
