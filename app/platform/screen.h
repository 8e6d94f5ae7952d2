#pragma once
// The terminal pieces of full-screen and progress output, each in its own header: the standard
// output lock (standard_output.h), the terminal commands (terminal_commands.h) and the progress
// bar (progress_bar.h). The back ends of all three are screen_posix.cpp and screen_windows.cpp.
#include "app/platform/progress_bar.h"
#include "app/platform/standard_output.h"
#include "app/platform/terminal_commands.h"
