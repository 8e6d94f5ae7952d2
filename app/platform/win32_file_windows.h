#pragma once
// What the Windows file back ends share: C run-time descriptors over Win32 file handles, so
// that the descriptor interfaces stay as they are, and the last Win32 error as an OsError.
#include <windows.h>

#include <filesystem>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove::platform::win32 {

// GetLastError() as the platform's error.
OsError last_error();

// Opens `path` with CreateFileW (shared for reading, writing and deletion, as POSIX files are)
// and wraps the handle in a binary C run-time descriptor.
Result<int, OsError> open_descriptor(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                     DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// The Win32 handle behind a descriptor, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd);

// Whether `path` names a device (a DOS device name such as NUL or COM1 in any folder, or a
// path in the \\.\ namespace: pipes, consoles, ports), decided without opening it.
bool names_device(const std::filesystem::path& path);

// Whether an open handle is a regular file: a disk file that is no directory.
bool is_regular_file(HANDLE handle);

}  // namespace kestrove::platform::win32
