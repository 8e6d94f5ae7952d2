#include "fuzz/entries.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/value_parsers.h"
#include "app/config/toml_reader.h"
#include "app/features/printers/inventory.h"
#include "app/features/profiles/catalog.h"
#include "app/features/profiles/profile_pack.h"
#include "app/input/case_manifest.h"
#include "app/input/hex_text.h"
#include "app/http/server.h"
#include "app/http/origin.h"
#include "app/http/router.h"
#include "app/features/serve/web_server.h"
#include "app/features/serve/web_state.h"
#include "render/render.h"
#include "render/trace.h"

namespace kestrove::fuzz {
namespace {

// A broken property is a finding like a crash: abort so the fuzzer keeps the input.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

std::string_view as_text(Input input) {
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Small limits keep one input in the millisecond range while every check still trips.
render::RenderOptions fuzz_options(std::uint8_t bits) {
    auto scale = render::validate_render_scale(1 + (bits & 3u) % 3u);
    render::RenderOptions options = render::standard_render_options(scale ? *scale : render::RenderScale{},
                                                                    (bits & 4u) != 0);
    options.limits.max_input_bytes = 1u << 20;
    options.limits.max_command_payload_bytes = 1u << 18;
    options.limits.max_sheets = 3;
    options.limits.max_total_dots = 400'000;
    options.limits.max_sheet_height_dots = 4'000;
    return options;
}

void render_with(Input stream, const PrinterProfile& profile, std::uint8_t bits) {
    const auto options = fuzz_options(bits);
    if ((bits & 8u) == 0) {
        auto out = render::render(stream, profile, options);
        if (!out) {
            check(!out.error().message().empty(), "render error without a message");
            (void)out.error().debug_string();
        }
        return;
    }
    auto out = render::render_traced(stream, profile, options);
    if (!out) {
        check(!out.error().message().empty(), "traced render error without a message");
        return;
    }
    // Materialize every record: the lazily built trace must hold for any stream.
    const auto& trace = out->trace;
    std::size_t seen = 0;
    for (std::size_t s = 0; s < trace.sheet_count() + 1 && seen < trace.total_commands(); ++s) {
        if (s >= trace.sheet_count()) break;
        for (const auto& command : trace.sheet(s)) {
            check(command.recorded_bytes.size() <= render::kMaxRecordedBytes, "recorded bytes over the limit");
            ++seen;
        }
    }
}

const std::vector<const PrinterProfile*>& catalog_profiles() {
    static const std::vector<const PrinterProfile*> profiles = [] {
        std::vector<const PrinterProfile*> out;
        auto pack = load_profile_catalog();
        if (!pack) {
            std::fprintf(stderr, "profile catalog: %s\n", pack.error().c_str());
            std::abort();
        }
        for (const auto& entry : (*pack)->profiles) out.push_back(&entry.second);
        return out;
    }();
    return profiles;
}

}  // namespace

void render_input(Input input) {
    if (input.size() < 2) return;
    const auto& profiles = catalog_profiles();
    render_with(input.subspan(2), *profiles[input[0] % profiles.size()], input[1]);
}

void hex_text_input(Input input) {
    auto whole = decode_hex_tokens(as_text(input));
    // The piecewise decoder must agree whatever the piece boundaries; the first byte picks them.
    const std::size_t step = input.empty() ? 1 : 1 + input[0] % 7;
    HexTextDecoder decoder;
    for (std::size_t at = 0; at < input.size() && decoder.wants_more(); at += step)
        decoder.feed(input.subspan(at, std::min(step, input.size() - at)));
    auto pieces = decoder.finish();
    const bool utf8_ok = !find_utf8_error(input).has_value();
    check(whole.has_value() == pieces.has_value(), "whole and piecewise hex decoding differ in outcome");
    if (whole && pieces) check(*whole == *pieces, "whole and piecewise hex decoding differ in bytes");
    if (whole) check(utf8_ok, "hex text accepted though not UTF-8");
    if (!whole) check(!whole.error().message().empty(), "hex error without a message");
    // A small limit must stop at limit + 1 bytes.
    HexTextDecoder limited(4);
    limited.feed(input);
    auto capped = limited.finish();
    if (capped && limited.over_limit()) check(capped->size() == 5, "hex limit gave another count");
}

// Every document the TOML reader accepts was followed to its end by the nesting check, and
// its tree is as shallow as that check lets through (an array of tables counts twice).
void check_toml_document(std::string_view text) {
    auto document = parse_toml_document(text);
    if (!document) return;
    check(toml_precheck_follows(text), "TOML document accepted where the nesting check stopped");
    std::vector<std::pair<const toml::node*, std::size_t>> pending = {{&*document, 0}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (const auto* table = node->as_table())
            for (const auto& [key, child] : *table) pending.emplace_back(&child, depth + 1);
        if (const auto* array = node->as_array())
            for (const auto& child : *array) pending.emplace_back(&child, depth + 1);
    }
    check(deepest <= 2 * kMaxTomlNesting, "TOML document nested deeper than the reader allows");
}

void case_manifest_input(Input input) {
    check_toml_document(as_text(input));
    auto manifest = parse_case_manifest(as_text(input));
    if (!manifest) check(!manifest.error().empty(), "case.toml error without a message");
}

void inventory_input(Input input) {
    check_toml_document(as_text(input));
    auto inventory = parse_inventory(as_text(input));
    if (!inventory) {
        check(!inventory.error().empty(), "printers.toml error without a message");
        return;
    }
    // Every entry written back as a table reads back as the same entry.
    for (const auto& entry : inventory->printers) {
        auto table = printer_table_text(entry.name, entry.profile, entry.connection);
        if (!table) continue;
        auto again = parse_inventory(*table);
        check(again.has_value() && again->printers.size() == 1 && again->printers[0] == entry,
              "printer table does not read back");
    }
}

void profile_pack_input(Input input) {
    auto pack = parse_and_verify_profile_pack(as_text(input));
    if (!pack) {
        check(!pack.error().message().empty(), "profile pack error without a message");
        return;
    }
    // A profile that passed validation must be safe to render with.
    static const std::uint8_t kStream[] = {
        0x1b, '@', 'A', 'b', 0x09, 'c', 0x0a, 0x1b, 'E', 1, 0x1d, '!', 0x11, 'W', 0x0d, 0x0a, 0x1b, 't', 1,
        0x80, 0xff, 0x0a, 0x1b, 'a', 1, 0x1d, 'k', 2, '4', '0', '0', '6', '3', '8', '1', '3', '3', '3', '9',
        '3', '1', 0, 0x1d, 'v', '0', 0, 1, 0, 2, 0, 0xaa, 0x55, 0x1b, 'd', 3, 0x1d, 'V', 66, 0};
    if (!pack->profiles.empty()) {
        const PrinterProfile& profile = pack->profiles.begin()->second;
        render_with(Input(kStream, sizeof kStream), profile, 0);
        render_with(Input(kStream, sizeof kStream), profile, 2 | 4 | 8);
    }
}

void value_parsers_input(Input input) {
    const std::string_view text = as_text(input);
    (void)parse_listen_address(text);
    (void)parse_network_target(text);
    (void)parse_usb_id(text);
    (void)parse_cidr_subnet(text);
    // The 16/32-bit readers go through a signed 64-bit value ("-0" passes), the 64-bit one
    // does not, so they are not compared.
    (void)parse_u16_option(text);
    (void)parse_u32_option(text);
    (void)parse_u64_option(text);
    (void)parse_f64_option(text);
    std::uint32_t address = 0;
    (void)parse_ipv4(text, address);
    std::uint64_t value = 0;
    (void)parse_unsigned_decimal(text, 65535, value);
    const auto trimmed = trim_unicode_white_space(text);
    check(trimmed.size() <= text.size(), "trimmed text grew");
}

namespace {

namespace http = boost::beast::http;

struct HttpWorld {
    std::shared_ptr<const web::Router> router = std::make_shared<const web::Router>(serve::web_routes(true));
    std::shared_ptr<serve::WebState> state = [] {
        auto s = std::make_shared<serve::WebState>();
        s->job_store = capture::new_job_store(RenderSettings{.profile = "bench", .no_antialias = true});
        static auto flag = web::ShutdownFlag::make(false);
        s->shutdown = flag.second;
        return s;
    }();
};

// Handlers that only read the server state; the others write files or reach printers.
bool read_only(const web::Request& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) return false;
    const std::string_view path = request.path;
    if (path.starts_with("/api/printers") || path.starts_with("/api/print")) return false;
    if (path.ends_with("/events")) return false;  // an endless event stream
    return true;
}

}  // namespace

// The HTTP input format: bytes as they are, except that 0xFF, then a count byte and a byte B,
// stands for B repeated (count + 1) x 256 times, so that short inputs reach long header
// fields, trailers and chunk extensions; runs stop growing the request beyond 80 KiB (a field
// of 64 KiB and more fits). A 0xFF without two bytes after it is taken as is.
std::string expand_http_input(Input input) {
    constexpr std::size_t kExpandedLimit = 80 * 1024;
    std::string bytes;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == 0xFF && i + 2 < input.size()) {
            const auto run = (static_cast<std::size_t>(input[i + 1]) + 1) * 256;
            bytes.append(std::min(run, kExpandedLimit - std::min(kExpandedLimit, bytes.size())), static_cast<char>(input[i + 2]));
            i += 2;
        } else {
            bytes.push_back(static_cast<char>(input[i]));
        }
    }
    return bytes;
}

