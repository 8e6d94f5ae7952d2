// ISA-L 2.30's assembly body for its levels 1 and 2 (isal_deflate_icf_body_hash_hist_01/02/04)
// hashes the third byte of an input that starts without history (a stream's start, and every
// point after a full flush or a stored block) from a register that still holds the stream's
// address instead of the input's bytes (.write_first_byte shifts rcx, not the data). The output
// stays valid, but which matches it finds there depends on where the stream lies in memory: the
// same sheet coded twice came out a few bytes apart about once in 2,000 runs. The library calls
// its body through this exported name, so our definition takes its place: the first byte of such
// an input goes through the library's finish routine, which codes it as the body means to (a
// literal), and the body then starts with history, on a path that hashes the bytes themselves.
#include "render/surface/isal_body.h"

#include <isa-l/igzip_lib.h>

#include <cstdint>

extern "C" {
// The library's own bodies, one per instruction set, as its dispatcher picks them.
void isal_deflate_icf_body_hash_hist_base(isal_zstream* stream);
void isal_deflate_icf_body_hash_hist_01(isal_zstream* stream);
void isal_deflate_icf_body_hash_hist_02(isal_zstream* stream);
void isal_deflate_icf_body_hash_hist_04(isal_zstream* stream);
void isal_deflate_icf_finish_lvl1(isal_zstream* stream);
void isal_deflate_icf_body_lvl1(isal_zstream* stream);
}

namespace kestrove::render {
namespace {

// The library's bodies by the instruction sets they need, in its dispatcher's order of choice.
enum class Body : std::uint8_t { Avx2, Avx, Sse42, Portable };

Body library_body() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Body::Avx2;
    if (__builtin_cpu_supports("avx")) return Body::Avx;
    if (__builtin_cpu_supports("sse4.2")) return Body::Sse42;
    return Body::Portable;
}

// Called, not taken by address: the library's assembly gives its symbols no type for the
// linker to copy.
void run_body(Body body, isal_zstream* stream) {
    switch (body) {
        case Body::Avx2: isal_deflate_icf_body_hash_hist_04(stream); return;
        case Body::Avx: isal_deflate_icf_body_hash_hist_02(stream); return;
        case Body::Sse42: isal_deflate_icf_body_hash_hist_01(stream); return;
        case Body::Portable: isal_deflate_icf_body_hash_hist_base(stream); return;
    }
}

// Below this many bytes with a flush (more without one) the body codes nothing and leaves the
// input to the finish routine, so it never reaches its first-byte path.
constexpr std::uint32_t kBodySlop = 16;

}  // namespace

void link_isal_block_start_mend() {}

}  // namespace kestrove::render

extern "C" void isal_deflate_icf_body_lvl1(isal_zstream* stream) {
    static const kestrove::render::Body body = kestrove::render::library_body();
    isal_zstate& state = stream->internal_state;
    if (state.has_hist == IGZIP_NO_HIST && stream->avail_in > kestrove::render::kBodySlop) {
        // The first byte alone, with no flush, so that the finish routine ends no block.
        const std::uint32_t avail = stream->avail_in;
        const std::uint16_t flush = stream->flush, end_of_stream = stream->end_of_stream;
        stream->avail_in = 1;
        stream->flush = NO_FLUSH;
        stream->end_of_stream = 0;
        isal_deflate_icf_finish_lvl1(stream);
        const std::uint32_t coded = 1 - stream->avail_in;
        stream->avail_in = avail - coded;
        stream->flush = flush;
        stream->end_of_stream = end_of_stream;
        if (coded == 0) {
            // No room for it: the block is full, as the body would have found.
            state.state = ZSTATE_CREATE_HDR;
            return;
        }
        state.has_hist = IGZIP_HIST;
    }
    kestrove::render::run_body(body, stream);
}
