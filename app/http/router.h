#pragma once
// The web server's router. Routes are registered by path pattern and method; a pattern segment
// "{name}" captures one path segment and "{*name}" the whole rest of the path. A fixed segment
// wins over a parameter, and both win over a rest-of-path parameter. A GET route answers HEAD
// too (same status and headers, no body).
//
// Adding routes from another area:
//
//     Router my_routes() {
//         Router router;
//         router.api_get("/api/things/{id}", things_handler);   // GET and HEAD; others: JSON 405
//         router.post("/api/things", add_thing, RouteOptions{.body_limit = 64 * 1024});
//         return router;
//     }
//
// and merge it into the router that serve composes. Guards (RouteOptions::guards) run on the request head
// before the body is read; the first that answers ends the request.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/http/shared_body.h"

namespace kestrove {
class EventQueue;
}  // namespace kestrove

namespace kestrove::web {

namespace http = boost::beast::http;

// What the kit's own rules read of the server they serve, shared by every request. The
// application derives its state from it, and its handlers reach that state through
// context_state; the kit never looks past these fields.
struct ServerContext {
    std::optional<std::string> extension_id;  // the one browser extension the origin rules admit

    virtual ~ServerContext() = default;
};

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

enum class BodyStatus : std::uint8_t {
    Complete,
    TooLarge,  // over the route's limit: the body is empty and the connection closes after the answer
};

// One request as a handler sees it.
struct Request {
    HttpRequest message;                // head, and the body once read
    std::string path;                   // the target's path, percent-decoded
    std::optional<std::string> query;   // the raw text after "?", absent without "?"
    std::vector<std::pair<std::string, std::string>> params;  // path parameters, decoded
    BodyStatus body_status = BodyStatus::Complete;
    std::shared_ptr<const ServerContext> context;
    std::string host_origin;            // "http://" + the Host header once it has been accepted

    // The named path parameter ("" when the route has none of that name).
    const std::string& param(std::string_view name) const;
    http::verb method() const { return message.method(); }
};

// The part of the server's state that a feature declares as `State`: the application's state
// derives from ServerContext and from each feature's state. Null when the server carries none.
template <class State>
std::shared_ptr<const State> context_state(const Request& request) {
    return std::dynamic_pointer_cast<const State>(request.context);
}

// An answer: a whole response, or the head of a server-sent event stream whose events come
// from `events` (the stream ends when the queue's writer closes it). With `shared_body` the
// body sent is that one, held with other answers, and the response's own body is unused.
struct Reply {
    HttpResponse response;
    std::shared_ptr<EventQueue> events;
    std::optional<SharedBytes> shared_body;

    Reply() = default;
    Reply(HttpResponse r) : response(std::move(r)) {}  // NOLINT: implicit on purpose
    // `head` (its Content-Length set from `body`) sent with `body`.
    static Reply shared(HttpResponse head, SharedBytes body);
};

using Handler = std::function<boost::asio::awaitable<Reply>(Request&)>;
// Looks at the request head before the body is read; an answer ends the request.
using Guard = std::function<std::optional<Reply>(const Request&)>;

enum class ApiOriginRule : std::uint8_t {
    Apply,  // API routes: a foreign Origin is refused
    Own,    // the route brings its own origin check (POST /api/print)
};

struct RouteOptions {
    std::size_t body_limit = kDefaultBodyLimit;
    // Whether the handler answers an oversized body itself (it sees BodyStatus::TooLarge);
    // otherwise the server answers 413.
    bool handler_sees_oversized_body = false;
    // False for a handler that answers from the head alone: its body is never read, so no
    // limit of it answers first.
    bool reads_body = true;
    ApiOriginRule api_origin = ApiOriginRule::Apply;
    std::vector<Guard> guards{};
};

// Answers a plain status with an empty body.
HttpResponse plain_response(http::status status, unsigned version = 11);
// Answers 200 with `body` and `content_type`.
HttpResponse body_response(http::status status, std::string body, std::string_view content_type);

class Router {
public:
    struct Route {
        std::vector<http::verb> methods;  // empty: every method
        Handler handler;
        RouteOptions options;
    };
    struct Path {
        std::string pattern;
        std::vector<Route> routes;
        std::optional<Handler> fallback;  // other methods on this path
    };
    struct Match {
        const Path* path = nullptr;
        const Route* route = nullptr;  // null: the path matched but not the method
        std::vector<std::pair<std::string, std::string>> params;
        // The route whose guards and origin rule hold for the request: the matched one, or for a
        // method that no route of the path serves, the path's first (so that a guard answers
        // every method on its path before the 405).
        const Route* guarding() const;
    };

    // GET (and so HEAD) on `pattern`.
    Router& get(std::string pattern, Handler handler, RouteOptions options = {});
    Router& post(std::string pattern, Handler handler, RouteOptions options = {});
    // Every method on `pattern`.
    Router& any(std::string pattern, Handler handler, RouteOptions options = {});
    Router& route(std::string pattern, std::vector<http::verb> methods, Handler handler, RouteOptions options = {});
    // The answer for methods that no route of `pattern` serves (instead of the plain 405).
    Router& method_fallback(std::string pattern, Handler handler);
    // An API route: GET (or POST) on `pattern`, and the API's JSON 405 naming the allowed methods
    // for every other method on it.
    Router& api_get(std::string pattern, Handler handler, RouteOptions options = {});
    Router& api_post(std::string pattern, Handler handler, RouteOptions options = {});
    // A router of API GET routes, one pattern and handler each: the whole table of most features.
    static Router api_gets(std::vector<std::pair<std::string, Handler>> routes);
    // Takes over every route of `other`. A pattern with a route for the same method in both
    // is a programming error.
    Router& merge(Router other);

    // Finds the best path for a decoded path; nullopt when none matches. A path whose segment
    // cannot be decoded never gets here (the server refuses it).
    std::optional<Match> match(http::verb method, std::string_view decoded_path) const;

    const std::vector<Path>& paths() const { return paths_; }

private:
    Path& path_for(const std::string& pattern);
    std::vector<Path> paths_;
};

// Percent-decodes a path; nullopt when an escape is malformed, decodes to NUL or the result is
// not valid UTF-8.
std::optional<std::string> percent_decode_path(std::string_view raw);
// What query decoding does with a "%" escape that is cut short or not hexadecimal.
enum class MalformedEscape : std::uint8_t { Refuse, Keep };
// A query's "&"-separated pairs, empty ones skipped, each split at its first "=" (none: an empty
// value) and form-decoded; nullopt when one does not decode.
std::optional<std::vector<std::pair<std::string, std::string>>> decode_query_pairs(std::string_view query,
                                                                                   MalformedEscape malformed);
// Parses a decimal unsigned 64-bit path parameter (digits only, no sign, no overflow).
std::optional<std::uint64_t> parse_u64_param(std::string_view text);
// The framework's answer to a path parameter that does not parse: the 400 API error
// "invalid_path_parameter" whose message names the parameter and the value.
HttpResponse path_rejection(std::string_view name, std::string_view value);

}  // namespace kestrove::web
