/*
 * Returns the header's inline constant, so both always give the same version.
 */
#include "render/version.h"

namespace kestrove::render {
std::string_view renderer_version() { return kRendererVersion; }
}  // namespace kestrove::render
