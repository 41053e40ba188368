// MD5 and the SHA family on the host (OpenSSL), chosen by the token's hash identifier, with the
// DigestInfo prefix of each for PKCS#1 signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skf/frame/skf_types.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace pkcs11 {

class host_digest {
public:
    host_digest() = default;
    ~host_digest();
    host_digest(const host_digest&) = delete;
    host_digest& operator=(const host_digest&) = delete;

    // 0x81 MD5, 2 SHA-1, 4 SHA-256, 0x82 SHA-384, 0x83 SHA-512; false for any other identifier.
    bool start(ULONG algorithm);
    bool update(const uint8_t* data, size_t length);
    // The digest; empty when not started or on failure.
    std::vector<uint8_t> finish();
    // The DER DigestInfo prefix of the identifier's digest; empty for an unknown identifier.
    static std::vector<uint8_t> digest_info_prefix(ULONG algorithm);

private:
    EVP_MD_CTX* ctx_ = nullptr;
};

}  // namespace pkcs11
