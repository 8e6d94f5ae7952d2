#pragma once
// Putting the terminal back when a terminating signal (SIGTERM, SIGHUP, SIGQUIT) ends the
// process while a prompt or the monitor screen holds it. While a guard is armed, the signal
// first undoes what the guard names and then takes its previous course, so by default the
// process still ends by that signal. A signal the process ignores stays ignored.
// On Windows the console's close, Ctrl+Break, log-off and shut-down notifications take the
// signals' place; Ctrl+C is left to its own handling there as here.
#include <cstddef>
#include <string_view>

#include "app/platform/console.h"

#ifdef _WIN32
namespace kestrove::platform {
// Console modes to put back: those of an input and an output console handle (HANDLE, DWORD).
struct ConsoleModes {
    void* input = nullptr;
    unsigned long input_mode = 0;
    void* output = nullptr;
    unsigned long output_mode = 0;
};
}  // namespace kestrove::platform
#else
struct termios;
#endif

namespace kestrove::platform {

class TerminalRestoreGuard {
public:
    // On a terminating signal `sequence` (at most kMaxSequence bytes) is written to `stream`.
    TerminalRestoreGuard(StandardStream stream, std::string_view sequence);
#ifdef _WIN32
    // The same on the console handle `output`, after which `modes` are put back.
    TerminalRestoreGuard(void* output, std::string_view sequence, const ConsoleModes& modes);
#else
    // The same on descriptor `write_fd`, after `settings` are put back on `settings_fd`.
    TerminalRestoreGuard(int write_fd, std::string_view sequence, int settings_fd, const ::termios& settings);
#endif
    ~TerminalRestoreGuard();
    TerminalRestoreGuard(const TerminalRestoreGuard&) = delete;
    TerminalRestoreGuard& operator=(const TerminalRestoreGuard&) = delete;

    static constexpr std::size_t kMaxSequence = 64;

private:
    int slot_ = -1;
};

}  // namespace kestrove::platform
