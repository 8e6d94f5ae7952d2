/*
 * Formats server-sent events and delivers them through a queue. The reply carries only the head
 * and shares ownership of the queue, while a producer sends events into that queue, racing each
 * send against shutdown.
 */
#include "app/http/event_stream.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/http/field.hpp>

namespace kestrove::web {

using namespace boost::asio::experimental::awaitable_operators;

std::string sse_event(std::string_view data) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // Text "a\nb" becomes "data: a\ndata: b\n\n"; empty text still yields one empty data line.
        // The blank line added after the loop ends the event.
        const auto nl = data.find('\n', start);
        out += "data: ";
        out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    out += '\n';
    return out;
}

Reply event_stream_reply(std::shared_ptr<EventQueue> queue) {
    HttpResponse head{http::status::ok, 11};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    Reply reply(std::move(head));
    reply.events = std::move(queue);
    return reply;
}

boost::asio::awaitable<void> shutdown_changed(ShutdownFlag::Receiver& shutdown) {
    (void)co_await shutdown.changed();
}

boost::asio::awaitable<SendOutcome> send_event_unless_shutdown(EventQueue& queue, std::string event,
                                                               ShutdownFlag::Receiver& shutdown) {
    // Both lambdas capture by reference, so they are named locals that outlive the race.
    auto deliver = [&]() -> boost::asio::awaitable<SendOutcome> {
        co_return co_await queue.send(std::move(event)) ? SendOutcome::Delivered : SendOutcome::StreamGone;
    };
    auto stop = [&]() -> boost::asio::awaitable<SendOutcome> {
        co_await shutdown_changed(shutdown);
        co_return SendOutcome::Shutdown;
    };
    // The first branch to finish cancels the other; winner then unwraps the variant.
    co_return winner(co_await (deliver() || stop()));
}

}  // namespace kestrove::web
