#pragma once
// What all captured connections together may hold: their places and the spool of their jobs.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "app/async/slots.h"
#include "app/async/sync.h"

namespace kestrove {

// The places of open connections. While one is free a new connection takes it; when all are
// taken, the connection silent longest (since it was accepted or last sent a byte) is asked to
// close and its place passes to the new one at once, whatever it holds: its job ends early. One
// silent for less than `grace` is never asked (its next bytes may be on their way): new
// connections wait until one is silent that long. A connection that the capture does not read
// for a while of its own choice (the spool is full) is not silent meanwhile. A connection whose
// client has closed and whose last job waits for its render gives its place up first, at once.
class ConnectionPlaces {
    struct Entry {
        enum class Mode { open, paused, finished, closing };
        Mode mode = Mode::open;
        std::list<Entry*>::iterator at;  // in the open list while open, the finished one while finished
        std::chrono::steady_clock::time_point heard;
        std::function<void()> ask_to_close;
    };
    struct State {
        WaitList waits;
        std::chrono::steady_clock::duration grace{};
        std::size_t free = 0;
        std::list<Entry*> open;  // silent longest first
        std::list<Entry*> finished;
        std::size_t closing = 0;  // asked to close, not gone yet
    };

public:
    // One connection's place.
    class Place {
    public:
        Place(Place&&) noexcept = default;
        Place& operator=(Place&&) = delete;
        ~Place();
        // Bytes arrived: the connection is silent from now.
        void heard();
        // The capture stops reading the connection for a while, and reads it again.
        void pause();
        void resume();
        // Nothing more is read: the client has closed, the last job waits for its render.
        void finish();

    private:
        friend class ConnectionPlaces;
        Place(std::shared_ptr<State> state, std::unique_ptr<Entry> entry);
        std::shared_ptr<State> state_;
        std::unique_ptr<Entry> entry_;
    };

    // `count` places; at most `count` / 4 + 1 connections asked to close are awaited at once
    // (each holds a descriptor until it is gone).
    ConnectionPlaces(std::size_t count, std::chrono::steady_clock::duration grace);
    // Waits until a place is free or an open connection could give one up.
    boost::asio::awaitable<void> available();
    // A place for a new connection, taken if need be from the connection silent longest:
    // `ask_to_close` of that connection is called (from this coroutine), and it is to end.
    boost::asio::awaitable<Place> acquire(std::function<void()> ask_to_close);

private:
    std::shared_ptr<State> state_;
    std::size_t most_closing_ = 1;
};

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

// What all captures together may hold. At most `connections` are open (so the web server
// keeps descriptors of its own). Each job keeps its first `head_bytes` in memory and the rest
// in the spool, `spool_bytes` in all, in temporary files in `spool_folder`. So the capture
// holds at most connections x (head_bytes + a read) of memory, whatever its senders do.
class CaptureBudget {
public:
    struct Limits {
        std::size_t connections = 256;
        std::chrono::milliseconds silence_before_closing{1000};
        std::size_t head_bytes = 64 * 1024;
        std::uint64_t spool_bytes = 4ULL << 30;
        std::filesystem::path spool_folder;
    };
    explicit CaptureBudget(Limits limits)
        : connections(limits.connections, limits.silence_before_closing),
          spool(std::make_shared<SpoolBudget>(limits.spool_bytes)),
          head_bytes(limits.head_bytes),
          spool_folder(std::move(limits.spool_folder)) {}

    ConnectionPlaces connections;
    std::shared_ptr<SpoolBudget> spool;
    const std::size_t head_bytes;
    const std::filesystem::path spool_folder;
};

// The budget of `serve`: a quarter of the descriptor limit for connections (16 to 1024), and a
// spool of the smaller of 4 GiB and half the free space of the system's temporary folder.
CaptureBudget::Limits default_capture_limits();

}  // namespace kestrove
