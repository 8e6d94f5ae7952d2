#include "app/platform/sha256.h"

// The digest functions of the SHA-2 family itself: OpenSSL marks them deprecated in favour of
// EVP, whose first use sets up providers and name tables (about a millisecond per process)
// and can be steered by a configuration file.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace kestrove::platform {

Result<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> bytes) {
    // No configuration file (OPENSSL_CONF included) can change which code answers or make it
    // unavailable: the catalog's digests are fixed data.
    static_assert(SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);
    Sha256Digest digest;
    SHA256_CTX context;
    if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
        SHA256_Final(digest.data(), &context) != 1) {
        return Unexpected(std::string("SHA-256 is unavailable"));
    }
    return digest;
}

}  // namespace kestrove::platform
