#include "app/platform/os_error.h"

#include <windows.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <gtest/gtest.h>

namespace kestrove::platform {
namespace {

TEST(WindowsOsError, WindowsCodesBecomeTheErrnoValuesCallersTest) {
    struct Case {
        DWORD code;
        std::optional<int> errno_value;
    } const cases[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_PATH_NOT_FOUND, ENOENT}, {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_FILE_EXISTS, EEXIST},    {ERROR_ALREADY_EXISTS, EEXIST}, {ERROR_BROKEN_PIPE, EPIPE},
        {ERROR_NO_DATA, EPIPE},         {ERROR_SHARING_VIOLATION, EACCES}, {ERROR_DISK_FULL, ENOSPC},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY}, {ERROR_INVALID_PARAMETER, EINVAL}, {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        {ERROR_CRC, std::nullopt},
        // A reader gone from a named pipe (a terminal emulator's) is a broken pipe too.
        {ERROR_PIPE_NOT_CONNECTED, EPIPE},
        // Only a name that is not there is "not found": file, path, drive, network path and
        // network name. A name Windows refuses ("a<b.bin") or a bad path is another failure.
        {ERROR_INVALID_DRIVE, ENOENT},  {ERROR_BAD_NETPATH, ENOENT},    {ERROR_BAD_NET_NAME, ENOENT},
        {ERROR_INVALID_NAME, EINVAL},   {ERROR_BAD_PATHNAME, EINVAL},   {ERROR_NO_MORE_FILES, std::nullopt},
        {ERROR_DIRECTORY, ENOTDIR},
    };
    for (const auto& c : cases) {
        const auto error = OsError::from_windows_error(c.code);
        EXPECT_EQ(error.os_code, c.errno_value) << c.code;
        EXPECT_EQ(error.system_code, static_cast<long>(c.code));
        EXPECT_FALSE(error.description.empty()) << c.code;
        EXPECT_NE(error.description.back(), '\n') << c.code;
    }
    EXPECT_NE(OsError::from_windows_error(ERROR_FILE_NOT_FOUND).description, OsError::from_windows_error(ERROR_ACCESS_DENIED).description);
    const auto through = OsError::from_error_code(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
    EXPECT_EQ(through.os_code, EACCES);
    EXPECT_EQ(OsError::from_error_code(std::make_error_code(std::errc::no_such_file_or_directory)).os_code, ENOENT);
}

// The C run time's errno values (and libstdc++'s std::filesystem errors, which are those) are
// no Windows numbers: "(os error 20)" would read as ERROR_BAD_UNIT. They show the Windows code
// and text of the same failure, and keep the errno value that callers test.
TEST(WindowsOsError, ErrnoValuesShowTheWindowsCodeOfTheirFailure) {
    struct Case {
        int errno_value;
        DWORD code;
    } const cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED}, {EEXIST, ERROR_FILE_EXISTS},
        {ENOTDIR, ERROR_DIRECTORY},     {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EINVAL, ERROR_INVALID_PARAMETER}, {ENOSPC, ERROR_DISK_FULL}, {EPIPE, ERROR_NO_DATA},
        {EBADF, ERROR_INVALID_HANDLE},  {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    };
    for (const auto& c : cases) {
        const auto error = OsError::from_errno(c.errno_value);
        EXPECT_EQ(error.os_code, c.errno_value) << c.errno_value;
        EXPECT_EQ(error.system_code, static_cast<long>(c.code)) << c.errno_value;
        EXPECT_EQ(error.description, OsError::from_windows_error(c.code).description) << c.errno_value;
        const auto generic = OsError::from_error_code(std::error_code(c.errno_value, std::generic_category()));
        EXPECT_EQ(generic.system_code, error.system_code) << c.errno_value;
        EXPECT_EQ(generic.os_code, c.errno_value) << c.errno_value;
    }
    // Every errno value of the C run time shows a Windows code.
    for (const int value : {EPERM,  ENOENT, ESRCH,  EINTR,  EIO,    ENXIO,   E2BIG,   ENOEXEC,      EBADF,
                            ECHILD, EAGAIN, ENOMEM, EACCES, EFAULT, EBUSY,   EEXIST,  EXDEV,        ENODEV,
                            ENOTDIR, EISDIR, EINVAL, ENFILE, EMFILE, ENOTTY, EFBIG,   ENOSPC,       ESPIPE,
                            EROFS,  EMLINK, EPIPE,  EDOM,   ERANGE, EDEADLK, ENAMETOOLONG, ENOLCK, ENOSYS,
                            ENOTEMPTY, EILSEQ, EADDRINUSE, EADDRNOTAVAIL, ECONNREFUSED, ECONNRESET,
                            ECONNABORTED, ENOTCONN, ETIMEDOUT, EWOULDBLOCK, EINPROGRESS, ENETUNREACH,
                            EHOSTUNREACH, ECANCELED, ENOTSUP, ELOOP})
        EXPECT_TRUE(OsError::from_errno(value).system_code) << value;
    // Every errno value that a Windows code maps to shows a Windows code again.
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ERROR_INVALID_HANDLE,
                             ERROR_BROKEN_PIPE, ERROR_DISK_FULL, ERROR_DIRECTORY, ERROR_BUSY, ERROR_DEV_NOT_EXIST,
                             ERROR_NOT_SUPPORTED, ERROR_GEN_FAILURE, ERROR_SEM_TIMEOUT, ERROR_OPERATION_ABORTED,
                             ERROR_NOT_SAME_DEVICE, ERROR_WRITE_PROTECT, ERROR_FILENAME_EXCED_RANGE}) {
        const auto mapped = OsError::from_windows_error(code).os_code;
        ASSERT_TRUE(mapped) << code;
        EXPECT_TRUE(OsError::from_errno(*mapped).system_code) << code;
    }
}

}  // namespace
}  // namespace kestrove::platform
