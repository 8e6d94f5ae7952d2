#include "render/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace kestrove::render {

// The C stream: the renderer has no other way to standard error, and stderr is unbuffered,
// so the message is out before the abort.
void broken_invariant(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace kestrove::render
