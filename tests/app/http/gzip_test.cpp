#include "app/http/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kestrove::web {
namespace {

// The bytes a gzip reader (zlib's, as a browser's would) gets back; nullopt when they do not inflate.
std::optional<std::string> gunzip(const std::string& coded) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int status = Z_OK;
    while (status == Z_OK) {
        char piece[65536];
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(piece, sizeof piece - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.avail_in != 0) return std::nullopt;
    return out;
}

HttpRequest with_accept_encoding(const std::vector<std::string>& fields) {
    HttpRequest request{http::verb::get, "/", 11};
    for (const auto& value : fields) request.insert(http::field::accept_encoding, value);
    return request;
}

TEST(Gzip, AcceptEncodingGivesGzipOnlyAWeightAboveZero) {
    struct Case {
        std::vector<std::string> fields;
        bool gzip;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{""}, false},
        {{"gzip"}, true},
        {{"GZip"}, true},
        {{"x-gzip"}, true},
        {{"gzip, deflate, br, zstd"}, true},  // what browsers send
        {{"deflate, br"}, false},
        {{"identity"}, false},
        {{"gzip;q=0"}, false},
        {{"gzip; q=0.000"}, false},
        {{"gzip;Q=0.001"}, true},
        {{"gzip;q=1.000"}, true},
        {{"gzip;q=0.5"}, true},
        {{"gzip;q=1.5"}, false},   // not a weight
        {{"gzip;q=0.0001"}, false},
        {{"gzip;q="}, false},
        {{"*"}, true},
        {{"*;q=0"}, false},
        {{"br;q=1, *;q=0.1"}, true},
        {{"gzip;q=0, *"}, false},  // named outright, it decides over "*"
        {{"*;q=0, gzip"}, true},
        {{"br", "gzip"}, true},    // two fields are one list
        {{"gzip", "gzip;q=0"}, false},
        {{"br;q=1,  , gzip ;q=0.8"}, true},
        {{"@@@, gzip"}, true},     // an element that does not parse says nothing
        {{"gzip;level=9"}, false},
        {{"gzip;q=0.5;x=1"}, false},
        {{"gzip, gzip;q=2"}, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& f : c.fields) shown += "[" + f + "]";
        EXPECT_EQ(accepts_gzip(with_accept_encoding(c.fields)), c.gzip) << shown;
    }
}

TEST(Gzip, CompressedBytesInflateToTheOriginal) {
    std::string json = "{\"commands\":[";
    for (int i = 0; i < 20000; ++i) json += "{\"byte_start\":" + std::to_string(i) + ",\"name\":\"LF\"},";
    json += "{}]}";
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    for (const std::string& bytes : {std::string(), std::string("x"), json, noise}) {
        const auto coded = gzip_compress(bytes);
        ASSERT_GE(coded.size(), 18u);  // header and trailer at least
        EXPECT_EQ(coded.substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(gunzip(coded), bytes);
    }
    EXPECT_LT(gzip_compress(json).size(), json.size() / 10);
}

// Fills the stack below its caller with ones, as the deeper calls made before a coding do.
[[gnu::noinline]] void dirty_the_stack() {
    volatile unsigned char junk[65536];
    for (auto& b : junk) b = 0xFF;
}

// The coder starts from a state of its own making, not from what the stack held before.
TEST(Gzip, CodingDoesNotDependOnWhatTheStackHeld) {
    for (const std::string& bytes : {std::string("{}"), std::string(100000, 'a')}) {
        dirty_the_stack();
        EXPECT_EQ(gunzip(gzip_compress(bytes)), bytes);
    }
}

}  // namespace
}  // namespace kestrove::web
