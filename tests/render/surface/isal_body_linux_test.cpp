// ISA-L's level 1 codes an input alike wherever its stream lies in memory: the library's body
// once hashed the third byte of a block's start from the stream's address, which gave other
// matches at some addresses (render/surface/isal_body_linux.cpp).
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "render/surface/isal_body.h"

namespace kestrove::render {
namespace {

using Bytes = std::vector<std::uint8_t>;

// As the row stream codes: level 1, raw, the rows with a full flush, then the end.
Bytes code(isal_zstream& stream, const Bytes& input) {
    Bytes level(ISAL_DEF_LVL1_DEFAULT), out(input.size() + 4096);
    stream = isal_zstream{};
    isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = level.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.next_out = out.data();
    stream.avail_out = static_cast<std::uint32_t>(out.size());
    stream.next_in = const_cast<std::uint8_t*>(input.data());
    stream.avail_in = static_cast<std::uint32_t>(input.size());
    stream.flush = FULL_FLUSH;
    EXPECT_EQ(isal_deflate(&stream), COMP_OK);
    stream.flush = NO_FLUSH;
    stream.end_of_stream = 1;
    EXPECT_EQ(isal_deflate(&stream), COMP_OK);
    return Bytes(out.data(), stream.next_out);
}

Bytes inflated(const Bytes& coded, std::size_t size) {
    Bytes out(size + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(coded.data());
    z.avail_in = static_cast<uInt>(coded.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(IsalBlockStarts, CodedAlikeWhereverTheStreamLies) {
    link_isal_block_start_mend();
    // A white sheet's first two scanlines: filter None and white, then filter Up and zeros.
    Bytes rows{0};
    rows.insert(rows.end(), 576, 0xFF);
    rows.push_back(2);
    rows.insert(rows.end(), 576, 0);
    // 16,384 places 64 KiB apart, above the sanitizers' shadow memory; at eight of them the
    // library's own body found other matches for these rows.
    constexpr std::uintptr_t kFirst = 0x200100000000;
    constexpr std::size_t kPlaces = 16384, kStep = 0x10000, kSize = 0x20000;
    static_assert(sizeof(isal_zstream) <= kSize);
    std::optional<Bytes> first;
    for (std::size_t i = 0; i < kPlaces; ++i) {
        void* const wanted = reinterpret_cast<void*>(kFirst + i * kStep);
        void* const at = mmap(wanted, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (at == MAP_FAILED) continue;  // taken: the next place
        Bytes coded;
        if (at == wanted) coded = code(*static_cast<isal_zstream*>(at), rows);
        munmap(at, kSize);
        if (coded.empty()) continue;
        if (!first) {
            first = coded;
            EXPECT_EQ(inflated(coded, rows.size()), rows);
        }
        ASSERT_EQ(coded, *first) << "the stream at " << wanted;
    }
    ASSERT_TRUE(first) << "no place was free";
}

}  // namespace
}  // namespace kestrove::render
