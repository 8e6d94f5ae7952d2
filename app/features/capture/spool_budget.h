#pragma once
// The spool's budget: how many bytes captured jobs may keep in temporary files, and who waits.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/async/sync.h"

namespace kestrove {

// The spool: the bytes of every job beyond its head, in temporary files, up to `bytes` in all.
// A job's share grows as it is written and is given back when its input is freed (its render
// done and the store holding another job). A growth that does not fit waits (its connection
// is not read meanwhile). The oldest job still being written always has room to reach its
// whole size: another job grows only while that room stays free, and the oldest may go beyond
// the budget by up to one whole job. So some job always reaches its end, and the spool holds
// at most `bytes` plus one job.
class SpoolBudget {
    struct Writer {
        std::uint64_t order = 0;
        std::uint64_t bytes = 0;
        std::uint64_t most = 0;  // the job's own limit
        bool writing = true;
    };
    struct State {
        WaitList waits;
        std::uint64_t total = 0;
        std::uint64_t used = 0;
        std::uint64_t peak = 0;
        std::uint64_t next_order = 0;
        std::map<std::uint64_t, Writer*> writing;  // by order: the oldest first
    };

public:
    // One job's bytes in the spool, from its first spooled byte until its input is freed.
    class Share {
    public:
        Share(Share&&) = delete;
        Share& operator=(Share&&) = delete;
        ~Share();
        // Grows the share by `bytes` once that is granted; `waiting` is called before a wait.
        boost::asio::awaitable<void> grow(std::uint64_t bytes, const std::function<void()>& waiting);
        // Nothing more is written: the job no longer counts as written, its bytes stay counted.
        void written();
        std::uint64_t bytes() const { return writer_.bytes; }

    private:
        friend class SpoolBudget;
        Share(std::shared_ptr<State> state, std::uint64_t most);
        bool fits(std::uint64_t bytes) const;
        std::shared_ptr<State> state_;
        Writer writer_;
    };

    explicit SpoolBudget(std::uint64_t bytes);
    // The share of a new job of at most `most` bytes, behind every job already being written.
    std::unique_ptr<Share> share(std::uint64_t most);
    std::uint64_t total() const { return state_->total; }
    std::uint64_t used() const;
    std::uint64_t peak() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrove
