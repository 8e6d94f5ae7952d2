#pragma once
// The console as the program sees it: whether a stream is a terminal, and whether the user
// can be asked anything. Linux back end: isatty and /dev/tty.
namespace kestrove {

enum class StandardStream { Input, Output, Error };

// Whether the stream is a terminal; a missing or closed stream is not.
bool is_terminal(StandardStream stream);

// Whether the user may be asked questions: never with `non_interactive` or when standard
// error is not a terminal; otherwise when standard input is a terminal or /dev/tty opens
// as one. Standard output is never consulted.
bool has_interactive_console(bool non_interactive);

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that no descriptor the
// program opens later (an event descriptor, a socket, an output file) is taken for a standard
// stream. It is opened for the other direction, so the stream still fails as a closed one
// does (EBADF). Called first thing in main, before anything opens a descriptor. On Windows it
// also puts the C run time's standard streams in binary mode (no CR is put before LF) and shows
// the program's UTF-8 text on a console, whose code page is given back at exit.
void open_missing_standard_streams();

// A closed pipe is an error value on write, never a signal that ends the process.
void ignore_broken_pipe_signal();

}  // namespace kestrove
