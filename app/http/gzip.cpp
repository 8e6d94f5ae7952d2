#include "app/http/gzip.h"

#include "app/platform/invariant.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <zlib.h>
#if KESTROVE_GZIP_ISAL
#include <isa-l/igzip_lib.h>

#include "render/surface/isal_body.h"
#endif

#include <algorithm>
#include <limits>
#include <optional>
#include <cstdint>
#include <vector>

namespace kestrove::web {

namespace {

// A qvalue (RFC 9110 12.4.2): "0" or "1", optionally with up to three decimals; whether it is
// above 0. Nothing when it is not a qvalue.
std::optional<bool> weight_above_zero(std::string_view q) {
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
    if (q.size() > 1) {
        if (q[1] != '.' || q.size() > 5) return std::nullopt;
        for (char c : q.substr(2))
            if (c < '0' || c > '9' || (q[0] == '1' && c != '0')) return std::nullopt;
    }
    return q[0] == '1' || q.find_first_of("123456789") != std::string_view::npos;
}

bool is_token(std::string_view text) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// One element of the list, "coding [ OWS ; OWS q=qvalue ]": the coding and whether its weight
// is above 0 (no weight: 1). Nothing when it does not parse.
std::optional<std::pair<std::string_view, bool>> weighed_coding(std::string_view element) {
    const auto semicolon = element.find(';');
    const auto coding = trimmed(element.substr(0, semicolon));
    if (!is_token(coding)) return std::nullopt;
    if (semicolon == std::string_view::npos) return std::pair{coding, true};
    const auto weight = trimmed(element.substr(semicolon + 1));
    if (weight.size() < 2 || (weight[0] != 'q' && weight[0] != 'Q') || weight[1] != '=') return std::nullopt;
    const auto above_zero = weight_above_zero(weight.substr(2));
    if (!above_zero) return std::nullopt;
    return std::pair{coding, *above_zero};
}

}  // namespace

bool accepts_gzip(const HttpRequest& request) {
    std::optional<bool> gzip, any;
    for (auto it = request.find(http::field::accept_encoding);
         it != request.end() && it->name() == http::field::accept_encoding; ++it) {
        const std::string_view list = it->value();
        for (std::size_t at = 0; at <= list.size();) {
            const auto comma = std::min(list.find(',', at), list.size());
            const auto element = list.substr(at, comma - at);
            at = comma + 1;
            if (trimmed(element).empty()) continue;  // empty list elements are allowed
            const auto weighed = weighed_coding(element);
            if (!weighed) continue;  // one that does not parse says nothing
            const auto [coding, above_zero] = *weighed;
            if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
                gzip = above_zero;
            } else if (coding == "*") {
                any = above_zero;
            }
        }
    }
    // A coding named outright decides over "*".
    return gzip.value_or(any.value_or(false));
}

#if KESTROVE_GZIP_ISAL
// ISA-L's level 1 codes a sheet's PNG or a large job answer several times faster than zlib's
// fastest level, for about the same size: the first client that takes gzip waits for it.
std::string gzip_compress(std::string_view bytes) {
    render::link_isal_block_start_mend();
    isal_zstream stream{};  // every field known: init leaves some to the caller
    isal_deflate_init(&stream);
    std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL1_DEFAULT);
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
    stream.gzip_flag = IGZIP_GZIP;
    std::string out;
    out.resize(bytes.size() / 4 + 1024);
    std::size_t written = 0;
    auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    while (true) {
        // ISA-L counts in 32 bits: feed and drain it in pieces.
        if (stream.avail_in == 0) {
            const auto in = static_cast<std::uint32_t>(std::min<std::size_t>(left, std::uint32_t{1} << 30));
            stream.next_in = const_cast<std::uint8_t*>(next);
            stream.avail_in = in;
            next += in;
            left -= in;
            stream.end_of_stream = left == 0;
            stream.flush = NO_FLUSH;
        }
        if (out.size() - written < 1024) out.resize(out.size() * 2);
        const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(out.size() - written, std::uint32_t{1} << 30));
        stream.next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        stream.avail_out = room;
        if (isal_deflate(&stream) != COMP_OK) platform::broken_invariant("the gzip compressor is driven as ISA-L documents");
        written += room - stream.avail_out;
        if (stream.internal_state.state == ZSTATE_END) break;
    }
    out.resize(written);
    out.shrink_to_fit();  // kept for as long as its answer holds: without the spare room
    return out;
}
#else
// zlib's fastest level: the first client that takes gzip waits for the coding, and level 1
// codes a large answer in under half the time of the default level, about 12 % larger.
std::string gzip_compress(std::string_view bytes) {
    z_stream stream{};
    // 15 window bits, +16 for the gzip header and trailer.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        platform::broken_invariant("the gzip compressor starts with the memory it asks for");
    std::string out;
    out.resize(deflateBound(&stream, static_cast<uLong>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uLong>::max()))));
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    std::size_t written = 0;
    auto* next = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // zlib counts in 32 bits: feed and drain it in pieces.
        const auto in = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = in;
        if (out.size() - written < 64) out.resize(out.size() * 2 + 64);
        const auto room = static_cast<uInt>(std::min<std::size_t>(out.size() - written, std::numeric_limits<uInt>::max()));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
        stream.avail_out = room;
        status = deflate(&stream, in == left ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) platform::broken_invariant("the gzip compressor is driven as zlib documents");
        const auto used = in - stream.avail_in;
        next += used;
        left -= used;
        written += room - stream.avail_out;
    }
    deflateEnd(&stream);
    out.resize(written);
    out.shrink_to_fit();  // kept for as long as its answer holds: without the bound's spare room
    return out;
}
#endif

}  // namespace kestrove::web
