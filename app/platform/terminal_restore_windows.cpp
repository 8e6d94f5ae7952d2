// The console's restore on Windows: a console control handler stands in for the signal
// handlers of the POSIX back end.
#include "app/platform/terminal_restore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "app/platform/terminal_restore_windows.h"

namespace kestrove::platform {
namespace {

constexpr int kSlots = 4;

struct Slot {
    bool armed = false;
    HANDLE output = nullptr;
    char sequence[TerminalRestoreGuard::kMaxSequence] = {};
    std::size_t size = 0;
    bool has_modes = false;
    ConsoleModes modes{};
};

// The handler runs on a thread of its own, so a mutex is enough here.
std::mutex g_mutex;
std::array<Slot, kSlots> g_slots;
int g_armed_count = 0;

void restore_all() {
    for (int i = kSlots - 1; i >= 0; --i) {
        Slot& slot = g_slots[i];
        if (!slot.armed) continue;
        slot.armed = false;
        // The sequence goes first: it needs the virtual-terminal mode that the modes may take away.
        std::size_t done = 0;
        while (done < slot.size) {
            DWORD written = 0;
            if (!WriteFile(slot.output, slot.sequence + done, static_cast<DWORD>(slot.size - done), &written, nullptr) ||
                written == 0)
                break;
            done += written;
        }
        if (slot.has_modes) {
            SetConsoleMode(slot.modes.input, slot.modes.input_mode);
            SetConsoleMode(slot.modes.output, slot.modes.output_mode);
        }
    }
}

int arm(HANDLE output, std::string_view sequence, const ConsoleModes* modes) {
    std::lock_guard lock(g_mutex);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.armed) continue;
        slot.output = output;
        slot.size = std::min(sequence.size(), TerminalRestoreGuard::kMaxSequence);
        std::memcpy(slot.sequence, sequence.data(), slot.size);
        slot.has_modes = modes != nullptr;
        if (modes) slot.modes = *modes;
        if (g_armed_count++ == 0) SetConsoleCtrlHandler(windows::restore_on_console_event, TRUE);
        slot.armed = true;
        return i;
    }
    // More guards than slots cannot happen: prompts and the monitor screen do not nest deeper.
    return -1;
}

HANDLE stream_handle(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input: return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::Output: return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::Error: return GetStdHandle(STD_ERROR_HANDLE);
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

TerminalRestoreGuard::TerminalRestoreGuard(StandardStream stream, std::string_view sequence)
    : slot_(arm(stream_handle(stream), sequence, nullptr)) {}

TerminalRestoreGuard::TerminalRestoreGuard(void* output, std::string_view sequence, const ConsoleModes& modes)
    : slot_(arm(output, sequence, &modes)) {}

TerminalRestoreGuard::~TerminalRestoreGuard() {
    if (slot_ < 0) return;
    std::lock_guard lock(g_mutex);
    g_slots[slot_].armed = false;
    if (--g_armed_count == 0) SetConsoleCtrlHandler(windows::restore_on_console_event, FALSE);
}

BOOL WINAPI windows::restore_on_console_event(DWORD event) {
    // Ctrl+C belongs to the program's own Ctrl+C handling (or, in raw mode, is a key).
    if (event == CTRL_C_EVENT) return FALSE;
    {
        std::lock_guard lock(g_mutex);
        restore_all();
    }
    // Not handled: the next handler, and in the end the system's, ends the process as before.
    return FALSE;
}

}  // namespace kestrove::platform
