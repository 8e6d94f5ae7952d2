/*
 * Keeps a table of path patterns, each with its routes and an optional fallback, and finds the
 * entry that fits a request's path and method. Registration funnels through two private steps,
 * finding or creating the entry and then adding a route or fallback, so merged routers and the API
 * shortcuts obey the same duplicate check. Matching cuts pattern and path with the same splitter,
 * ranks the patterns that fit, and looks for the method only in the winner. Matches hold pointers
 * into the table, so it must not change while one is in use. The decoders and response builders
 * here serve the session and handlers.
 */
#include "app/http/router.h"

#include "app/http/api_error.h"
#include "app/platform/utf8_text.h"
#include "app/input/hex_text.h"
#include "app/platform/invariant.h"
#include "app/core/value_text.h"

#include <boost/beast/http/field.hpp>

#include <algorithm>

namespace kestrove::web {

namespace {

// The numeric order is the ranking: match compares these values segment by segment and the smaller
// wins. For "/a/b", "/a/{x}" ranks {0, 1} and "/{x}/b" ranks {1, 0}, so the first is chosen.
enum class SegmentKind : std::uint8_t { Fixed = 0, Param = 1, Rest = 2 };

struct Segment {
    SegmentKind kind;
    std::string text;  // the fixed text, or the parameter name
};

// Returns views into `path`, which must outlive them, and at least one part. "/a/b/" gives "a",
// "b" and "", so a trailing slash matters; "/" and "" both give a single empty part.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::vector<Segment> parse_pattern(std::string_view pattern) {
    std::vector<Segment> segments;
    for (auto part : split_path(pattern)) {
        // The minimum of three characters makes `inner` non-empty, so front() below is valid; "{}"
        // is taken as fixed text.
        if (part.size() >= 3 && part.front() == '{' && part.back() == '}') {
            auto inner = part.substr(1, part.size() - 2);
            if (inner.front() == '*') {
                segments.push_back({SegmentKind::Rest, std::string(inner.substr(1))});
            } else {
                segments.push_back({SegmentKind::Param, std::string(inner)});
            }
        } else {
            segments.push_back({SegmentKind::Fixed, std::string(part)});
        }
    }
    return segments;
}

// Matches a pattern against raw (still encoded) segments; the kinds used rank the match.
std::optional<std::vector<SegmentKind>> match_pattern(const std::vector<Segment>& pattern,
                                                      const std::vector<std::string>& decoded_parts,
                                                      std::vector<std::pair<std::string, std::string>>& params) {
    std::vector<SegmentKind> rank;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto& seg = pattern[i];
        if (seg.kind == SegmentKind::Rest) {
            // A rest parameter needs a segment to start at, though that may be empty:
            // "/files/{*p}" matches "/files/" with p = "" but not "/files".
            if (i >= decoded_parts.size()) return std::nullopt;
            std::string rest;
            for (std::size_t j = i; j < decoded_parts.size(); ++j) {
                if (j > i) rest += '/';
                rest += decoded_parts[j];
            }
            params.emplace_back(seg.text, std::move(rest));
            rank.push_back(SegmentKind::Rest);
            return rank;
        }
        if (i >= decoded_parts.size()) return std::nullopt;
        if (seg.kind == SegmentKind::Fixed) {
            if (decoded_parts[i] != seg.text) return std::nullopt;
        } else {
            // A named parameter never captures an empty segment, so "/things/" does not match
            // "/things/{id}".
            if (decoded_parts[i].empty()) return std::nullopt;
            params.emplace_back(seg.text, decoded_parts[i]);
        }
        rank.push_back(seg.kind);
    }
    // Without a rest parameter the path must be used up; here it can only have segments left over.
    if (pattern.size() != decoded_parts.size()) return std::nullopt;
    return rank;
}

}  // namespace

const std::string& Request::param(std::string_view name) const {
    // Static, so that the reference returned for an unknown name stays valid after the call.
    static const std::string empty;
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return empty;
}

