#include "app/http/server.h"
#include "app/core/text_forms.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include "app/core/errors.h"
#include "app/http/api_error.h"
#include "app/http/host_check.h"
#include "app/http/origin.h"
#include "app/async/sync.h"

namespace kestrove::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Reads of the head stay small; bodies (prints of several MiB) are read in large pieces.
constexpr std::size_t kHeadReadBytes = 4096;
constexpr std::size_t kBodyReadBytes = 256 * 1024;

bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

std::string methods_text(const Router::Path& path) {
    std::vector<std::string_view> names;
    for (const auto& r : path.routes)
        for (auto m : r.methods) {
            auto name = http::to_string(m);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

tcp::endpoint bound_endpoint(const tcp::acceptor& acceptor) {
    error_code ec;
    return acceptor.local_endpoint(ec);
}

HttpResponse refused(std::string_view path, http::status status, std::string_view code, std::string message) {
    if (is_api_path(path)) return api_error_response(ApiError{static_cast<std::uint16_t>(status), code, std::move(message), std::nullopt});
    return plain_response(status);
}

asio::awaitable<Reply> run_handler(Handler handler, Request& request, unsigned version) {
    try {
        auto answering = handler(request);
        co_return co_await std::move(answering);
    } catch (...) {
        co_return Reply(plain_response(http::status::internal_server_error, version));
    }
}

}  // namespace

error_code feed_request_parser(RequestParser& parser, beast::flat_buffer& buffer, ParseUntil until,
                               std::size_t piece_limit) {
    const auto finished = [&] { return until == ParseUntil::Head ? parser.is_header_done() : parser.is_done(); };
    error_code ec;
    try {
        parser.eager(until == ParseUntil::Message);
        while (!finished()) {
            // Body data is taken piece by piece; a chunk header or trailer must fit in one piece.
            const auto data = buffer.data();
            const auto offered = std::min(data.size(), piece_limit);
            // Beast asserts that it is given at least 5 bytes once it has seen the last chunk's
            // line, which a body of "0\r\n" alone is not: with 4 bytes of a body that has no
            // data yet, wait for the fifth (no chunked body is shorter).
            if (until == ParseUntil::Message && parser.chunked() && offered == 4 && parser.get().body().empty())
                return http::error::need_more;
            const auto used = parser.put(asio::buffer(data.data(), offered), ec);
            buffer.consume(used);
            if (ec == http::error::need_more) {
                // The piece ended inside a chunk header: what the buffer holds beyond it comes next.
                if (used > 0) continue;
                return offered == piece_limit ? error_code(http::error::header_limit) : ec;
            }
            if (ec) return ec;
            if (used == 0) return http::error::need_more;
        }
    } catch (const std::length_error&) {
        // The field store takes no name or value of 64 KiB or more; a trailer may hold one.
        return http::error::header_limit;
    } catch (const std::exception&) {
        return http::error::bad_value;
    }
    return ec;
}

std::optional<http::status> framing_refusal(const HttpRequest& message) {
    auto [it, end] = message.equal_range(http::field::transfer_encoding);
    if (it == end) return std::nullopt;
    std::vector<std::string_view> codings;
    for (; it != end; ++it) {
        for (auto coding : http::token_list{it->value()}) codings.push_back(coding);
    }
    const auto chunked = std::count_if(codings.begin(), codings.end(), [](std::string_view c) { return beast::iequals(c, "chunked"); });
    if (codings.empty() || chunked != 1 || !beast::iequals(codings.back(), "chunked")) return http::status::bad_request;
    if (codings.size() > 1) return http::status::not_implemented;
    return std::nullopt;
}

// One request on its way through the session's stages. A stage that answers sets `answer`;
// the stages after it leave the request alone, and the answer is written.
struct Exchange {
    RequestParser parser;
    Request request;
    unsigned version = 11;
    bool keep_alive = false;
    // A request whose framing cannot be trusted is answered and its connection closed: what
    // follows its head is not taken as another request.
    bool framing_broken = false;
    bool body_unread = false;  // a body not read: over its limit, or refused first
    std::optional<Reply> answer;
    const Router::Route* route = nullptr;
    std::optional<Router::Match> match;
};

// One connection, as Beast's examples write a session: it owns its stream, its read buffer and
// the request under way, and runs each request through its stages. All of it belongs to the
// session's strand and is only touched there.
class Session {
public:
    Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket);

    // Serves requests until the connection ends, then leaves the server's list under `id`. The
    // coroutine holds the session (and the session its server) to the end.
    static asio::awaitable<void> run(std::shared_ptr<Session> session, std::uint64_t id);

    bool idle() const { return idle_; }  // waiting for a request of which nothing has come
    void cancel() { stream_.cancel(); }
    void close() { stream_.close(); }

private:
    asio::awaitable<void> serve();
    // The stages of one request, in the order `serve_request` runs them. A stage that gives
    // false ends the connection.
    asio::awaitable<bool> serve_request();
    asio::awaitable<error_code> read_head();
    void begin_exchange();
    void take_target();
    void check_host();
    void route_and_guard();
    asio::awaitable<bool> read_body();
    asio::awaitable<bool> answer_by_handler();
    asio::awaitable<bool> write_answer();

    asio::awaitable<error_code> read_request_part(ParseUntil until, std::size_t read_bytes, std::size_t piece_limit);
    asio::awaitable<void> watch_for_peer_close();
    asio::awaitable<void> refuse_unreadable(error_code ec);
    asio::awaitable<void> linger(std::optional<std::uint64_t> remaining);
    asio::awaitable<bool> write_event_stream(Reply& reply);
    asio::awaitable<bool> pump_events(std::shared_ptr<EventQueue> queue);

    std::shared_ptr<HttpServer::Impl> server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<Exchange> exchange_;  // the request under way, none between requests
    bool half_closed_ = false;          // the peer has said all it will
    bool idle_ = false;
};

