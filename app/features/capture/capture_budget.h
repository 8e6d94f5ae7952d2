#pragma once
// What all captured connections together may hold: their places and the memory of their jobs.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>

#include "app/async/slots.h"
#include "app/async/sync.h"

namespace kestrove {

// The places of open connections. While one is free a new connection takes it; when all are
// taken, a new connection gets the place of the connection that has been silent longest (since
// it was accepted or since its last job ended), which is asked to close. A connection with a
// job in progress is never closed for another: when every one has one, new connections wait.
// Nor is one silent for less than `grace`, whose first bytes may be on their way.
class ConnectionPlaces {
    struct Entry {
        enum class Mode { silent, busy, closing };
        Mode mode = Mode::silent;
        std::list<Entry*>::iterator at;  // in the silent list while silent
        std::chrono::steady_clock::time_point silent_since;
        std::function<void()> ask_to_close;
    };
    struct State {
        WaitList waits;
        std::chrono::steady_clock::duration grace{};
        std::size_t free = 0;
        std::list<Entry*> silent;  // oldest silence first
        std::size_t closing = 0;   // asked to close, not gone yet
    };

public:
    // One connection's place. Silent from the start; busy while the connection holds a job.
    class Place {
    public:
        Place(Place&&) noexcept = default;
        Place& operator=(Place&&) = delete;
        ~Place();
        void job_started();
        void job_ended();
        // The connection was asked to close and is still silent: it is to close now.
        bool to_close() const;

    private:
        friend class ConnectionPlaces;
        Place(std::shared_ptr<State> state, std::unique_ptr<Entry> entry);
        std::shared_ptr<State> state_;
        std::unique_ptr<Entry> entry_;
    };

    ConnectionPlaces(std::size_t count, std::chrono::steady_clock::duration grace);
    // Waits until a place is free or a silent connection could give one up.
    boost::asio::awaitable<void> available();
    // A place for a new connection, freed if need be by asking the connection silent longest to
    // close: `ask_to_close` of that connection is called (from this coroutine), and its
    // connection then ends once its Place::to_close() holds.
    boost::asio::awaitable<Place> acquire(std::function<void()> ask_to_close);

private:
    std::shared_ptr<State> state_;
};

// Memory for the jobs that outgrow what every connection may keep by itself, in bytes. A job
// grows its grant as it grows; a growth is granted only while the largest holder could still
// grow to a whole job (`claim`) with what is free, so some job can always be finished and jobs
// never wait on one another for good. A job that starts growing waits while jobs already
// growing wait.
class JobMemory {
    struct State {
        WaitList waits;
        std::size_t total = 0;
        std::size_t free = 0;
        std::map<std::size_t, std::size_t> held;  // bytes held -> grants holding that much
        std::size_t waiting = 0;                  // growths waiting
        std::size_t growing_waiting = 0;          // of them, by grants that hold bytes already
    };
    static void change(State& state, std::size_t from, std::size_t to);

public:
    class Grant {
    public:
        Grant() = default;
        Grant(Grant&& o) noexcept : state_(std::move(o.state_)), bytes_(std::exchange(o.bytes_, 0)) {}
        Grant& operator=(Grant&& o) noexcept;
        ~Grant() { reset(); }
        std::size_t bytes() const { return bytes_; }
        void reset();

    private:
        friend class JobMemory;
        std::shared_ptr<State> state_;
        std::size_t bytes_ = 0;
    };

    explicit JobMemory(std::size_t bytes);
    std::size_t total() const { return state_->total; }
    // Grows `grant` to `bytes` (at most total()) once that is granted; `claim` is the most one
    // job may hold.
    boost::asio::awaitable<void> grow(Grant& grant, std::size_t bytes, std::size_t claim);
    // Growths waiting now.
    std::size_t waiting() const;

private:
    std::shared_ptr<State> state_;
};

// What all captures together may hold. At most `connections` are open (so the web server
// keeps descriptors of its own). A job keeps up to `small_job_bytes` on its own; beyond, its
// memory comes from `large_job_bytes` shared by all, and its connection is not read while it
// waits for more. So the capture holds at most connections x small_job_bytes + large_job_bytes.
//
// A sender that keeps sending keeps its memory until its job ends. One that trickles (fewer
// than `trickle_bytes` over its last `turn`) while other jobs wait for memory ends its job
// where it stands, as a silent one would by the idle time-out, and its memory passes on:
// senders that never finish cannot keep memory from a sender that sends its job and is done.
class CaptureBudget {
public:
    struct Limits {
        std::size_t connections = 256;
        std::chrono::milliseconds silence_before_closing{1000};
        std::size_t small_job_bytes = 64 * 1024;
        std::size_t large_job_bytes = 8 * (16 * 1024 * 1024 + 1);
        std::chrono::milliseconds turn{2000};
        std::size_t trickle_bytes = 8 * 1024;
    };
    explicit CaptureBudget(Limits limits)
        : connections(limits.connections, limits.silence_before_closing),
          memory(limits.large_job_bytes),
          small_job_bytes(limits.small_job_bytes),
          turn(limits.turn),
          trickle_bytes(limits.trickle_bytes) {}

    ConnectionPlaces connections;
    JobMemory memory;
    const std::size_t small_job_bytes;
    const std::chrono::milliseconds turn;
    const std::size_t trickle_bytes;

    // Job bytes held by every connection together, and the most held at once.
    void keep(std::size_t bytes);
    void drop(std::size_t bytes);
    std::size_t kept_bytes() const { return kept_.load(); }
    std::size_t peak_kept_bytes() const { return peak_.load(); }

    // For a trickling holder at the end of its turn: true when it is to end its job now,
    // because more jobs wait for memory than holders already giving way to them. Each true is
    // followed by given_way() once the memory is released.
    bool give_way();
    void given_way();

private:
    std::atomic<std::size_t> kept_{0}, peak_{0};
    std::atomic<std::size_t> giving_way_{0};
};

// The budget of `serve`: a quarter of the descriptor limit for connections (16 to 1024), and
// the memory of eight whole jobs for jobs beyond 64 KiB.
CaptureBudget::Limits default_capture_limits();

}  // namespace kestrove