namespace {

// What the session makes of a request's bytes: whether its head and then its body were read
// whole, and the parser holding them.
struct SessionParse {
    boost::system::error_code ec;
    bool head_served = false;  // the head was read and its framing and length taken
    bool read = false;         // head and body (when it has one under the limit) read whole
    std::unique_ptr<web::RequestParser> parser = std::make_unique<web::RequestParser>();
};

// Parses `bytes` as a session does, where each read takes at most `read_size` bytes of them
// (the whole at once without one) and their end is the client's half-close: the head, then,
// unless the head's framing is refused or its announced length is over the limit, the body.
SessionParse parse_as_session(const std::string& bytes, std::optional<std::size_t> read_size) {
    SessionParse out;
    auto& parser = *out.parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::flat_buffer buffer;
    std::size_t offset = 0;
    // One read: false at the end of the bytes.
    const auto read = [&] {
        if (offset == bytes.size()) return false;
        const auto n = std::min(read_size.value_or(bytes.size()), bytes.size() - offset);
        boost::asio::buffer_copy(buffer.prepare(n), boost::asio::buffer(bytes.data() + offset, n));
        buffer.commit(n);
        offset += n;
        return true;
    };
    const auto part = [&](web::ParseUntil until, std::size_t piece_limit) {
        for (;;) {
            if (buffer.size() > 0) {
                auto ec = web::feed_request_parser(parser, buffer, until, piece_limit);
                if (ec != http::error::need_more) return ec;
            }
            if (read()) continue;
            if (!parser.got_some()) return boost::system::error_code(http::error::end_of_stream);
            boost::system::error_code eof;
            parser.put_eof(eof);
            return eof ? eof : boost::system::error_code(http::error::partial_message);
        }
    };
    read();
    out.ec = part(web::ParseUntil::Head, std::numeric_limits<std::size_t>::max());
    if (out.ec || !parser.is_header_done()) return out;
    if (web::framing_refusal(parser.get())) return out;
    // A head the server takes with a Transfer-Encoding is one with a chunked body.
    check(parser.get().count(http::field::transfer_encoding) == 0 || parser.chunked(),
          "a Transfer-Encoding that is not chunked was taken");
    if (!parser.is_done()) {
        // The session never reads a body whose announced length is over the limit.
        if (auto length = parser.content_length(); length && *length > web::kDefaultBodyLimit) return out;
        out.head_served = true;
        parser.body_limit(web::kDefaultBodyLimit);
        out.ec = part(web::ParseUntil::Message, 16 * 1024);
        if (out.ec) return out;
    }
    out.head_served = true;
    out.read = true;
    return out;
}

// Whether Beast's parser, given all of `bytes` at once, reads a whole request from them under
// the session's limits of head and body, but with no bound on the pieces it takes.
bool beast_reads_whole(const std::string& bytes) {
    web::RequestParser parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(web::kDefaultBodyLimit);
    parser.eager(true);
    std::string_view rest = bytes;
    try {
        while (!parser.is_done()) {
            boost::system::error_code ec;
            const auto used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            if (ec || used == 0) return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The read sizes a client's writes and chunk sizes make: around the server's pieces of 16 KiB
// and the chunk sizes curl writes.
constexpr std::size_t kReadSizes[] = {1, 2, 3, 7, 64, 1000, 4096, 16383, 16384, 16385, 65524, 65536, 262144};

}  // namespace

void http_request_input(Input input) {
    static HttpWorld world;
    const std::string bytes = expand_http_input(input);
    // The request arrives whole, then in reads of one size picked by the input's length: a
    // request read whole at once is read whole, with the same body, however its reads fall.
    auto whole = parse_as_session(bytes, std::nullopt);
    auto in_reads = parse_as_session(bytes, kReadSizes[input.size() % std::size(kReadSizes)]);
    // A request that has arrived whole is read, unless a chunk header or trailer of it is
    // larger than the session takes.
    if (whole.head_served && beast_reads_whole(bytes))
        check(whole.read || whole.ec == http::error::header_limit, "a request that had arrived whole was not read");
    // Beast bounds the head by the bytes it holds unparsed at once, so a head of 16 to 32 KiB can
    // pass when it comes in one piece and not in many: only that limit may tell them apart.
    if (whole.read) {
        check(in_reads.read || in_reads.ec == http::error::header_limit, "a request read whole at once was not read in pieces");
        if (in_reads.read)
            check(in_reads.parser->get().body() == whole.parser->get().body(), "a request read in pieces has another body");
    }
    if (!whole.read) return;
    auto& parser = *whole.parser;

    web::Request request;
    request.context = world.state;
    request.message = parser.release();
    std::string_view target = request.message.target();
    const auto question = target.find('?');
    const std::string_view raw_path = target.substr(0, question);
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    auto decoded = raw_path.starts_with('/') ? web::percent_decode_path(raw_path) : std::nullopt;
    if (!decoded) return;
    request.path = std::move(*decoded);
    request.host_origin = "http://127.0.0.1:1";
    auto match = world.router->match(request.method(), request.path);
    if (!match) return;
    request.params = match->params;
    for (const auto& [name, value] : request.params) (void)web::parse_u64_param(value);
    if (const auto* guarding = match->guarding()) {
        if (request.path.starts_with("/api") && guarding->options.api_origin == web::ApiOriginRule::Apply &&
            web::api_origin_rule(request))
            return;
        for (const auto& guard : guarding->options.guards)
            if (guard(request)) return;
    }
    if (!match->route) return;
    if (!read_only(request)) return;

    boost::asio::io_context io;
    std::optional<web::Reply> reply;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> { reply = co_await match->route->handler(request); },
        boost::asio::detached);
    io.run_for(std::chrono::seconds(2));
    check(reply.has_value(), "a read-only handler did not answer");
}

}  // namespace kestrove::fuzz
