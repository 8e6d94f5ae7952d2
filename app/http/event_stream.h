#pragma once
// Server-sent event streams: the wire form of one event, the head of a stream fed by an
// EventQueue, and a send that gives way when the server shuts down.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/async/sync.h"
#include "app/http/router.h"

namespace kestrove::web {

// Set to true once when the server begins to shut down; open streams end on it.
using ShutdownFlag = Watch<bool>;

// The wire form of one unnamed event with `data` (one "data:" line per line of it).
std::string sse_event(std::string_view data);

// The head of a server-sent event stream fed by `queue`.
Reply event_stream_reply(std::shared_ptr<EventQueue> queue);

enum class SendOutcome { Delivered, StreamGone, Shutdown };

// Puts `event` into the queue unless the shut-down flag changes (or its sender goes) first.
boost::asio::awaitable<SendOutcome> send_event_unless_shutdown(EventQueue& queue, std::string event,
                                                               ShutdownFlag::Receiver& shutdown);

// Completes once the flag holds an unseen value or its sender is gone.
boost::asio::awaitable<void> shutdown_changed(ShutdownFlag::Receiver& shutdown);

// The value of whichever branch of a race won, however the operators nest their variants.
template <class Variant>
auto winner(Variant&& v) {
    return std::visit([](auto&& x) { return x; }, std::forward<Variant>(v));
}

}  // namespace kestrove::web
