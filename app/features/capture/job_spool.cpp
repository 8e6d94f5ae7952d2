/*
 * Collects a job's bytes and turns them into one readable input. `add` fills a buffer and, once it
 * is full and more bytes come, `write_out` reserves room in the budget and appends the buffer to a
 * file on the blocking pool. `finish` writes what is left and maps the file, or hands over the
 * buffer if no file was made. The first failure is kept, and later calls return it or only count.
 * Calls must follow one another, since buffer and file are moved away during a write.
 */
#include "app/features/capture/job_spool.h"

#include "app/async/blocking.h"
#include "app/core/errors.h"
#include "app/core/text_forms.h"

#include <algorithm>

namespace kestrove::capture {

namespace asio = boost::asio;

namespace {

// A job in its spool file, mapped; its share of the spool is given back with it.
class SpooledJobInput final : public JobInput {
public:
    SpooledJobInput(std::shared_ptr<platform::SpoolFile> file, std::unique_ptr<platform::MappedBytes> mapped,
                    std::unique_ptr<SpoolBudget::Share> share, std::uint64_t total)
        : file_(std::move(file)), mapped_(std::move(mapped)), share_(std::move(share)), total_(total) {}
    std::span<const std::uint8_t> bytes() const override { return mapped_->bytes(); }
    std::uint64_t total_length() const override { return total_; }

private:
    // Members are destroyed in reverse order: the share first, then the mapping, then this hold on
    // the file.
    std::shared_ptr<platform::SpoolFile> file_;
    std::unique_ptr<platform::MappedBytes> mapped_;
    std::unique_ptr<SpoolBudget::Share> share_;
    std::uint64_t total_;
};

using Written = Result<std::shared_ptr<platform::SpoolFile>, platform::OsError>;

}  // namespace

JobSpool::JobSpool(std::shared_ptr<SpoolBudget> spool, std::filesystem::path folder, Limits limits)
    : spool_(std::move(spool)), folder_(std::move(folder)), limits_(limits) {}

JobSpool::~JobSpool() = default;

void JobSpool::fail(const std::string& what, const platform::OsError& error) {
    failure_ = "the job's bytes could not be kept: " + what + " a temporary file in " + quoted_path(folder_) + " failed: " +
               IoError(error).to_string();
    pending_ = {};
    file_.reset();
    share_.reset();
}

asio::awaitable<void> JobSpool::add(std::span<const std::uint8_t> bytes, const SpoolWaits& waits) {
    // The total stops at the maximum instead of wrapping round to a small number.
    total_ = total_ > UINT64_MAX - bytes.size() ? UINT64_MAX : total_ + bytes.size();
    if (failure_) co_return;
    // With a limit of 100 and 90 kept, a piece of 30 adds 10 to the kept bytes and 30 to the
    // total. The inner minimum keeps the subtraction from going below zero.
    const auto keep = static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size(), limits_.kept_bytes - std::min<std::uint64_t>(limits_.kept_bytes, kept_)));
    kept_ += keep;
    bytes = bytes.first(keep);
    while (!bytes.empty()) {
        // A full buffer is written only when another byte follows. With a head of 64 KiB, a job of
        // exactly that size needs no file, and one of 150 KiB writes two pieces and leaves 22 KiB
        // for `finish`.
        if (!spool_ || pending_.size() < limits_.head_bytes) {
            // The head grows in steps, so that a small job holds little.
            const auto room = spool_ ? limits_.head_bytes - pending_.size() : bytes.size();
            const auto piece = std::min(room, bytes.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(piece));
            bytes = bytes.subspan(piece);
            continue;
        }
        // Returns with an empty buffer or a failure, so the loop always moves on.
        co_await write_out(waits);
        if (failure_) co_return;
    }
}

asio::awaitable<void> JobSpool::write_out(const SpoolWaits& waits) {
    // Made at the first write, so a job that fits in its head takes no share.
    if (!share_) share_ = spool_->share(limits_.kept_bytes);
    bool paused = false;
    // Named: a capturing temporary inside co_await is not safe with GCC 12.
    const std::function<void()> pause = [&] {
        paused = true;
        waits.pause();
    };
    co_await share_->grow(pending_.size(), pause);
    // Resumes only if `grow` did call `pause`, so the two calls stay paired.
    if (paused) waits.resume();
    std::shared_ptr<platform::SpoolFile> file = std::move(file_);
    // Noted before the file is moved into the work, for the wording of a failure.
    const bool opening = !file;
    // The bytes go to the blocking pool and come back with the file, the buffer kept for the
    // next piece. (Named: a capturing temporary inside co_await is not safe with GCC 12.)
    auto work = [file = std::move(file), folder = folder_, buffer = std::move(pending_)]() mutable
        -> std::pair<Written, std::vector<std::uint8_t>> {
            if (!file) {
                auto made = platform::create_spool_file(folder);
                if (!made) return {Unexpected(made.error()), std::move(buffer)};
                file = std::move(*made);
            }
            if (auto appended = file->append(buffer); !appended) return {Unexpected(appended.error()), std::move(buffer)};
            return {std::move(file), std::move(buffer)};
        };
    auto [written, buffer] = co_await on_blocking_pool(std::move(work));
    if (!written) {
        fail(opening ? "making" : "writing", written.error());
        co_return;
    }
    file_ = std::move(*written);
    pending_ = std::move(buffer);
    // Empties the buffer but keeps its capacity for the next piece.
    pending_.clear();
}

asio::awaitable<Result<SharedJobInput, std::string>> JobSpool::finish() {
    if (failure_) co_return Unexpected(*failure_);
    if (!file_) co_return job_input_in_memory(std::exchange(pending_, {}), total_);
    // The last piece, then the file mapped for the render and the downloads.
    if (!pending_.empty()) {
        // The job has ended, so there is no reading to pause while the last piece waits for room.
        static const SpoolWaits kNoWaits{[] {}, [] {}};
        co_await write_out(kNoWaits);
        if (failure_) co_return Unexpected(*failure_);
    }
    share_->written();
    // The copied handle keeps the file alive while the pool maps it.
    auto map = [file = file_] { return file->map(); };
    auto mapped = co_await on_blocking_pool(std::move(map));
    if (!mapped) {
        fail("reading back", mapped.error());
        co_return Unexpected(*failure_);
    }
    pending_ = {};
    co_return SharedJobInput(std::make_shared<const SpooledJobInput>(std::exchange(file_, nullptr), std::move(*mapped),
                                                                     std::move(share_), total_));
}

}  // namespace kestrove::capture
