#pragma once
// A `kestrove serve --web-listen 127.0.0.1:0` child for black-box tests of the web API,
// with the web port read from its banner.
#include "tests/support/process.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kestrove::testing {

class ServeProcess {
public:
    // `extra` options follow the fixed ones (such as "--listen", "127.0.0.1:0" for the virtual
    // printer, whose port then lands in printer_port).
    explicit ServeProcess(const std::filesystem::path& config, const std::vector<std::string>& extra = {},
                          const RunOptions& options = {}) {
        std::vector<std::string> args{"serve", "--web-listen", "127.0.0.1:0", "--no-open", "--no-web-app",
                                      "--config", config.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        child_.emplace(args, options);
        started_ = child_->wait_for_stderr("Press Ctrl+C to stop.", std::chrono::seconds(20));
        std::smatch m;
        const std::string& err = child_->err();
        if (std::regex_search(err, m, std::regex(R"(API: +http://127\.0\.0\.1:(\d+)/api)"))) port = std::stoi(m[1]);
        if (std::regex_search(err, m, std::regex(R"(Virtual IP printer: 127\.0\.0\.1:(\d+) )")))
            printer_port = std::stoi(m[1]);
    }
    ~ServeProcess() { child_->signal(SIGKILL); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool started() const { return started_ && port > 0; }
    ChildProcess& child() { return *child_; }
    std::uint16_t port = 0;
    std::uint16_t printer_port = 0;

private:
    std::optional<ChildProcess> child_;
    bool started_ = false;
};

}  // namespace kestrove::testing