HttpResponse plain_response(http::status status, unsigned version) {
    HttpResponse response{status, version};
    response.content_length(0);
    return response;
}

Reply Reply::shared(HttpResponse head, SharedBytes body) {
    head.body().clear();
    // The length is taken before `body` is moved away. The session sends a shared body without
    // computing a length, so this value is the one the client sees, for HEAD too.
    head.content_length(body.bytes.size());
    Reply reply(std::move(head));
    reply.shared_body = std::move(body);
    return reply;
}

HttpResponse body_response(http::status status, std::string body, std::string_view content_type) {
    HttpResponse response{status, 11};
    response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// Entries are keyed by the exact pattern text, so "/a/{id}" and "/a/{name}" are separate. The
// reference points into the vector and is valid only until another entry is added.
Router::Path& Router::path_for(const std::string& pattern) {
    for (auto& p : paths_)
        if (p.pattern == pattern) return p;
    paths_.push_back(Path{pattern, {}, std::nullopt});
    return paths_.back();
}

Router& Router::route(std::string pattern, std::vector<http::verb> methods, Handler handler, RouteOptions options) {
    auto& path = path_for(pattern);
    for (const auto& existing : path.routes) {
        for (auto m : methods) {
            // An existing route without methods serves every method, so it collides with any
            // method named later on that pattern.
            if (existing.methods.empty() ||
                std::find(existing.methods.begin(), existing.methods.end(), m) != existing.methods.end()) {
                platform::broken_invariant("route " + pattern + " registered twice");
            }
        }
    }
    path.routes.push_back(Route{std::move(methods), std::move(handler), std::move(options)});
    return *this;
}

Router& Router::get(std::string pattern, Handler handler, RouteOptions options) {
    return route(std::move(pattern), {http::verb::get, http::verb::head}, std::move(handler), std::move(options));
}

Router& Router::post(std::string pattern, Handler handler, RouteOptions options) {
    return route(std::move(pattern), {http::verb::post}, std::move(handler), std::move(options));
}

Router& Router::any(std::string pattern, Handler handler, RouteOptions options) {
    return route(std::move(pattern), {}, std::move(handler), std::move(options));
}

Router& Router::method_fallback(std::string pattern, Handler handler) {
    // Replaces an earlier fallback. On a new pattern this creates an entry without routes, for
    // which guarding() gives null.
    path_for(pattern).fallback = std::move(handler);
    return *this;
}

Router& Router::api_get(std::string pattern, Handler handler, RouteOptions options) {
    get(pattern, std::move(handler), std::move(options));
    // `pattern` was copied into the call above so that it can still be moved here.
    return method_fallback(std::move(pattern), get_method_fallback);
}

Router Router::api_gets(std::vector<std::pair<std::string, Handler>> routes) {
    Router router;
    for (auto& [pattern, handler] : routes) router.api_get(std::move(pattern), std::move(handler));
    return router;
}

Router& Router::api_post(std::string pattern, Handler handler, RouteOptions options) {
    post(pattern, std::move(handler), std::move(options));
    return method_fallback(std::move(pattern), post_method_fallback);
}

Router& Router::merge(Router other) {
    for (auto& p : other.paths_) {
        // Going through route() applies the duplicate check across both routers; a fallback from
        // `other` replaces one already set for the same pattern.
        for (auto& r : p.routes) route(p.pattern, std::move(r.methods), std::move(r.handler), std::move(r.options));
        if (p.fallback) method_fallback(p.pattern, std::move(*p.fallback));
    }
    return *this;
}

const Router::Route* Router::Match::guarding() const {
    if (route) return route;
    return path && !path->routes.empty() ? &path->routes.front() : nullptr;
}

std::optional<Router::Match> Router::match(http::verb method, std::string_view decoded_path) const {
    std::vector<std::string> parts;
    for (auto part : split_path(decoded_path)) parts.emplace_back(part);

    const Path* best = nullptr;
    std::vector<SegmentKind> best_rank;
    std::vector<std::pair<std::string, std::string>> best_params;
    for (const auto& p : paths_) {
        std::vector<std::pair<std::string, std::string>> params;
        auto rank = match_pattern(parse_pattern(p.pattern), parts, params);
        if (!rank) continue;
        // The comparison is strict, so of equal ranks the first registered stays. Routes for
        // different methods of one path must therefore share the same pattern text, or the later
        // pattern is never reached.
        if (!best || std::lexicographical_compare(rank->begin(), rank->end(), best_rank.begin(), best_rank.end())) {
            best = &p;
            best_rank = std::move(*rank);
            best_params = std::move(params);
        }
    }
    if (!best) return std::nullopt;
    Match m{best, nullptr, std::move(best_params)};
    // Only the winning path is searched. With GET on "/a/b" and POST on "/a/{id}", a POST to
    // "/a/b" leaves `route` null and gets the fallback or the 405. Earlier routes win, so a GET
    // route registered before a catch-all keeps its method.
    for (const auto& r : best->routes) {
        if (r.methods.empty() || std::find(r.methods.begin(), r.methods.end(), method) != r.methods.end()) {
            m.route = &r;
            break;
        }
    }
    return m;
}

namespace {

// The byte of the escape "%XY" at text[at]; nullopt when it is cut short or XY is not hexadecimal.
std::optional<char> percent_escape_at(std::string_view text, std::size_t at) {
    // Both digits must lie inside the text: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65,
    // "A".
    if (at + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit_value(text[at + 1]), lo = hex_digit_value(text[at + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<char>(hi * 16 + lo);
}

}  // namespace

// Decodes in one pass, so "%2541" becomes "%41" and not "A". An encoded slash becomes a plain one,
// which match then treats as a separator. "+" stays as it is, unlike in a query.
std::optional<std::string> percent_decode_path(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            const auto escaped = percent_escape_at(raw, i);
            if (!escaped) return std::nullopt;
            c = *escaped;
            i += 2;
        }
        // Tested after decoding, so it catches a raw NUL as well as "%00".
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    // Checked on the whole result, because a character may span several escapes: "%C3%A9" is valid
    // only once both bytes are joined.
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

namespace {

// application/x-www-form-urlencoded decoding of one key or value ("+" is a space); a malformed
// escape makes it nullopt (Refuse) or stays as it is (Keep).
std::optional<std::string> form_decode(std::string_view text, MalformedEscape malformed) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            const auto escaped = percent_escape_at(text, i);
            if (escaped) {
                out += *escaped;
                i += 2;
            } else if (malformed == MalformedEscape::Keep) {
                // Only the "%" is copied; the characters after it are decoded as usual, so "%+1"
                // becomes "% 1".
                out += c;
            } else {
                return std::nullopt;
            }
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> decode_query_pairs(std::string_view query,
                                                                                   MalformedEscape malformed) {
    // Pairs are split before decoding, so an encoded "&" or "=" stays part of its text:
    // "a=1%262&b" gives ("a", "1&2") and ("b", ""). Repeated keys are all kept, in order.
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = form_decode(pair.substr(0, eq), malformed);
        auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), malformed);
        if (!key || !value) return std::nullopt;
        pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
}

std::optional<std::uint64_t> parse_u64_param(std::string_view text) {
    return parse_unsigned_digits(text, 10, UINT64_MAX, PlusSign::Refused);
}

// For name "id" and value "x1" the message reads: Invalid URL: Cannot parse `id` with value `x1`
// to a `u64`.
HttpResponse path_rejection(std::string_view name, std::string_view value) {
    std::string text = "Invalid URL: Cannot parse `";
    text += name;
    text += "` with value `";
    text += value;
    text += "` to a `u64`";
    // Answered as every other API error is: JSON, never cached.
    return api_error_response(ApiError{400, "invalid_path_parameter", std::move(text), std::nullopt});
}

}  // namespace kestrove::web
