/*
 * Chooses the data mask of a QR symbol by building all eight masked versions, scoring each and
 * keeping the one with the lowest penalty. The incoming symbol must carry mask 0, which is first
 * removed to get the plain modules. A map of the function patterns keeps masking away from them in
 * both directions. Since the format areas are part of that map yet name the mask in use, they have
 * to be redrawn after each masking and before scoring. Modules are held one per byte, 0 or 1, row
 * by row.
 */
#include "render/symbols/qr_mask.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace kestrove::render {

namespace {

using qrcodegen::QrCode;

// 1 where a module belongs to a function pattern (finders with their separators, timing,
// alignment, format and version areas), which no mask touches.
std::vector<std::uint8_t> function_modules(int version) {
    const int side = 17 + 4 * version;
    std::vector<std::uint8_t> f(std::size_t(side) * side, 0);
    // Positions outside the symbol are dropped, so the loops below may overshoot: the 9 by 9
    // square around a finder centre at (3, 3) runs from -1 to 7 and leaves the 8 by 8 corner.
    const auto mark = [&](int x, int y) {
        if (x >= 0 && x < side && y >= 0 && y < side) f[std::size_t(y) * side + x] = 1;
    };
    for (int i = 0; i < side; ++i) mark(6, i), mark(i, 6);
    for (const auto& [cx, cy] : {std::pair{3, 3}, std::pair{side - 4, 3}, std::pair{3, side - 4}})
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) mark(cx + dx, cy + dy);
    if (version > 1) {
        const int count = version / 7 + 2;
        // Version 32 needs the exception because the formula would give 141 / 10 * 2 = 28 instead
        // of 26.
        const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
        std::vector<int> at(static_cast<std::size_t>(count));
        at[0] = 6;
        // Centres are placed from the far edge backwards while the first stays at 6, so any uneven
        // gap falls between the first two. Version 7 has side 45, count 3 and step 35 / 4 * 2 =
        // 16, giving 6, 22 and 38.
        for (int i = count - 1, pos = side - 7; i >= 1; --i, pos -= step) at[std::size_t(i)] = pos;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j) {
                // The three corners already hold finders.
                if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) mark(at[std::size_t(i)] + dx, at[std::size_t(j)] + dy);
            }
    }
    for (int i = 0; i <= 8; ++i) mark(8, i), mark(i, 8);
    // The column half also reaches (8, side - 8), the module draw_format always sets dark.
    for (int i = 0; i < 8; ++i) mark(side - 1 - i, 8), mark(8, side - 1 - i);
    if (version >= 7)
        for (int i = 0; i < 18; ++i) mark(side - 11 + i % 3, i / 3), mark(i / 3, side - 11 + i % 3);
    return f;
}

// Puts five data bits ahead of ten check bits, the remainder of a division by 0x537, then XORs the
// fixed format pattern. Level L with mask 0 has data 8 and remainder 0x3D6, so 0x23D6 becomes
// 0x77C4.
int format_bits(QrCode::Ecc ecc, int mask) {
    static constexpr int kLevelBits[] = {1, 0, 3, 2};  // L, M, Q, H
    const int data = kLevelBits[static_cast<int>(ecc)] << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return (data << 10 | rem) ^ 0x5412;
}

// Writes the 15 bits twice, bit 0 being the lowest. The copy around the top left finder jumps over
// row 6 and column 6, which belong to the timing patterns.
void draw_format(std::uint8_t* m, int side, int bits) {
    const auto put = [&](int x, int y, int i) { m[std::size_t(y) * side + x] = std::uint8_t((bits >> i) & 1); };
    for (int i = 0; i <= 5; ++i) put(8, i, i);
    put(8, 7, 6);
    put(8, 8, 7);
    put(7, 8, 8);
    for (int i = 9; i < 15; ++i) put(14 - i, 8, i);
    for (int i = 0; i < 8; ++i) put(side - 1 - i, 8, i);
    for (int i = 8; i < 15; ++i) put(8, side - 15 + i, i);
    m[std::size_t(side - 8) * side + 8] = 1;
}

// True where the mask flips the module at column x, row y. Swapping x and y would break the masks
// that are not symmetric, such as 1 and 2.
template <int Mask>
bool inverts(int x, int y) {
    if constexpr (Mask == 0) return (x + y) % 2 == 0;
    if constexpr (Mask == 1) return y % 2 == 0;
    if constexpr (Mask == 2) return x % 3 == 0;
    if constexpr (Mask == 3) return (x + y) % 3 == 0;
    if constexpr (Mask == 4) return (x / 3 + y / 2) % 2 == 0;
    if constexpr (Mask == 5) return x * y % 2 + x * y % 3 == 0;
    if constexpr (Mask == 6) return (x * y % 2 + x * y % 3) % 2 == 0;
    if constexpr (Mask == 7) return ((x + y) % 2 + x * y % 3) % 2 == 0;
}

// out = plain with mask `Mask` applied to every module outside the function patterns.
template <int Mask>
void apply_mask(const std::uint8_t* plain, const std::uint8_t* function, std::uint8_t* out, int side) {
    for (int y = 0, i = 0; y < side; ++y)
        for (int x = 0; x < side; ++x, ++i) out[i] = std::uint8_t(plain[i] ^ (inverts<Mask>(x, y) & !function[i]));
}

