/*
 * Fills 16 bytes from the system's random generator, sets the version and variant bits over them,
 * and writes the result as hyphenated hexadecimal text.
 */
#include "app/platform/uuid.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>

#include "app/platform/invariant.h"

namespace kestrove::platform {

std::string random_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Without the system's random source there is no id worth keeping for good.
        broken_invariant("the system's random number generator is unavailable");
    }
    // The masks keep the remaining bits random: E7 becomes 47 in this byte, and would become A7 in
    // byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10; at two digits a byte this gives groups of 8, 4,
        // 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace kestrove::platform
