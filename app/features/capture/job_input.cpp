/*
 * Keeps a job's bytes in a vector behind the read-only `JobInput` interface, together with the
 * count of bytes received.
 */
#include "app/features/capture/job_input.h"

#include <algorithm>

namespace kestrove::capture {

namespace {

class MemoryJobInput final : public JobInput {
public:
    // `bytes_` is declared first, so its size is read after the move. 100 bytes with a stated
    // total of 40 report 100.
    MemoryJobInput(std::vector<std::uint8_t> bytes, std::uint64_t total_length)
        : bytes_(std::move(bytes)), total_length_(std::max<std::uint64_t>(total_length, bytes_.size())) {}
    std::span<const std::uint8_t> bytes() const override { return bytes_; }
    std::uint64_t total_length() const override { return total_length_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t total_length_;
};

}  // namespace

SharedJobInput job_input_in_memory(std::vector<std::uint8_t> bytes) {
    // Read before the call, since the move could otherwise empty the vector first.
    const auto length = bytes.size();
    return job_input_in_memory(std::move(bytes), length);
}

SharedJobInput job_input_in_memory(std::vector<std::uint8_t> bytes, std::uint64_t total_length) {
    return std::make_shared<const MemoryJobInput>(std::move(bytes), total_length);
}

}  // namespace kestrove::capture
