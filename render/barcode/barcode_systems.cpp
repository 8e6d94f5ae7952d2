/*
 * Both functions switch on the system alone and keep no state. The encoder hands back either a
 * symbol or a reason index, and that index has a meaning only together with the same system, whose
 * table row turns it into text.
 */
#include "render/barcode/barcode_systems.h"

#include "render/barcode/codabar.h"
#include "render/barcode/code128.h"
#include "render/barcode/code39.h"
#include "render/barcode/code93.h"
#include "render/barcode/ean_upc.h"
#include "render/barcode/itf.h"
#include "render/databar/databar.h"
#include "render/databar/expanded.h"

namespace kestrove::render {

std::string_view barcode_reason_text(BarcodeSystem system, BarcodeReason reason) {
    // An index past 2 reads the third text, so reason 7 gives the same text as reason 2 and the
    // array is not overrun.
    return barcode_system_row(system).reasons[reason < 3 ? reason : 2];
}

EncodeResult encode_barcode(BarcodeSystem system, std::span<const std::uint8_t> data) {
    switch (system) {
        case BarcodeSystem::UpcA: return encode_upc_a(data);
        case BarcodeSystem::UpcE: return encode_upc_e(data);
        case BarcodeSystem::Ean13: return encode_ean13(data);
        case BarcodeSystem::Ean8: return encode_ean8(data);
        case BarcodeSystem::Code39: return encode_code39(data);
        case BarcodeSystem::Itf: return encode_itf(data);
        case BarcodeSystem::Codabar: return encode_codabar(data);
        case BarcodeSystem::Code93: return encode_code93(data);
        case BarcodeSystem::Code128: return encode_code128(data);
        case BarcodeSystem::Gs1_128: return encode_gs1_128(data);
        case BarcodeSystem::Gs1DataBarOmnidirectional:
            // Omnidirectional and Truncated share one module encoder and differ only in the number
            // passed.
            return encode_gs1_databar(data, 33, encode_databar_omnidirectional_modules);
        case BarcodeSystem::Gs1DataBarTruncated:
            return encode_gs1_databar(data, 13, encode_databar_omnidirectional_modules);
        case BarcodeSystem::Gs1DataBarLimited: return encode_gs1_databar(data, 10, encode_databar_limited_modules);
        case BarcodeSystem::Gs1DataBarExpanded: return encode_gs1_databar_expanded(data);
        case BarcodeSystem::Code128Auto: return encode_code128_auto(data);
    }
    // Reached only by a value outside the enumerators, since each case returns; with no default
    // label, compilers can warn about a new enumerator without a case.
    return barcode_reason(0);
}

}  // namespace kestrove::render