// One open connection as the server tracks it, to reach it on its own strand.
struct OpenSession {
    asio::strand<asio::any_io_executor> strand;
    std::weak_ptr<Session> session;
};

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    tcp::acceptor acceptor;
    std::shared_ptr<const Router> router;
    std::shared_ptr<const ServerContext> context;
    ServerLimits limits;
    tcp::endpoint local;
    HostCheck host_check;
    std::atomic<bool> stopping{false};

    WaitList sessions_changed;  // guards `sessions`
    std::map<std::uint64_t, OpenSession> sessions;
    std::uint64_t next_session = 0;

    asio::any_io_executor session_executor;

    Impl(tcp::acceptor a, std::shared_ptr<const Router> r, std::shared_ptr<const ServerContext> s, ServerLimits l,
         asio::any_io_executor sessions)
        : acceptor(std::move(a)), router(std::move(r)), context(std::move(s)), limits(l), local(bound_endpoint(acceptor)),
          host_check(local), session_executor(sessions ? sessions : acceptor.get_executor()) {}

    asio::awaitable<void> accept_loop();

    void for_each_session(const std::function<void(Session&)>& action) {
        std::vector<OpenSession> all;
        {
            std::lock_guard lock(sessions_changed.mutex());
            for (auto& [id, open] : sessions) all.push_back(open);
        }
        for (auto& open : all) {
            asio::post(open.strand, [session = open.session, action] {
                if (auto s = session.lock()) action(*s);
            });
        }
    }
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    auto self = shared_from_this();
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            // Out of descriptors and the like: wait a little instead of spinning.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(kTuple);
            continue;
        }
        auto strand = asio::make_strand(session_executor);
        auto session = std::make_shared<Session>(self, std::move(socket));
        std::uint64_t id;
        {
            std::lock_guard lock(sessions_changed.mutex());
            id = ++next_session;
            sessions.emplace(id, OpenSession{strand, session});
        }
        asio::co_spawn(strand, Session::run(std::move(session), id), asio::detached);
    }
}

Session::Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket)
    : server_(std::move(server)), stream_(std::move(socket)) {}

asio::awaitable<void> Session::run(std::shared_ptr<Session> session, std::uint64_t id) {
    struct Leave {
        HttpServer::Impl& server;
        std::uint64_t id;
        ~Leave() {
            {
                std::lock_guard lock(server.sessions_changed.mutex());
                server.sessions.erase(id);
            }
            server.sessions_changed.notify_all();
        }
    } leave{*session->server_, id};
    co_await session->serve();
}

