#pragma once
// The console as the program sees it: whether a stream is a terminal, whether the user can be
// asked anything, the one writer of text to standard output and standard error, and the way
// out of the process that gives the console back. Linux back end: isatty and /dev/tty.
#include <string_view>

#include "app/platform/os_error.h"
#include "render/result.h"

namespace kestrove {

enum class StandardStream { Input, Output, Error };

// Whether the stream is a terminal, someone's screen or keyboard rather than data; a missing
// or closed stream is not. On Windows a console buffer, and also the pipe that a terminal
// emulator of the MSYS kind (mintty, Git Bash) hands its programs.
bool is_terminal(StandardStream stream);

// Whether the stream is a terminal the prompts can run on: keys read one at a time and a
// screen drawn on. Every terminal on Linux; on Windows a console buffer only, never a terminal
// emulator's pipe, which passes lines, not keys. Every question the program may ask is decided
// with this: where it is false, the program behaves as with redirected streams.
bool is_prompt_terminal(StandardStream stream);

// Whether the user may be asked questions: never with `non_interactive` or when standard
// error is not a prompt terminal; otherwise when standard input is one or the console device
// (/dev/tty, "CONIN$") opens as one. Standard output is never consulted.
bool has_interactive_console(bool non_interactive);

// Writes all of `text` to standard output or standard error in one piece, past the C streams
// (which are flushed first, so nothing written through them comes after it). On a Windows
// console the UTF-8 text shows as such, whatever the console's code page; pipes, files and
// terminal emulators get the bytes unchanged. A failure is the system's own error, never the C
// run time's: a pipe whose reader is gone is EPIPE on both systems.
Result<void, platform::OsError> write_standard_stream(StandardStream stream, std::string_view text);

// Ends the process at once with `code`, without running anything left to do at exit but
// flushing the C streams and giving the console back as the program found it (on Windows its
// output code page). The way out of every path that does not return from main.
[[noreturn]] void exit_process(int code);

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that no descriptor the
// program opens later (an event descriptor, a socket, an output file) is taken for a standard
// stream. It is opened for the other direction, so the stream still fails as a closed one
// does (EBADF). Called first thing in main, before anything opens a descriptor. On Windows it
// also puts the C run time's standard streams in binary mode (no CR is put before LF) and shows
// the program's UTF-8 text on a console, whose code page is given back however the process
// ends: on return from main, through exit_process, and when a console event (an unhandled
// Ctrl+C, Ctrl+Break, the console closing) ends it.
void open_missing_standard_streams();

// A closed pipe and a file past the size limit (RLIMIT_FSIZE) are error values on write (EPIPE,
// EFBIG), never signals that end the process: an output file must not be left half written.
void ignore_write_failure_signals();

}  // namespace kestrove
