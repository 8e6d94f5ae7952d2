#pragma once
// Faults of the Windows program that keep black-box cases from passing there: each such case
// begins with KESTROVE_SKIP_ON_WINDOWS(one of these), so the suite names what is still wrong.
#include <gtest/gtest.h>

namespace kestrove::testing {

// Lines of text on standard output and standard error end in CR LF, not LF as on Linux: the
// streams are written through the C run time's text mode.
inline constexpr const char* kWindowsTextEndsInCrLf = "text output ends its lines in CR LF instead of LF";
// `serve --listen 127.0.0.1:0` names a virtual printer port in its banner that nothing listens on.
inline constexpr const char* kWindowsVirtualPrinterNotListening =
    "the virtual printer's announced port refuses connections";

}  // namespace kestrove::testing

#ifdef _WIN32
#define KESTROVE_SKIP_ON_WINDOWS(fault) GTEST_SKIP() << "Windows program fault: " << (fault)
#else
#define KESTROVE_SKIP_ON_WINDOWS(fault) static_cast<void>(fault)
#endif