asio::awaitable<void> Session::serve() {
    for (;;) {
        if (server_->stopping) break;
        exchange_.emplace();
        const bool again = co_await serve_request();
        exchange_.reset();  // an idle connection holds nothing of its last request
        if (!again) break;
    }
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
}

asio::awaitable<bool> Session::serve_request() {
    const auto head = co_await read_head();
    if (head) {
        co_await refuse_unreadable(head);
        co_return false;
    }
    begin_exchange();
    take_target();
    check_host();
    route_and_guard();
    const bool body_read = co_await read_body();
    if (!body_read) co_return false;
    const bool answered = co_await answer_by_handler();
    if (!answered) co_return false;
    co_return co_await write_answer();
}

// Reads the request head, or the rest of the request, into the exchange's parser: what the
// buffer holds is fed first, then reads of `read_bytes` at most. Bytes the parser has not taken
// stay in the buffer (the next request). See feed_request_parser for `piece_limit`.
asio::awaitable<error_code> Session::read_request_part(ParseUntil until, std::size_t read_bytes,
                                                       std::size_t piece_limit) {
    RequestParser& parser = exchange_->parser;
    for (;;) {
        if (buffer_.size() > 0) {
            auto ec = feed_request_parser(parser, buffer_, until, piece_limit);
            if (ec != http::error::need_more) co_return ec;
        }
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(read_bytes), kTuple);
        buffer_.commit(n);
        if (n > 0) continue;
        if (ec == asio::error::eof) {
            if (!parser.got_some()) co_return http::error::end_of_stream;
            error_code eof;
            parser.put_eof(eof);
            co_return eof ? eof : error_code(http::error::partial_message);
        }
        if (ec) co_return ec;
    }
}

// Watches a connection whose request has been read whole while its handler runs: ends when the
// peer resets it (the handler is then abandoned). A half-close (end of stream) is a client that
// has said all it will and waits for the answer: `half_closed_` is set and the watch waits on.
// Bytes that come instead are the next request: they are kept in the buffer and the watch
// waits, without ending, to be cancelled.
asio::awaitable<void> Session::watch_for_peer_close() {
    auto space = buffer_.prepare(4096);
    auto [ec, n] = co_await stream_.socket().async_read_some(space, kTuple);
    buffer_.commit(n);
    if (n == 0 && ec != asio::error::eof) co_return;
    if (n == 0) half_closed_ = true;
    asio::steady_timer parked(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    (void)co_await parked.async_wait(kTuple);
}

// Writes the events of `queue` as chunks, and a comment when it is idle; true when the producer
// ended the stream, false when a write failed.
asio::awaitable<bool> Session::pump_events(std::shared_ptr<EventQueue> queue) {
    const auto executor = co_await asio::this_coro::executor;
    // A client that goes away ends the stream at once, not at the next write that fails, so
    // the producer and this session are freed as soon as the peer closes. One plain read
    // watches for that: it touches only what it owns, so it may end after the session. (A
    // coroutine racing this loop through `||` resumed it on two threads at once.)
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto scrap = std::make_shared<std::array<char, 512>>();
    stream_.socket().async_read_some(
        asio::buffer(*scrap), asio::bind_executor(executor, [gone, scrap, queue](boost::system::error_code ec, std::size_t) {
            if (!ec) return;  // a client has nothing to say on an event stream: stop watching
            gone->store(true);
            queue->close_reader();
        }));
    asio::steady_timer keep_alive(executor);
    for (;;) {
        if (gone->load()) co_return false;
        keep_alive.expires_after(server_->limits.event_keep_alive);
        auto ready = queue->wait_ready();
        auto tick = keep_alive.async_wait(asio::use_awaitable);
        auto idle = std::move(ready) || std::move(tick);
        (void)co_await std::move(idle);
        if (gone->load()) co_return false;
        bool ended = false;
        auto event = queue->try_take(ended);
        if (ended) co_return true;
        std::string text = event ? std::move(*event) : std::string(":\n\n");
        stream_.expires_after(server_->limits.write_timeout);
        auto [wec, wn] = co_await asio::async_write(stream_, http::make_chunk(asio::buffer(text)), kTuple);
        (void)wn;
        if (wec) co_return false;
    }
}

asio::awaitable<bool> Session::write_event_stream(Reply& reply) {
    const HttpRequest& request = exchange_->request.message;
    http::response<http::empty_body> head{reply.response.result(), request.version()};
    for (const auto& field : reply.response.base()) head.set(field.name_string(), field.value());
    head.chunked(true);
    head.keep_alive(false);
    http::response_serializer<http::empty_body> serializer{head};
    stream_.expires_after(server_->limits.write_timeout);
    auto [ec, n] = co_await http::async_write_header(stream_, serializer, kTuple);
    (void)n;
    auto queue = reply.events;
    const bool ended = !ec && co_await pump_events(queue);
    queue->close_reader();
    if (ended) {
        stream_.expires_after(server_->limits.write_timeout);
        (void)co_await asio::async_write(stream_, http::make_chunk_last(), kTuple);
    }
    co_return false;  // an event stream ends its connection
}

// Answers a request the parser refused (431 for a head or trailer too large, 400 for any other
// malformed message); a peer that left or fell silent gets nothing.
asio::awaitable<void> Session::refuse_unreadable(error_code ec) {
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message)
        co_return;
    auto res = plain_response(ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                              : http::status::bad_request);
    res.keep_alive(false);
    stream_.expires_after(server_->limits.write_timeout);
    auto [wec, wn] = co_await http::async_write(stream_, res, kTuple);
    (void)wn;
    if (!wec) co_await linger(std::nullopt);
}

