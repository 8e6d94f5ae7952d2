#pragma once
// The root of every invocation: parse, settle consent, run the command, report usage, and turn
// the result into the exit code and the final error line.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove {

// Reads the process's arguments (as bytes, unchanged) and runs the command. Returns 0, 1 or
// 130; parse errors, help, version and usage errors of a failed command end the process
// from inside with their own exit codes.
boost::asio::awaitable<std::uint8_t> run(std::vector<std::string> args);

// The process's arguments as operating-system strings, from main's own argv: reading them
// from /proc would fail wherever /proc is not mounted (a chroot, a build sandbox).
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace kestrove
