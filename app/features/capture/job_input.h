#pragma once
// A captured job's bytes as the capture hands them on: held once, read by its render and by
// every download of the stored job, freed when the last holder lets go. Where the bytes live
// (memory, or a spool file mapped back) is the maker's business.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrove::capture {

class JobInput {
public:
    virtual ~JobInput() = default;
    // Every byte kept of the job, in order; valid while this object lives.
    virtual std::span<const std::uint8_t> bytes() const = 0;
    // Every byte received, kept or not: past the input limit bytes are only counted.
    virtual std::uint64_t total_length() const = 0;
};

using SharedJobInput = std::shared_ptr<const JobInput>;

// A job whose bytes are all in memory.
SharedJobInput job_input_in_memory(std::vector<std::uint8_t> bytes);
// A job whose kept bytes are in memory, of `total_length` bytes received (at least as many).
SharedJobInput job_input_in_memory(std::vector<std::uint8_t> bytes, std::uint64_t total_length);

}  // namespace kestrove::capture
