#pragma once
// The console control handler of the Windows terminal restore, for tests: Wine delivers no
// Ctrl+Break or close event to a program, so the tests call the handler as the console would.
#include <windows.h>

namespace kestrove::platform::windows {

// For Ctrl+Break, close, log-off and shut-down: writes every armed guard's sequence, newest
// first, puts back its console modes and disarms it. Ctrl+C is left alone. Always FALSE, so that
// the next handler (in the end the system's, which ends the process) runs.
BOOL WINAPI restore_on_console_event(DWORD event);

}  // namespace kestrove::platform::windows
