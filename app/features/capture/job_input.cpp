#include "app/features/capture/job_input.h"

namespace kestrove::capture {

namespace {

class MemoryJobInput final : public JobInput {
public:
    explicit MemoryJobInput(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::span<const std::uint8_t> bytes() const override { return bytes_; }
    std::uint64_t total_length() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

SharedJobInput job_input_in_memory(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const MemoryJobInput>(std::move(bytes));
}

}  // namespace kestrove::capture
