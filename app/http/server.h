#pragma once
// HTTP/1.1 on Beast: one session per connection, as Beast's examples write them. Every read has
// a time-out and a size limit (request head 16 KiB, body per route, 2 MiB by default, a chunk
// header or trailer no larger than the head), bodies are read in large pieces, answers
// are written one at a time, and event streams are fed through a one-slot queue. A peer that
// closes while its request is handled cancels the handler, and one that leaves an event stream
// ends it at once; bytes that arrive meanwhile are kept for the next request. A peer that only
// half-closes still gets its answer. A body that is not read (over its limit, refused first,
// or sent with a method the path has no route for) is drained for a while after the answer, so
// that the client can read it. Only the Host names of app/http/host_check.h are served.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/http/router.h"
#include "render/result.h"

namespace kestrove::web {

struct ServerLimits {
    std::size_t header_limit = 16 * 1024;
    std::chrono::milliseconds header_timeout{10000};  // the whole head, and idle keep-alive time
    std::chrono::milliseconds body_timeout{30000};
    std::chrono::milliseconds write_timeout{30000};
    std::chrono::milliseconds event_keep_alive{15000};  // ":" comment on an idle event stream
    // After an answer to a request whose body was not read: at most this much of it, for at
    // most this long, is read and dropped before the connection closes.
    std::size_t linger_bytes = 16 * 1024 * 1024;
    std::chrono::milliseconds linger_timeout{5000};
};

class HttpServer {
public:
    // Connections are served on strands of `sessions` (the acceptor's executor when empty).
    HttpServer(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
               std::shared_ptr<const ServerContext> context, ServerLimits limits = {},
               boost::asio::any_io_executor sessions = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Accepts connections until `stop` completes; then stops accepting, lets every open
    // connection finish its request and waits for them all. Accept errors never end it.
    // Cancelling it (losing a race) closes every open connection.
    boost::asio::awaitable<Result<void, boost::system::error_code>> run(boost::asio::awaitable<void> stop);

    boost::asio::ip::tcp::endpoint local_endpoint() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

using RequestParser = http::request_parser<http::string_body>;
enum class ParseUntil : std::uint8_t { Head, Message };

// Feeds what `buffer` holds to `parser` until it has the head or the whole message, consuming
// what it took, at most `piece_limit` bytes at a time: a chunk header or trailer that does not
// fit in one piece is refused with header_limit (the head has the parser's own limit). need_more
// when it wants more bytes; a parser that throws (a trailer field of 64 KiB or more is too large
// for the field store) is an error value, header_limit for that one.
boost::system::error_code feed_request_parser(RequestParser& parser, boost::beast::flat_buffer& buffer, ParseUntil until,
                                              std::size_t piece_limit);

// Why a request head cannot be served as it is framed: a Transfer-Encoding whose codings leave the body's length unknown (chunked missing, repeated or not last: 400)
// or hold one this server does not decode before chunked (501). Nothing when the head is fine.
std::optional<http::status> framing_refusal(const HttpRequest& message);

}  // namespace kestrove::web
