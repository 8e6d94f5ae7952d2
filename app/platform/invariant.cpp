#include "app/platform/invariant.h"

#include <cstdlib>
#include <string>

#include "app/platform/console.h"

namespace kestrove::platform {

void broken_invariant(std::string_view message) {
    std::string text(message);
    text += '\n';
    // Nothing is left to report a failed write to.
    (void)write_standard_stream(StandardStream::Error, text);
    std::abort();
}

}  // namespace kestrove::platform
