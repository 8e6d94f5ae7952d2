#pragma once
// One run of the real kestrove binary inside a detached tmux session on a private tmux server,
// for tests of what a real terminal shows and of keys typed at it. The shell that runs it
// records the terminal settings before and after and the exit status, then stays, so that the
// last screen can still be read. The environment is the test's own with, by default,
// DO_NOT_TRACK=1, a fresh KESTROVE_CONFIG_DIR and KESTROVE_TELEMETRY_ENDPOINT on a closed
// loopback port, then the variables given.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace kestrove::testing {

struct TmuxOptions {
    // Variables to set (value) or remove (nullopt), applied after the defaults.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
    std::size_t columns = 80;
    std::size_t rows = 40;
    // Standard output goes to a file (read by out()) instead of the terminal.
    bool stdout_to_file = false;
    // screen() joins wrapped lines and includes the last 200 lines of history.
    bool with_history = false;
};

// Single-quoted for sh.
std::string shell_quote(const std::string& text);

class TmuxSession {
public:
    TmuxSession(const std::vector<std::string>& args, TmuxOptions options = {});
    ~TmuxSession();  // ends the tmux server and everything in it
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Whether a tmux program can be run at all; tests skip without one.
    static bool available();

    // The session's own directory; the default KESTROVE_CONFIG_DIR is its "config".
    const TempDir& dir() const { return dir_; }
    // tmux key names ("Down Enter", "C-c"), or "-l TEXT" for literal text.
    void keys(const std::string& keys);
    // Literal text typed at the terminal.
    void type(const std::string& text);
    std::string screen();
    // True once `needle` is on the screen; false after `timeout`.
    bool wait_screen(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The exit status once kestrove has ended, or -1 after `timeout`.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // What kestrove wrote to standard output (with stdout_to_file).
    std::string out() const;
    // The terminal settings after the run equal those before it.
    bool terminal_restored() const;

private:
    std::string tmux_command(const std::string& args) const;
    void tmux(const std::string& args);
    TempDir dir_;
    TmuxOptions options_;
};

}  // namespace kestrove::testing
