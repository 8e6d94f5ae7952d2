#pragma once
// Putting the terminal back when a terminating signal (SIGTERM, SIGHUP, SIGQUIT) ends the
// process while a prompt or the monitor screen holds it. While a guard is armed, the signal
// first undoes what the guard names and then takes its previous course, so by default the
// process still ends by that signal. A signal the process ignores stays ignored.
#include <cstddef>
#include <string_view>

#include "app/platform/console.h"

struct termios;

namespace kestrove::platform {

class TerminalRestoreGuard {
public:
    // On a terminating signal `sequence` (at most kMaxSequence bytes) is written to `stream`.
    TerminalRestoreGuard(StandardStream stream, std::string_view sequence);
    // The same on descriptor `write_fd`, after `settings` are put back on `settings_fd`.
    TerminalRestoreGuard(int write_fd, std::string_view sequence, int settings_fd, const ::termios& settings);
    ~TerminalRestoreGuard();
    TerminalRestoreGuard(const TerminalRestoreGuard&) = delete;
    TerminalRestoreGuard& operator=(const TerminalRestoreGuard&) = delete;

    static constexpr std::size_t kMaxSequence = 64;

private:
    int slot_ = -1;
};

}  // namespace kestrove::platform
