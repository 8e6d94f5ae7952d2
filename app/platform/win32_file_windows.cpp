/*
 * Opens files through Win32, hands them out as C run-time descriptors, and classifies paths and
 * handles. Once a descriptor is made it owns its handle, so closing the descriptor closes both,
 * and a handle got from handle_of must not be closed separately.
 */
#include "app/platform/win32_file_windows.h"

#include <fcntl.h>
#include <io.h>

#include <string>

namespace kestrove::platform::win32 {

OsError last_error() { return OsError::from_windows_error(::GetLastError()); }

Result<int, OsError> open_descriptor(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                     DWORD attributes) {
    const HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Unexpected(last_error());
    // Binary mode keeps the run time from translating line ends. Only the generic rights are
    // looked at: without GENERIC_WRITE the descriptor is read-only, and with both it is
    // read-write.
    const int flags = _O_BINARY | ((access & GENERIC_WRITE) == 0 ? _O_RDONLY : (access & GENERIC_READ) ? _O_RDWR : _O_WRONLY);
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        // No descriptor took the handle, so it is closed here; errno is saved first because a
        // later call may change it.
        const int code = errno;
        ::CloseHandle(handle);
        return Unexpected(OsError::from_errno(code));
    }
    return fd;
}

HANDLE handle_of(int fd) {
    // Keeps a negative descriptor from the run time, which would call its invalid-parameter
    // handler.
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool names_device(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.empty()) return false;
    // The full form of a DOS device name (NUL, C:\dir\COM1.txt) is \\.\NAME.
    const DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    // On success the first call counts the terminating null and the second does not, so a length
    // that reaches `size` means the full path grew between the calls.
    if (length == 0 || length >= size) return false;
    full.resize(length);
    return full.size() > 4 && (full[0] == L'\\' || full[0] == L'/') && (full[1] == L'\\' || full[1] == L'/') &&
           full[2] == L'.' && (full[3] == L'\\' || full[3] == L'/');
}

bool is_regular_file(HANDLE handle) {
    // Directories also count as disk files here, hence the attribute test below.
    if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(handle, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace kestrove::platform::win32
