#pragma once
// What the Windows console back ends share: the test for a console handle, the console input
// device, the system's text for an error, and text written to a console as UTF-16.
#include <windows.h>

#include <string>
#include <string_view>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform::windows {

// The handle of a standard stream, or nothing (null) when the process has none.
HANDLE standard_handle(DWORD which);

// Whether the console reports a mode for `handle`, so that it is a console buffer.
bool is_console(HANDLE handle);

// Opens the console input device "CONIN$" for reading and writing, shared for reading, writing
// and deletion; INVALID_HANDLE_VALUE when the process has no console.
HANDLE open_console_input();

// The error `code` (a Windows error) with the system's text for it.
OsError os_error(DWORD code);
inline OsError last_os_error() { return os_error(GetLastError()); }

// Writes all of the UTF-8 `text` to `handle`: as UTF-16 through WriteConsoleW on a console,
// whatever its code page, and as the bytes themselves on anything else. A failure carries the
// Windows error as OsError::from_windows_error does (a closed pipe is EPIPE).
Result<void, OsError> write_text(HANDLE handle, std::string_view text);

// The console control handler that gives the console its output code page back (as
// exit_process does) and leaves the event to the next handler. Registered before any other, it
// runs only when no handler took the event and the system is about to end the process.
BOOL WINAPI restore_console_on_event(DWORD event);

}  // namespace kestrove::platform::windows
