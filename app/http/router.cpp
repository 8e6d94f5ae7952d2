#include "app/http/router.h"

#include "app/http/api_error.h"
#include "app/terminal_text_utf8.h"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace kestrove::web {

namespace {

enum class SegmentKind : std::uint8_t { Fixed = 0, Param = 1, Rest = 2 };

struct Segment {
    SegmentKind kind;
    std::string text;  // the fixed text, or the parameter name
};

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
            if (decoded_parts[i].empty()) return std::nullopt;
            params.emplace_back(seg.text, decoded_parts[i]);
        }
        rank.push_back(seg.kind);
    }
    if (pattern.size() != decoded_parts.size()) return std::nullopt;
    return rank;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const std::string& Request::param(std::string_view name) const {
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

HttpResponse body_response(http::status status, std::string body, std::string_view content_type) {
    HttpResponse response{status, 11};
    response.set(http::field::content_type, content_type);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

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
            if (existing.methods.empty() ||
                std::find(existing.methods.begin(), existing.methods.end(), m) != existing.methods.end()) {
                std::fprintf(stderr, "route %s registered twice\n", pattern.c_str());
                std::abort();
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
    path_for(pattern).fallback = std::move(handler);
    return *this;
}

Router& Router::merge(Router other) {
    for (auto& p : other.paths_) {
        for (auto& r : p.routes) route(p.pattern, std::move(r.methods), std::move(r.handler), std::move(r.options));
        if (p.fallback) method_fallback(p.pattern, std::move(*p.fallback));
    }
    return *this;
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
        if (!best || std::lexicographical_compare(rank->begin(), rank->end(), best_rank.begin(), best_rank.end())) {
            best = &p;
            best_rank = std::move(*rank);
            best_params = std::move(params);
        }
    }
    if (!best) return std::nullopt;
    Match m{best, nullptr, std::move(best_params)};
    for (const auto& r : best->routes) {
        if (r.methods.empty() || std::find(r.methods.begin(), r.methods.end(), method) != r.methods.end()) {
            m.route = &r;
            break;
        }
    }
    return m;
}

std::optional<std::string> percent_decode_path(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size()) return std::nullopt;
            const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> parse_u64_param(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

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
