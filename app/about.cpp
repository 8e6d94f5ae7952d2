/*
 * Returns the version constant of the header through an ordinary function.
 */
#include "app/about.h"

namespace kestrove {
std::string_view program_version() { return kProgramVersion; }
}  // namespace kestrove
