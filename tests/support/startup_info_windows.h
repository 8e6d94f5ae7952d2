#pragma once
// The start-up record of a child started with its standard handles and an attribute list (the
// handles it inherits, or its pseudo console).
#include <windows.h>

namespace kestrove::testing {

inline STARTUPINFOEXW startup_info(HANDLE input, HANDLE output, HANDLE error, LPPROC_THREAD_ATTRIBUTE_LIST attributes) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attributes;
    return startup;
}

}  // namespace kestrove::testing