using MaskFunction = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
// The index is the mask number that format_bits encodes, so the order must not change.
constexpr MaskFunction kMasks[8] = {apply_mask<0>, apply_mask<1>, apply_mask<2>, apply_mask<3>,
                                    apply_mask<4>, apply_mask<5>, apply_mask<6>, apply_mask<7>};

constexpr long kRunPenalty = 3, kBlockPenalty = 3, kFinderPenalty = 40, kBalancePenalty = 10;

// Runs of five or more alike, and finder-like patterns 1:1:3:1:1 with four light modules on one
// side, a light border of one side's width counted beyond both ends of the line.
long line_penalty(const std::uint8_t* m, std::size_t step, int side) {
    long result = 0;
    int history[7] = {};
    // history[0] is the newest run. It is 0 only before the first push, which is how the light
    // border gets added to the opening run alone. That run is always light, with length 0 before
    // the border if the line starts dark.
    const auto push = [&](int run) {
        if (history[0] == 0) run += side;
        for (int i = 6; i > 0; --i) history[i] = history[i - 1];
        history[0] = run;
    };
    const auto finders = [&] {
        const int n = history[1];
        const bool core = n > 0 && history[2] == n && history[3] == n * 3 && history[4] == n && history[5] == n;
        // With four light widths on both sides the pattern counts twice.
        return long(core && history[0] >= n * 4 && history[6] >= n) + long(core && history[6] >= n * 4 && history[0] >= n);
    };
    std::uint8_t color = 0;
    int run = 0;
    for (int i = 0; i < side; ++i) {
        const std::uint8_t c = m[std::size_t(i) * step];
        if (c == color) {
            ++run;
            // A run of 7 costs 3 + 1 + 1 = 5. The border is left out of this count.
            if (run == 5) result += kRunPenalty;
            else if (run > 5) ++result;
        } else {
            push(run);
            // Checked only when a light run has just ended, so that history[1], [3] and [5] are
            // the dark runs.
            if (color == 0) result += finders() * kFinderPenalty;
            color = c;
            run = 1;
        }
    }
    // A line ending dark still needs a closing light run, made of the border alone.
    if (color != 0) push(run), run = 0;
    push(run + side);
    return result + finders() * kFinderPenalty;
}

long penalty(const std::uint8_t* m, int side) {
    long result = 0;
    const std::size_t s = std::size_t(side);
    for (std::size_t y = 0; y < s; ++y) result += line_penalty(m + y * s, 1, side);
    for (std::size_t x = 0; x < s; ++x) result += line_penalty(m + x, s, side);
    // Blocks of 2 by 2 may overlap: a solid 3 by 3 area counts as four and costs 12.
    long blocks = 0;
    for (std::size_t y = 0; y + 1 < s; ++y) {
        const std::uint8_t* a = m + y * s;
        const std::uint8_t* b = a + s;
        for (std::size_t x = 0; x + 1 < s; ++x)
            blocks += (a[x] == a[x + 1]) & (a[x] == b[x]) & (a[x] == b[x + 1]);
    }
    result += blocks * kBlockPenalty;
    long dark = 0;
    for (std::size_t i = 0; i < s * s; ++i) dark += m[i];
    // The side is odd, so total is odd and dark can never be exactly half of it; k therefore never
    // drops to -1. With 265 dark of 441, the difference is 890, and 1330 / 441 - 1 gives k = 2, or
    // 20 points.
    const long total = long(s * s);
    // The least k with (45 - 5k)% <= dark share <= (55 + 5k)%.
    const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
    return result + k * kBalancePenalty;
}

}  // namespace

MaskedQr choose_qr_mask(const QrCode& code) {
    if (code.getMask() != 0) throw std::logic_error("choose_qr_mask wants a symbol with mask 0");
    const int side = code.getSize();
    const std::size_t s = std::size_t(side);
    const std::vector<std::uint8_t> function = function_modules(code.getVersion());
    // The unmasked symbol: data modules with mask 0 taken off again (the mask is its own inverse).
    std::vector<std::uint8_t> masked0(s * s), plain(s * s);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) masked0[std::size_t(y) * s + std::size_t(x)] = code.getModule(x, y) ? 1 : 0;
    kMasks[0](masked0.data(), function.data(), plain.data(), side);
    MaskedQr best;
    std::vector<std::uint8_t> candidate(s * s);
    long lowest = 0;
    for (int mask = 0; mask < 8; ++mask) {
        // Each pass starts again from plain, so masks never pile up in the reused candidate
        // buffer.
        kMasks[mask](plain.data(), function.data(), candidate.data(), side);
        draw_format(candidate.data(), side, format_bits(code.getErrorCorrectionLevel(), mask));
        const long score = penalty(candidate.data(), side);
        best.penalty[std::size_t(mask)] = score;
        // The first mask of the lowest penalty wins a tie, as in qrcodegen.
        if (mask == 0 || score < lowest) {
            lowest = score;
            best.mask = mask;
            best.matrix.dark = candidate;
        }
    }
    best.matrix.side = std::uint32_t(side);
    return best;
}

}  // namespace kestrove::render
