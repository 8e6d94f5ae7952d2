#pragma once
// The console window that a program started from Explorer gets: its own, closed the moment the
// program ends.
#include <string_view>

namespace kestrove {

// When the program is the only process on its console and its standard input and error are
// that console (on Windows, a program started by a double click), writes `notice` to standard
// error and waits for a key press there before it returns. Otherwise, and always on Linux,
// does nothing.
void hold_lone_console(std::string_view notice);

}  // namespace kestrove
