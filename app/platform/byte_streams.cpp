#include "app/platform/byte_streams.h"

#include <cstdio>

#include "app/platform/file_io.h"

namespace kestrove::platform {

// Descriptors 0 and 1 are standard input and output on every system (a C run-time
// descriptor over the standard handle on Windows).
InputStream InputStream::standard_input() { return InputStream(0, false); }

InputStream::InputStream(InputStream&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = false;
}

Result<void, OsError> write_standard_output(std::span<const std::uint8_t> bytes) {
    std::fflush(stdout);
    // write_all_to writes the descriptor itself, so nothing is translated on Windows either:
    // a PNG goes out byte for byte.
    return write_all_to(1, bytes);
}

}  // namespace kestrove::platform