// A lingering close: the answer has been sent and the sending side shut, and what the client
// still sends of a body that was not read (over its limit, or refused first) is read and
// dropped, so that a client that writes its whole request before it reads sees the answer
// instead of a reset. With `remaining` (the rest of a body of known length) it ends once that
// much has come; otherwise at the client's end of stream. A bound of bytes and time holds both.
asio::awaitable<void> Session::linger(std::optional<std::uint64_t> remaining) {
    const ServerLimits& limits = server_->limits;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::uint64_t left = std::min<std::uint64_t>(remaining.value_or(limits.linger_bytes), limits.linger_bytes);
    const auto held = std::min<std::uint64_t>(left, buffer_.size());
    left -= held;
    buffer_.consume(static_cast<std::size_t>(held));
    buffer_.shrink_to_fit();
    if (left == 0 && remaining) co_return;
    stream_.expires_after(limits.linger_timeout);
    std::array<char, 16 * 1024> scrap;
    while (left > 0) {
        auto [ec, n] = co_await stream_.async_read_some(
            asio::buffer(scrap.data(), static_cast<std::size_t>(std::min<std::uint64_t>(scrap.size(), left))), kTuple);
        if (ec) break;
        left -= n;
    }
}

// Reads the request head under the head's limits; the connection counts as idle while nothing
// of it has come.
asio::awaitable<error_code> Session::read_head() {
    const ServerLimits& limits = server_->limits;
    RequestParser& parser = exchange_->parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(limits.header_timeout);
    idle_ = buffer_.size() == 0;
    auto ec = co_await read_request_part(ParseUntil::Head, kHeadReadBytes, std::numeric_limits<std::size_t>::max());
    idle_ = false;
    co_return ec;
}

// The request from its head; a head whose framing is refused is answered at once.
void Session::begin_exchange() {
    Exchange& exchange = *exchange_;
    Request& request = exchange.request;
    request.context = server_->context;
    request.message.base() = exchange.parser.get().base();
    exchange.version = request.message.version();
    exchange.keep_alive = request.message.keep_alive();
    const auto refusal = framing_refusal(request.message);
    exchange.framing_broken = refusal.has_value();
    if (refusal) exchange.answer = Reply(plain_response(*refusal, exchange.version));
}

// Target: origin form only; the path is decoded, the query kept raw.
void Session::take_target() {
    Exchange& exchange = *exchange_;
    Request& request = exchange.request;
    std::string_view target = request.message.target();
    const auto question = target.find('?');
    std::string_view raw_path = target.substr(0, question);
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    auto decoded = raw_path.starts_with('/') ? percent_decode_path(raw_path) : std::nullopt;
    if (!decoded) {
        if (!exchange.answer) exchange.answer = Reply(plain_response(http::status::bad_request, exchange.version));
    } else {
        request.path = std::move(*decoded);
    }
}

