// Linux passes arguments and file names as bytes, which the program reads as UTF-8 itself.
#include "app/platform/code_page.h"

namespace kestrove::platform {

std::optional<unsigned> legacy_code_page() { return std::nullopt; }

}  // namespace kestrove::platform
