#pragma once
// The bytes of one job as they arrive: the first ones in memory, the rest in a spool file once
// the job outgrows its head, and past the input limit only counted.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/features/capture/spool_budget.h"
#include "app/features/capture/job_input.h"
#include "app/platform/spool_file.h"
#include "render/result.h"

namespace kestrove::capture {

// How the spool stops a connection: `pause` before a wait for room in the spool, `resume` after.
struct SpoolWaits {
    std::function<void()> pause;
    std::function<void()> resume;
};

class JobSpool {
public:
    struct Limits {
        std::size_t head_bytes = 64 * 1024;  // kept in memory; also the size of each spool write
        std::size_t kept_bytes = 16777216 + 1;  // kept at all; further bytes are only counted
    };
    // Without a budget (`spool` null) every kept byte stays in memory.
    JobSpool(std::shared_ptr<SpoolBudget> spool, std::filesystem::path folder, Limits limits);
    JobSpool(JobSpool&&) = default;
    JobSpool& operator=(JobSpool&&) = default;
    ~JobSpool();

    // Takes the next bytes of the job. A write into the spool waits for room first (on the
    // blocking pool for the write itself). A failed write leaves the job failed: its later
    // bytes are counted only.
    boost::asio::awaitable<void> add(std::span<const std::uint8_t> bytes, const SpoolWaits& waits);
    std::uint64_t total() const { return total_; }
    bool empty() const { return total_ == 0; }

    // The whole job, or the message of why its bytes could not be kept.
    boost::asio::awaitable<Result<SharedJobInput, std::string>> finish();

private:
    boost::asio::awaitable<void> write_out(const SpoolWaits& waits);
    void fail(const std::string& what, const platform::OsError& error);

    std::shared_ptr<SpoolBudget> spool_;
    std::filesystem::path folder_;
    Limits limits_;
    std::vector<std::uint8_t> pending_;  // the head, or what waits for the next spool write
    std::shared_ptr<platform::SpoolFile> file_;
    std::unique_ptr<SpoolBudget::Share> share_;
    std::uint64_t kept_ = 0;
    std::uint64_t total_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace kestrove::capture
