/*
 * Computes SHA-256 with the Windows CNG library. Each call creates its own hash object from one
 * shared provider, feeds it the input and finishes it into the digest. A failure at any step gives
 * the same error text.
 */
#include "app/platform/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace kestrove::platform {

namespace {

// Opened once and kept for the process: the provider handle may be shared between threads.
BCRYPT_ALG_HANDLE sha256_provider() {
    // A failed open is kept as null too, so later calls fail without trying again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            return BCRYPT_ALG_HANDLE{nullptr};
        }
        return handle;
    }();
    return provider;
}

// Destroys the hash object on every return path of sha256; null means creation failed.
struct HashHandle {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~HashHandle() {
        if (handle) BCryptDestroyHash(handle);
    }
};

}  // namespace

Result<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> bytes) {
    auto unavailable = [] { return Unexpected(std::string("SHA-256 is unavailable")); };
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (!provider) return unavailable();
    HashHandle hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash.handle, nullptr, 0, nullptr, 0, 0))) return unavailable();
    // BCryptHashData takes a ULONG length: longer inputs go in pieces.
    constexpr std::size_t kPiece = std::numeric_limits<ULONG>::max();
    // Empty input skips the loop and still gets a digest, that of zero bytes.
    for (std::size_t at = 0; at < bytes.size();) {
        // For example, 5000000000 bytes go as 4294967295 and then 705032705.
        const std::size_t length = std::min(kPiece, bytes.size() - at);
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.handle, const_cast<PUCHAR>(bytes.data() + at),
                                           static_cast<ULONG>(length), 0))) {
            return unavailable();
        }
        at += length;
    }
    Sha256Digest digest;
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return unavailable();
    }
    return digest;
}

}  // namespace kestrove::platform
