/*
 * Builds ESC/POS input, once as a fixed receipt and once as pseudo-random streams drawn from a
 * small generator. The receipt's bytes and command order are fixed points for its tests, which
 * address its first commands by index and expect three sheets, each closed by a cut. The random
 * streams are joined from whole commands whose length fields match their data, and all draws share
 * one state, so an added or removed draw changes everything after it.
 */
#pragma once
// Streams for the trace's tests and for the tests of what the job view makes of a trace.
#include <cstdint>
#include <vector>

#include "tests/render/render_fixture.h"

namespace kestrove::render::testing {

// A receipt with every kind of content across three sheets.
inline std::vector<std::uint8_t> receipt() {
    using Bytes = std::vector<std::uint8_t>;
    // 0x38 joins emphasis (0x08), double height (0x10) and double width (0x20), so SHOP is printed
    // in cells of 24 x 48 dots.
    Bytes r = bytes({ESC, '@', ESC, 'a', 1, ESC, '!', 0x38, "SHOP", LF, ESC, '!', 0, ESC, 'a', 0});
    r = r + bytes({GS, 'v', '0', 0, 2, 0, 2, 0, 0xF0, 0x0F, 0xAA, 0x55});
    r = r + bytes({"Item", HT, "1.00", CR, LF, ESC, 'E', 1, "Total", ESC, 'E', 0, LF});
    r = r + bytes({ESC, '*', 33, 2, 0, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, "img", LF});
    // The length 11 is ten header bytes plus one data byte for a graphic of 8 x 1 dots. Function
    // 112 only stores it; function 50 prints it.
    r = r + bytes({GS, '(', 'L', 11, 0, '0', 112, '0', 1, 1, '1', 8, 0, 1, 0, 0xFF, GS, '(', 'L', 2, 0, '0', 50});
    r = r + bytes({GS, 'V', 65, 3});
    r = r + bytes({GS, '(', 'k', 4, 0, '1', 'A', '2', 0, GS, '(', 'k', 3, 0, '1', 'C', 4, GS, '(', 'k', 3, 0, '1', 'E', '1'});
    r = r + bytes({GS, '(', 'k', 10, 0, '1', 'P', '0', "receipt"}) + bytes({GS, '(', 'k', 3, 0, '1', 'Q', '0'});
    r = r + bytes({GS, 'H', 2, GS, 'h', 40, GS, 'w', 2, GS, 'k', 4, '1', '2', '3', NUL, LF, GS, 'V', 1});
    r = r + bytes({ESC, 't', 16, ESC, 'R', 2, "tail", ESC, 'd', 2, ESC, 'J', 10, ESC, 'p', 0, 25, 250, GS, 'V', 48});
    return r;
}

// Random streams of picture, QR and text commands with random parameters, now and then with
// one byte spoilt; the same sequence on every run.
class TraceStreamPieces {
public:
    using Bytes = std::vector<std::uint8_t>;

    // The size passed to next is never 0, since there is at least one piece and each piece has at
    // least one byte.
    Bytes next_stream() {
        Bytes input;
        const int pieces = 1 + next(10);
        for (int i = 0; i < pieces; ++i) input = input + piece();
        if (next(5) == 0) input[next(static_cast<std::uint32_t>(input.size()))] = static_cast<std::uint8_t>(next(256));
        return input;
    }

private:
    // The state wraps at 32 bits, and its low 8 bits are dropped because they repeat after short
    // periods. n must not be 0. From the start value 7 the first draw is 13397077, so next(10)
    // gives 7.
    int next(std::uint32_t n) { return v_ = v_ * 1103515245u + 12345, static_cast<int>(((v_ >> 8) & 0xFFFFFF) % n); }

    Bytes data(std::size_t n) {
        Bytes d(n);
        for (auto& x : d) x = static_cast<std::uint8_t>(next(256));
        return d;
    }

    Bytes piece() {
        switch (next(10)) {
            case 0: {
                const std::uint8_t modes[] = {0, 1, 2, 3, 48, 49, 50, 51};
                const int w = 1 + next(3), h = 1 + next(3);
                return bytes({GS, 'v', '0', modes[next(8)], w, 0, h, 0}) + data(w * h);
            }
            case 1: {
                const std::uint8_t modes[] = {0, 1, 32, 33};
                const std::uint8_t m = modes[next(4)];
                const int n = next(6);
                return bytes({ESC, '*', m, n, 0}) + data(n * (m >= 32 ? 3 : 1));
            }
            case 2: {
                // Rows are padded to whole bytes: w = 9 and h = 2 give 2 * 2 + 10 = 14. The
                // largest length is 22, so the high length bytes can stay 0.
                const int w = 1 + next(20), h = 1 + next(4), length = (w + 7) / 8 * h + 10;
                const Bytes store = bytes({'0', 112, '0', 1 + next(2), 1 + next(2), '1', w, 0, h, 0}) + data(length - 10);
                return next(2) ? bytes({GS, '(', 'L', length, 0}) + store : bytes({GS, '8', 'L', length, 0, 0, 0}) + store;
            }
            case 3: return bytes({GS, '(', 'L', 2, 0, '0', next(2) ? 50 : 2});
            case 4: {
                const int n = 1 + next(30);
                return bytes({GS, '(', 'k', n + 3, 0, '1', 'P', '0'}) + data(n);
            }
            // The new module size comes after the print, so it affects later symbols only.
            case 5: return bytes({GS, '(', 'k', 3, 0, '1', 'Q', '0', GS, '(', 'k', 3, 0, '1', 'C', 1 + next(4)});
            case 6: return bytes({ESC, 'a', next(3)});
            case 7: return bytes({GS, 'V', 66, next(5)});
            case 8: return bytes({LF});
            default: return bytes({"txt"});
        }
    }

    std::uint32_t v_ = 7;
};

}  // namespace kestrove::render::testing
