#pragma once
// The renderer's one way to stop on a broken invariant: its only write, the last word before
// the abort. Every failure the input can cause is an error value instead.
#include <string_view>

namespace kestrove::render {

// Writes `message` and a line end to standard error and aborts the process.
[[noreturn]] void broken_invariant(std::string_view message);

}  // namespace kestrove::render
