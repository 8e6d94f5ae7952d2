#pragma once
// A `kestrove serve` child for black-box tests, with the ports read from its banner.
#include "tests/support/process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::testing {

// The options after "serve", exactly as given.
struct ServeArguments {
    std::vector<std::string> args;
    // These arguments with `more` after them.
    ServeArguments followed_by(const std::vector<std::string>& more) const {
        ServeArguments all = *this;
        all.args.insert(all.args.end(), more.begin(), more.end());
        return all;
    }
};

class ServeProcess {
public:
    // `serve --web-listen 127.0.0.1:0 --no-open --no-web-app --config <config>`; `extra` options
    // follow the fixed ones (such as "--listen", "127.0.0.1:0" for the virtual printer).
    explicit ServeProcess(const std::filesystem::path& config, const std::vector<std::string>& extra = {},
                          const RunOptions& options = {});
    explicit ServeProcess(const ServeArguments& arguments, const RunOptions& options = {});
    ~ServeProcess() = default;  // the ChildProcess kills the child by its pid if it still runs
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The banner has ended ("Press Ctrl+C to stop.").
    bool banner_shown() const { return started_; }
    // The banner has ended and named the web API's port on 127.0.0.1.
    bool started() const { return started_ && port > 0; }
    ChildProcess& child() { return *child_; }
    // The web API's port and the virtual printer's, or 0 when the banner names none.
    std::uint16_t port = 0;
    std::uint16_t printer_port = 0;

private:
    std::optional<ChildProcess> child_;
    bool started_ = false;
};

// A temporary directory holding an empty "printers.toml".
struct EmptyInventory {
    EmptyInventory() { write_file(dir / "printers.toml", ""); }
    std::filesystem::path inventory() const { return dir / "printers.toml"; }
    TempDir dir;
};

// `serve` as ServeProcess(config, extra) starts it, over an empty inventory of its own: the
// child is ended before its directory is removed.
class ServeWithoutPrinters : private EmptyInventory, public ServeProcess {
public:
    explicit ServeWithoutPrinters(const std::vector<std::string>& extra = {}) : ServeProcess(inventory(), extra) {}
};

}  // namespace kestrove::testing
