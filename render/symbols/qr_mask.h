#pragma once
// The mask choice of a QR Code: qrcodegen's own choice (its penalty rules, and the first mask
// of the lowest penalty), made in one pass over plain bytes instead of its eight rounds over
// the library's module grid, which took a quarter of a typical receipt's render.
#include <qrcodegen/qrcodegen.hpp>

#include <array>

#include "render/symbols/qr_matrix.h"

namespace kestrove::render {

struct MaskedQr {
    QrMatrix matrix;
    int mask = 0;
    std::array<long, 8> penalty{};  // of each mask, as qrcodegen scores it
};

// `code` as qrcodegen encoded it with mask 0; answers the matrix with the mask qrcodegen
// would have chosen for it.
MaskedQr choose_qr_mask(const qrcodegen::QrCode& code);

}  // namespace kestrove::render
