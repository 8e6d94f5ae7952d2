/*
 * Starts a `serve` child and learns its ports from the banner on standard error. The config
 * constructor only builds the argument list and delegates to the other, which launches the child,
 * waits for the banner's last line and parses it.
 */
#include "tests/support/serve_process.h"

#include <regex>

namespace kestrove::testing {

ServeProcess::ServeProcess(const std::filesystem::path& config, const std::vector<std::string>& extra,
                           const RunOptions& options)
    : ServeProcess(ServeArguments{{"--web-listen", "127.0.0.1:0", "--no-open", "--no-web-app", "--config", config.string()}}
                       .followed_by(extra),
                   options) {}

ServeProcess::ServeProcess(const ServeArguments& arguments, const RunOptions& options) {
    child_.emplace(ServeArguments{{"serve"}}.followed_by(arguments.args).args, options);
    started_ = child_->wait_for_stderr("Press Ctrl+C to stop.", std::chrono::seconds(20));
    std::smatch m;
    const std::string& err = child_->err();
    // Without a match the port keeps its initial 0, which started() reports as false.
    if (std::regex_search(err, m, std::regex(R"(API: +http://127\.0\.0\.1:(\d+)/api)")))
        port = static_cast<std::uint16_t>(std::stoi(m[1]));
    if (std::regex_search(err, m, std::regex(R"(Virtual IP printer: 127\.0\.0\.1:(\d+) )")))
        printer_port = static_cast<std::uint16_t>(std::stoi(m[1]));
}

}  // namespace kestrove::testing
