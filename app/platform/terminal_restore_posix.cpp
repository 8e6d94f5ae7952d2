/*
 * Puts the terminal back when a signal arrives while a guard is alive. A guard's constructor
 * copies its sequence and optional termios settings into a free slot of a global table, and the
 * first armed slot installs the handlers. The handler replays the armed slots, then raises the
 * signal again under its earlier disposition. The destructor only disarms and writes nothing to
 * the terminal; the last guard to go removes the handlers.
 */
#include "app/platform/terminal_restore.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace kestrove::platform {
namespace {

// SIGINT is not in the list, so Ctrl+C keeps whatever handling it has.
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSlots = 4;

// Filled before `armed` is set and read by the handler only after it sees `armed`.
struct Slot {
    std::atomic<int> armed{0};
    int write_fd = -1;
    char sequence[TerminalRestoreGuard::kMaxSequence] = {};
    std::size_t size = 0;
    int settings_fd = -1;
    bool has_settings = false;
    struct termios settings {};
};

Slot g_slots[kSlots];
struct sigaction g_previous[kSignals.size()];
bool g_installed[kSignals.size()] = {};
std::mutex g_mutex;  // arming and disarming; never taken by the handler
int g_armed_count = 0;

// Only async-signal-safe calls: the signal may interrupt any code on any thread.
void restore_and_reraise(int signal_number) {
    // Arming takes the lowest free slot, so counting down undoes nested guards newest first and
    // the outermost settings are applied last.
    for (int i = kSlots - 1; i >= 0; --i) {
        Slot& slot = g_slots[i];
        // The exchange claims the slot, so signals handled on two threads at once do not restore
        // it twice.
        if (slot.armed.exchange(0, std::memory_order_acquire) == 0) continue;
        if (slot.has_settings) tcsetattr(slot.settings_fd, TCSAFLUSH, &slot.settings);
        std::size_t done = 0;
        // A partial write goes on from where it stopped: 4 of 6 bytes leaves 2 for the next call.
        // An error gives up on this slot only.
        while (done < slot.size) {
            const ssize_t n = ::write(slot.write_fd, slot.sequence + done, slot.size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        // The earlier disposition must be back before the raise, or the signal would enter this
        // handler again.
        if (kSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
    }
    // Blocked until this handler returns; then it acts as it would have without us.
    raise(signal_number);
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction previous {};
        sigaction(kSignals[i], nullptr, &previous);
        // A signal that is already ignored, as SIGHUP is under nohup, stays ignored.
        g_installed[i] = previous.sa_handler != SIG_IGN;
        if (!g_installed[i]) continue;
        sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

void remove_handlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

int arm(int write_fd, std::string_view sequence, int settings_fd, const struct termios* settings) {
    std::lock_guard lock(g_mutex);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.armed.load(std::memory_order_relaxed) != 0) continue;
        slot.write_fd = write_fd;
        slot.size = std::min(sequence.size(), TerminalRestoreGuard::kMaxSequence);
        std::memcpy(slot.sequence, sequence.data(), slot.size);
        slot.settings_fd = settings_fd;
        slot.has_settings = settings != nullptr;
        if (settings) slot.settings = *settings;
        // Handlers go in before the slot is armed; a signal in between finds it unarmed and skips
        // it.
        if (g_armed_count++ == 0) install_handlers();
        // The release store makes the fields written above visible to the handler's acquiring
        // exchange.
        slot.armed.store(1, std::memory_order_release);
        return i;
    }
    // More guards than slots cannot happen: prompts and the monitor screen do not nest deeper.
    return -1;
}

int stream_fd(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input: return STDIN_FILENO;
        case StandardStream::Output: return STDOUT_FILENO;
        case StandardStream::Error: return STDERR_FILENO;
    }
    return STDERR_FILENO;
}

}  // namespace

TerminalRestoreGuard::TerminalRestoreGuard(StandardStream stream, std::string_view sequence)
    : slot_(arm(stream_fd(stream), sequence, -1, nullptr)) {}

TerminalRestoreGuard::TerminalRestoreGuard(int write_fd, std::string_view sequence, int settings_fd,
                                           const ::termios& settings)
    : slot_(arm(write_fd, sequence, settings_fd, &settings)) {}

TerminalRestoreGuard::~TerminalRestoreGuard() {
    if (slot_ < 0) return;
    std::lock_guard lock(g_mutex);
    g_slots[slot_].armed.store(0, std::memory_order_relaxed);
    if (--g_armed_count == 0) remove_handlers();
}

}  // namespace kestrove::platform