// The Host check (see HostCheck); the accepted Host gives the server's own origin. An HTTP/1.1
// request without a Host field, and any request with two, is malformed (RFC 9112 3.2): 400. Two
// fields end the connection too, as whoever forwarded them may have read another one.
void Session::check_host() {
    Exchange& exchange = *exchange_;
    if (exchange.answer) return;
    Request& request = exchange.request;
    const auto hosts = request.message.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && exchange.version >= 11)) {
        if (hosts > 1) exchange.framing_broken = true;
        exchange.answer = Reply(refused(request.path, http::status::bad_request, "invalid_host_header",
                                        "The request must carry exactly one Host header."));
        return;
    }
    std::string_view host;
    if (auto it = request.message.find(http::field::host); it != request.message.end()) host = it->value();
    if (server_->host_check.serves(host)) {
        request.host_origin = "http://" + std::string(host);
    } else {
        exchange.answer = Reply(refused(request.path, http::status::forbidden, "host_not_allowed",
                                        "This host name is not allowed."));
    }
}

// The route of the method and path, then the API's origin rule and the route's guards.
void Session::route_and_guard() {
    Exchange& exchange = *exchange_;
    if (exchange.answer) return;
    Request& request = exchange.request;
    exchange.match = server_->router->match(request.method(), request.path);
    if (!exchange.match) {
        exchange.answer = Reply(plain_response(http::status::not_found, exchange.version));
        return;
    }
    request.params = exchange.match->params;
    exchange.route = exchange.match->route;
    const Router::Route* guarded = exchange.match->guarding();
    const bool own_origin = guarded && guarded->options.api_origin == ApiOriginRule::Own;
    if (is_api_path(request.path) && !own_origin) exchange.answer = api_origin_rule(request);
    if (!exchange.answer && guarded) {
        for (const auto& guard : guarded->options.guards) {
            if ((exchange.answer = guard(request))) break;
        }
    }
}

