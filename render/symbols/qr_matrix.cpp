#include "render/symbols/qr_matrix.h"

#include "render/symbols/qr_mask.h"

#include <qrcodegen/qrcodegen.hpp>

#include <array>
#include <limits>
#include <string>

namespace kestrove::render {

namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

enum Mode : int { kNumeric = 0, kAlphanumeric = 1, kByte = 2, kKanji = 3, kModeCount = 4 };

constexpr std::string_view kAlphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
bool is_alphanumeric(std::uint8_t b) { return kAlphanumericSet.find(static_cast<char>(b)) != std::string_view::npos; }

// A Shift JIS double-byte character that Kanji mode holds: 0x8140-0x9FFC or 0xE040-0xEBBF, with a
// second byte of 0x40-0xFC other than 0x7F. Answers its 13-bit value, or -1.
int kanji_value(std::span<const std::uint8_t> data, std::size_t i) {
    if (i + 1 >= data.size()) return -1;
    const unsigned hi = data[i], lo = data[i + 1];
    if (lo < 0x40 || lo > 0xFC || lo == 0x7F) return -1;
    const unsigned code = (hi << 8) | lo;
    unsigned base = 0;
    if (code >= 0x8140 && code <= 0x9FFC) base = 0x8140;
    else if (code >= 0xE040 && code <= 0xEBBF) base = 0xC140;
    else return -1;
    const unsigned v = code - base;
    return static_cast<int>((v >> 8) * 0xC0 + (v & 0xFF));
}

const QrSegment::Mode& segment_mode(int mode) {
    switch (mode) {
        case kNumeric: return QrSegment::Mode::NUMERIC;
        case kAlphanumeric: return QrSegment::Mode::ALPHANUMERIC;
        case kKanji: return QrSegment::Mode::KANJI;
        default: return QrSegment::Mode::BYTE;
    }
}

QrSegment make_segment(std::span<const std::uint8_t> data, std::size_t from, std::size_t to, int mode) {
    const auto part = data.subspan(from, to - from);
    switch (mode) {
        case kNumeric: return QrSegment::makeNumeric(std::string(part.begin(), part.end()).c_str());
        case kAlphanumeric: return QrSegment::makeAlphanumeric(std::string(part.begin(), part.end()).c_str());
        case kKanji: {
            std::vector<bool> bits;
            bits.reserve(part.size() / 2 * 13);
            for (std::size_t i = from; i < to; i += 2) {
                const int v = kanji_value(data, i);
                for (int b = 12; b >= 0; --b) bits.push_back(((v >> b) & 1) != 0);
            }
            return QrSegment(QrSegment::Mode::KANJI, static_cast<int>(part.size() / 2), std::move(bits));
        }
        default: return QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end()));
    }
}

// The cheapest split into segments for versions that share `version`'s character-count fields.
// Costs are in sixths of a bit so that numeric (10/3) and alphanumeric (11/2) characters are
// whole numbers; a mode change rounds the running cost up to a whole bit before its header.
std::vector<QrSegment> optimal_segments(std::span<const std::uint8_t> data, int version) {
    constexpr std::uint64_t kInf = std::numeric_limits<std::uint64_t>::max() / 4;
    const std::size_t n = data.size();
    std::array<std::uint64_t, kModeCount> head{};
    for (int m = 0; m < kModeCount; ++m) head[m] = std::uint64_t(4 + segment_mode(m).numCharCountBits(version)) * 6;

    // cost[i][m]: the bytes before i encoded, the last segment in mode m and ending at i.
    std::vector<std::array<std::uint64_t, kModeCount>> cost(n + 1);
    // from[i][m]: the mode of the segment before the unit that ends at i in mode m (or -1 at 0)
    std::vector<std::array<std::int8_t, kModeCount>> prev(n + 1);
    cost[0].fill(kInf);
    prev[0].fill(-1);
    for (std::size_t i = 1; i <= n; ++i) cost[i].fill(kInf), prev[i].fill(-1);

    const auto relax = [&](std::size_t i, std::size_t len, int mode, std::uint64_t unit) {
        // Continue a segment of the same mode, or start a new one after any mode (or at 0).
        std::uint64_t best = kInf;
        int best_prev = -1;
        if (i == 0) {
            best = head[mode] + unit;
        } else {
            for (int p = 0; p < kModeCount; ++p) {
                if (cost[i][p] >= kInf) continue;
                const std::uint64_t c =
                    p == mode ? cost[i][p] + unit : (cost[i][p] + 5) / 6 * 6 + head[mode] + unit;
                if (c < best) best = c, best_prev = p;
            }
        }
        if (best < cost[i + len][mode]) cost[i + len][mode] = best, prev[i + len][mode] = static_cast<std::int8_t>(best_prev);
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && cost[i][0] >= kInf && cost[i][1] >= kInf && cost[i][2] >= kInf && cost[i][3] >= kInf) continue;
        const std::uint8_t b = data[i];
        relax(i, 1, kByte, 48);
        if (is_digit(b)) relax(i, 1, kNumeric, 20);
        if (is_alphanumeric(b)) relax(i, 1, kAlphanumeric, 33);
        if (kanji_value(data, i) >= 0) relax(i, 2, kKanji, 78);
    }

    // Walk back: each unit is one byte except Kanji, which is two.
    int mode = 0;
    for (int m = 1; m < kModeCount; ++m)
        if ((cost[n][m] + 5) / 6 < (cost[n][mode] + 5) / 6) mode = m;
    std::vector<std::int8_t> unit_mode(n, -1);
    std::size_t i = n;
    while (i > 0) {
        const std::size_t len = mode == kKanji ? 2 : 1;
        unit_mode[i - len] = static_cast<std::int8_t>(mode);
        const int p = prev[i][mode];
        i -= len;
        if (p >= 0) mode = p;
    }
    std::vector<QrSegment> segments;
    std::size_t start = 0;
    int current = unit_mode[0];
    for (std::size_t j = 0; j < n;) {
        const int m = unit_mode[j];
        if (m != current) {
            segments.push_back(make_segment(data, start, j, current));
            start = j;
            current = m;
        }
        j += m == kKanji ? 2 : 1;
    }
    segments.push_back(make_segment(data, start, n, current));
    return segments;
}

QrCode::Ecc ecc_of(std::uint8_t level) {
    switch (level) {
        case 1: return QrCode::Ecc::MEDIUM;
        case 2: return QrCode::Ecc::QUARTILE;
        case 3: return QrCode::Ecc::HIGH;
        default: return QrCode::Ecc::LOW;
    }
}

}  // namespace

std::optional<QrMatrix> encode_qr_matrix(std::span<const std::uint8_t> data, std::uint8_t level) {
    if (data.empty()) return std::nullopt;
    // The character-count fields differ between these version groups, so each gets its own split.
    constexpr std::array<std::pair<int, int>, 3> kGroups = {{{1, 9}, {10, 26}, {27, 40}}};
    for (const auto& [low, high] : kGroups) {
        try {
            const std::vector<QrSegment> segments = optimal_segments(data, low);
            // Fixed level: boosting it would print another symbol than the one asked for. Mask 0
            // here, and the mask qrcodegen would choose is chosen after, at a fraction of its cost.
            const QrCode code = QrCode::encodeSegments(segments, ecc_of(level), low, high, 0, false);
            return choose_qr_mask(code).matrix;
        } catch (const std::exception&) {
            // Too long for this group (data_too_long or a count field overflow): try the next.
        }
    }
    return std::nullopt;
}

}  // namespace kestrove::render
