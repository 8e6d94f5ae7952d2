/*
 * Checks the event stream from its text format to the queue that feeds it. One test pins the wire
 * form of an event, one the head of the reply and the queue it carries. The last two run a send on
 * an io_context of their own and check how it ends when the queue is full at shutdown or its
 * reader is closed.
 */
#include "app/http/event_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace kestrove::web {
namespace {

TEST(EventStream, EveryLineOfTheDataIsItsOwnDataField) {
    struct Case {
        std::string data;
        std::string wire;
    };
    // Data with n newlines gives n + 1 fields, so "a\n" ends in an empty one and "\n\n" gives
    // three. The blank line ends the event.
    const std::vector<Case> cases = {
        {"", "data: \n\n"},
        {"{}", "data: {}\n\n"},
        {"a\nb", "data: a\ndata: b\n\n"},
        {"a\n", "data: a\ndata: \n\n"},
        {"\n\n", "data: \ndata: \ndata: \n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sse_event(c.data), c.wire) << c.data;
}

TEST(EventStream, TheHeadNamesTheEventStreamAndIsNeverStored) {
    auto queue = std::make_shared<EventQueue>();
    auto reply = event_stream_reply(queue);
    EXPECT_EQ(reply.response.result(), http::status::ok);
    EXPECT_EQ(reply.response[http::field::content_type], "text/event-stream");
    EXPECT_EQ(reply.response[http::field::cache_control], "no-store");
    EXPECT_EQ(reply.events, queue);
}

TEST(EventStream, ASendWaitingForTheReaderGivesWayToTheShutdown) {
    boost::asio::io_context io;
    EventQueue queue;
    auto [sender, receiver] = ShutdownFlag::make(false);
    // The one slot is taken and nobody reads: only the flag can end the second send.
    auto sends = [&]() -> boost::asio::awaitable<std::pair<SendOutcome, SendOutcome>> {
        auto first = co_await send_event_unless_shutdown(queue, "one", receiver);
        // Raised only after the first send, which therefore meets a free slot and a flag still
        // false. Delivered means taken into the queue, not read.
        sender.send(true);
        auto second = co_await send_event_unless_shutdown(queue, "two", receiver);
        co_return std::pair{first, second};
    };
    // The coroutine reaches its captures through the lambda object, so sends must stay alive until
    // io.run() returns.
    auto result = boost::asio::co_spawn(io, sends(), boost::asio::use_future);
    io.run();
    EXPECT_EQ(result.get(), std::pair(SendOutcome::Delivered, SendOutcome::Shutdown));
}

TEST(EventStream, ASendToAClosedReaderReportsTheStreamGone) {
    boost::asio::io_context io;
    EventQueue queue;
    queue.close_reader();
    auto [sender, receiver] = ShutdownFlag::make(false);
    auto result = boost::asio::co_spawn(io, send_event_unless_shutdown(queue, "one", receiver), boost::asio::use_future);
    io.run();
    EXPECT_EQ(result.get(), SendOutcome::StreamGone);
}

}  // namespace
}  // namespace kestrove::web