// The body, under the route's limit. False when the body could not be read and the connection
// has been answered and ends.
asio::awaitable<bool> Session::read_body() {
    const ServerLimits& limits = server_->limits;
    Exchange& exchange = *exchange_;
    RequestParser& parser = exchange.parser;
    Request& request = exchange.request;
    exchange.body_unread = !parser.is_done();
    if (exchange.answer) co_return true;
    // A method that no route of the path serves gets the path's 405 (or its fallback, which reads
    // no request) whatever its body: the body is left unread, so that no limit of it answers first.
    // So does a route that reads nothing of the request.
    if (!exchange.route || !exchange.route->options.reads_body) co_return true;
    const std::size_t body_limit = exchange.route->options.body_limit;
    const auto length = parser.content_length();
    if (length && *length > body_limit) {
        request.body_status = BodyStatus::TooLarge;
    } else if (!parser.is_done()) {
        parser.body_limit(body_limit);
        if (auto it = request.message.find(http::field::expect);
            it != request.message.end() && beast::iequals(it->value(), "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, exchange.version};
            stream_.expires_after(limits.write_timeout);
            (void)co_await http::async_write(stream_, cont, kTuple);
        }
        stream_.expires_after(limits.body_timeout);
        auto bec = co_await read_request_part(ParseUntil::Message, kBodyReadBytes, limits.header_limit);
        if (buffer_.size() == 0) buffer_.shrink_to_fit();  // an idle keep-alive connection holds no big buffer
        if (bec == http::error::body_limit) {
            request.body_status = BodyStatus::TooLarge;
        } else if (bec) {
            co_await refuse_unreadable(bec);
            co_return false;
        } else {
            exchange.body_unread = false;
            request.message.body() = std::move(parser.get().body());
        }
    }
    if (request.body_status == BodyStatus::TooLarge && !exchange.route->options.handler_sees_oversized_body) {
        exchange.answer = Reply(refused(request.path, http::status::payload_too_large, "payload_too_large",
                                        "The request body is too large."));
    }
    co_return true;
}

// The answer of the route's handler or the path's fallback, or 405 with the methods the path
// has. False when the peer left while the handler ran (the handler is then abandoned).
asio::awaitable<bool> Session::answer_by_handler() {
    Exchange& exchange = *exchange_;
    if (exchange.answer) co_return true;
    Handler handler;
    if (exchange.route) {
        handler = exchange.route->handler;
    } else if (exchange.match->path->fallback) {
        handler = *exchange.match->path->fallback;
    }
    if (handler && !exchange.body_unread && buffer_.size() == 0) {
        // The request is read whole and nothing follows it yet: a peer that resets now
        // has given up, and its handler is cancelled (a wait for a printer leaves the
        // queue). Bytes that come instead are the next request and cancel nothing.
        auto running = run_handler(std::move(handler), exchange.request, exchange.version);
        auto watching = watch_for_peer_close();
        auto race = std::move(running) || std::move(watching);
        auto outcome = co_await std::move(race);
        if (outcome.index() == 1) co_return false;
        exchange.answer = std::move(std::get<0>(outcome));
    } else if (handler) {
        auto running = run_handler(std::move(handler), exchange.request, exchange.version);
        exchange.answer = co_await std::move(running);
    } else {
        auto res = plain_response(http::status::method_not_allowed, exchange.version);
        res.set(http::field::allow, methods_text(*exchange.match->path));
        exchange.answer = Reply(std::move(res));
    }
    co_return true;
}

// Writes the answer (an event stream, a head without its body, or the whole response) and
// lingers over a body that was not read. True when the connection stays open for another
// request.
asio::awaitable<bool> Session::write_answer() {
    Exchange& exchange = *exchange_;
    Request& request = exchange.request;
    bool keep_alive = exchange.keep_alive;
    stream_.expires_never();
    if (exchange.body_unread || exchange.framing_broken) keep_alive = false;  // what the client still sends cannot be trusted as a request
    if (half_closed_) keep_alive = false;  // the client sends nothing more
    if (server_->stopping) keep_alive = false;
    auto& answer = exchange.answer;
    auto& res = answer->response;
    res.version(exchange.version);
    if (answer->events && request.method() != http::verb::head) {
        co_await write_event_stream(*answer);
        co_return false;
    }
    if (answer->events) answer->events->close_reader();
    res.keep_alive(keep_alive);
    stream_.expires_after(server_->limits.write_timeout);
    error_code wec;
    if (request.method() == http::verb::head) {
        if (!res.has_content_length() && !res.chunked()) res.prepare_payload();
        http::response<http::empty_body> head{std::move(res.base())};
        std::tie(wec, std::ignore) = co_await http::async_write(stream_, head, kTuple);
    } else if (answer->shared_body) {
        // Written from the buffer the answer shares with every other connection sending it.
        http::response<SharedBytesBody> shared{std::move(res.base()), std::move(*answer->shared_body)};
        answer->shared_body.reset();
        std::tie(wec, std::ignore) = co_await http::async_write(stream_, shared, kTuple);
    } else {
        if (!res.has_content_length()) res.prepare_payload();
        std::tie(wec, std::ignore) = co_await http::async_write(stream_, res, kTuple);
    }
    if (!wec && (exchange.body_unread || exchange.framing_broken)) {
        // The rest of a body of known length; a broken framing has none that can be trusted.
        std::optional<std::uint64_t> remaining;
        if (!exchange.framing_broken && !exchange.parser.chunked())
            if (auto rest = exchange.parser.content_length_remaining()) remaining = *rest;
        co_await linger(remaining);
    }
    co_return !wec && keep_alive;
}

HttpServer::HttpServer(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                       std::shared_ptr<const ServerContext> context, ServerLimits limits, asio::any_io_executor sessions)
    : impl_(std::make_shared<Impl>(std::move(acceptor), std::move(router), std::move(context), limits, std::move(sessions))) {}

HttpServer::~HttpServer() = default;

tcp::endpoint HttpServer::local_endpoint() const { return impl_->local; }

asio::awaitable<Result<void, error_code>> HttpServer::run(asio::awaitable<void> stop) {
    auto impl = impl_;
    try {
        co_await (impl->accept_loop() || std::move(stop));
        impl->stopping = true;
        error_code ec;
        impl->acceptor.close(ec);
        // Connections waiting for their next request end now; busy ones finish their answer.
        impl->for_each_session([](Session& s) {
            if (s.idle()) s.cancel();
        });
        co_await impl->sessions_changed.wait_until([&] { return impl->sessions.empty(); });
    } catch (...) {
        impl->stopping = true;
        error_code ec;
        impl->acceptor.close(ec);
        impl->for_each_session([](Session& s) { s.close(); });
        throw;
    }
    co_return Result<void, error_code>{};
}

}  // namespace kestrove::web
