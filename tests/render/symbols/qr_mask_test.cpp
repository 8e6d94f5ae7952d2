// The mask choice against qrcodegen's own (mask -1): the same mask and the same matrix, module for
// module, for every version and level and data of every mode.
#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <random>
#include <string>

#include "render/symbols/qr_mask.h"

namespace kestrove::render {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

constexpr QrCode::Ecc kLevels[] = {QrCode::Ecc::LOW, QrCode::Ecc::MEDIUM, QrCode::Ecc::QUARTILE, QrCode::Ecc::HIGH};

// Empty when the two differ; else where and how.
std::string compare(const QrCode& expected, const MaskedQr& ours) {
    if (ours.mask != expected.getMask())
        return "mask " + std::to_string(ours.mask) + ", qrcodegen's " + std::to_string(expected.getMask());
    if (ours.matrix.side != std::uint32_t(expected.getSize())) return "side " + std::to_string(ours.matrix.side);
    for (int y = 0; y < expected.getSize(); ++y)
        for (int x = 0; x < expected.getSize(); ++x)
            if (ours.matrix.module(std::uint32_t(x), std::uint32_t(y)) != expected.getModule(x, y))
                return "module " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

// Encodes at exactly `version`, qrcodegen's choice and ours (the data must fit); answers qrcodegen's mask.
int expect_same_choice(const std::vector<QrSegment>& segments, QrCode::Ecc ecc, int version, const std::string& what) {
    const QrCode expected = QrCode::encodeSegments(segments, ecc, version, version, -1, false);
    const MaskedQr ours = choose_qr_mask(QrCode::encodeSegments(segments, ecc, version, version, 0, false));
    EXPECT_EQ(compare(expected, ours), "") << what;
    return expected.getMask();
}

enum class Kind { kBytes, kNumeric, kAlphanumeric, kMixed };

std::string random_text(std::mt19937& rng, std::string_view alphabet, std::size_t length) {
    std::string s(length, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

std::vector<QrSegment> random_segments(std::mt19937& rng, Kind kind, std::size_t length) {
    constexpr std::string_view kDigits = "0123456789";
    constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    const auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> b(n);
        for (auto& v : b) v = std::uint8_t(rng());
        return QrSegment::makeBytes(b);
    };
    switch (kind) {
        case Kind::kBytes: return {bytes(length)};
        case Kind::kNumeric: return {QrSegment::makeNumeric(random_text(rng, kDigits, length).c_str())};
        case Kind::kAlphanumeric: return {QrSegment::makeAlphanumeric(random_text(rng, kAlnum, length).c_str())};
        case Kind::kMixed: break;
    }
    std::vector<QrSegment> segments;
    for (std::size_t left = length; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, 1 + rng() % 40);
        switch (rng() % 3) {
            case 0: segments.push_back(QrSegment::makeNumeric(random_text(rng, kDigits, n).c_str())); break;
            case 1: segments.push_back(QrSegment::makeAlphanumeric(random_text(rng, kAlnum, n).c_str())); break;
            default: segments.push_back(bytes(n)); break;
        }
        left -= n;
    }
    return segments;
}

// Random data of `kind` that fits `version` at `ecc`, from a few characters to about full.
std::vector<QrSegment> fitting_segments(std::mt19937& rng, Kind kind, QrCode::Ecc ecc, int version) {
    const std::uint32_t seed = std::uint32_t(rng());
    for (std::size_t length = 1 + seed % std::size_t(version * version * 8 + 30);; length = length / 2 + 1) {
        std::mt19937 data_rng(seed);
        auto segments = random_segments(data_rng, kind, length);
        try {
            (void)QrCode::encodeSegments(segments, ecc, version, version, 0, false);
            return segments;
        } catch (const qrcodegen::data_too_long&) {
        }
    }
}

TEST(QrMask, ChoosesQrcodegensMaskForEveryVersionLevelAndMode) {
    std::mt19937 rng(20251219);
    bool chosen[8] = {};
    for (int version = 1; version <= 40; ++version)
        for (int level = 0; level < 4; ++level) {
            // Small versions are cheap: give them more data of every kind.
            const int rounds = version <= 10 ? 4 : 1;
            for (int round = 0; round < rounds; ++round) {
                const Kind kind = Kind((version + level + round) % 4);
                const auto segments = fitting_segments(rng, kind, kLevels[level], version);
                const std::string what = "version " + std::to_string(version) + " level " + std::to_string(level) +
                                         " kind " + std::to_string(int(kind)) + " round " + std::to_string(round);
                chosen[expect_same_choice(segments, kLevels[level], version, what)] = true;
            }
        }
    // Each mask's pattern and format bits were compared at least once.
    for (int mask = 0; mask < 8; ++mask) EXPECT_TRUE(chosen[mask]) << "no input chose mask " << mask;
}

// Texts whose lowest penalty two masks share: the first of them wins.
TEST(QrMask, TieGoesToTheFirstMaskOfTheLowestPenalty) {
    struct Case {
        const char* text;
        QrCode::Ecc ecc;
        int first, second;
    };
    const Case cases[] = {
        {"TIE12", QrCode::Ecc::HIGH, 2, 6},     {"TIE27", QrCode::Ecc::LOW, 3, 6},
        {"TIE143", QrCode::Ecc::MEDIUM, 1, 4},  {"TIE254", QrCode::Ecc::MEDIUM, 0, 2},
        {"TIE262", QrCode::Ecc::HIGH, 6, 7},
    };
    for (const Case& c : cases) {
        const auto segments = QrSegment::makeSegments(c.text);
        const QrCode expected = QrCode::encodeSegments(segments, c.ecc, 1, 40, -1, false);
        const MaskedQr ours = choose_qr_mask(QrCode::encodeSegments(segments, c.ecc, 1, 40, 0, false));
        EXPECT_EQ(compare(expected, ours), "") << c.text;
        EXPECT_EQ(ours.mask, c.first) << c.text;
        const auto lowest = *std::min_element(ours.penalty.begin(), ours.penalty.end());
        EXPECT_EQ(ours.penalty[std::size_t(c.first)], lowest) << c.text;
        EXPECT_EQ(ours.penalty[std::size_t(c.second)], lowest) << c.text;
    }
}

// Texts where a finder-like run of two or more modules a side has, on one side, light shorter
// than its module: qrcodegen does not count it, and another mask wins if it does.
TEST(QrMask, FinderLikePatternNeedsLightOnBothSides) {
    for (const char* text : {"Z+BNQW5P+OZHNFCOWY1-/ASG65.LGVBZDK", "28582792476987721791626510393365"}) {
        const auto segments = QrSegment::makeSegments(text);
        const QrCode expected = QrCode::encodeSegments(segments, QrCode::Ecc::LOW, 1, 40, -1, false);
        EXPECT_EQ(compare(expected, choose_qr_mask(QrCode::encodeSegments(segments, QrCode::Ecc::LOW, 1, 40, 0, false))), "")
            << text;
    }
}

TEST(QrMask, EncodedMatrixIsQrcodegensForByteData) {
    // Bytes no other mode holds, so the cheapest split is one byte segment, as qrcodegen's own.
    constexpr std::string_view kByteOnly = "abcdefghijklmnopqrstuvwxyz!#&()=?@[]^_{|}~";
    std::mt19937 rng(7);
    for (const std::size_t length : {1u, 17u, 100u, 271u, 600u, 1500u, 2953u})
        for (int level = 0; level < 4; ++level) {
            const std::string text = random_text(rng, kByteOnly, length);
            const std::vector<std::uint8_t> data(text.begin(), text.end());
            const auto ours = encode_qr_matrix(data, std::uint8_t(level));
            std::optional<QrCode> expected;
            try {
                expected = QrCode::encodeSegments({QrSegment::makeBytes(data)}, kLevels[level], 1, 40, -1, false);
            } catch (const qrcodegen::data_too_long&) {
            }
            ASSERT_EQ(ours.has_value(), expected.has_value()) << length << " bytes, level " << level;
            if (!ours) continue;
            MaskedQr masked{*ours, expected->getMask(), {}};
            EXPECT_EQ(compare(*expected, masked), "") << length << " bytes, level " << level;
        }
}

}  // namespace
}  // namespace kestrove::render
