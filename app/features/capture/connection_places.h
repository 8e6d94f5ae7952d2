#pragma once
// The places of captured connections: who gets one, who waits and who is asked to close.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "app/async/sync.h"

namespace kestrove {

// The places of open connections. While one is free a new connection takes it; when all are
// taken, the connection silent longest (since it was accepted or last sent a byte) is asked to
// close and its place passes to the new one at once, whatever it holds: its job ends early. One
// silent for less than `grace` is never asked (its next bytes may be on their way): new
// connections wait until one is silent that long, or until a place is given back or a
// connection finishes, whichever comes first. A connection that the capture does not read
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
        std::uint64_t given_up = 0;  // places given back, or finished connections, so far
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

}  // namespace kestrove
