/*
 * Computes digests through OpenSSL, picking the function by identifier from one table that also
 * holds the matching signature prefix. A run is start, any number of updates, then finish; start
 * may be called again on the same object, which reuses its context.
 */
#include "pkcs11/contexts/host_digest.h"

#include <openssl/evp.h>

#include <string>

namespace pkcs11 {
namespace {

struct digest_row {
    ULONG algorithm;
    const EVP_MD* (*md)();
    const char* prefix;  // DigestInfo before the digest, in hexadecimal
};

const digest_row kDigests[] = {
    {0x81, EVP_md5, "3020300c06082a864886f70d020505000410"},
    {0x2, EVP_sha1, "3021300906052b0e03021a05000414"},
    {0x4, EVP_sha256, "3031300d060960864801650304020105000420"},
    {0x82, EVP_sha384, "3041300d060960864801650304020205000430"},
    {0x83, EVP_sha512, "3051300d060960864801650304020305000440"},
};

// Null for an identifier outside the table, which start turns into false and digest_info_prefix
// into an empty vector.
const digest_row* row_of(ULONG algorithm) {
    for (const digest_row& row : kDigests)
        if (row.algorithm == algorithm) return &row;
    return nullptr;
}

}  // namespace

host_digest::~host_digest() { EVP_MD_CTX_free(ctx_); }

bool host_digest::start(ULONG algorithm) {
    const digest_row* row = row_of(algorithm);
    if (row == nullptr) return false;
    if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
    return ctx_ != nullptr && EVP_DigestInit_ex(ctx_, row->md(), nullptr) == 1;
}

bool host_digest::update(const uint8_t* data, size_t length) {
    return ctx_ != nullptr && (length == 0 || EVP_DigestUpdate(ctx_, data, length) == 1);
}

std::vector<uint8_t> host_digest::finish() {
    // Sized for the longest digest, then cut to the length OpenSSL reports, such as 20 bytes for
    // SHA-1.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (ctx_ == nullptr || EVP_DigestFinal_ex(ctx_, out.data(), &length) != 1) return {};
    out.resize(length);
    return out;
}

std::vector<uint8_t> host_digest::digest_info_prefix(ULONG algorithm) {
    const digest_row* row = row_of(algorithm);
    if (row == nullptr) return {};
    const std::string hex = row->prefix;
    std::vector<uint8_t> out;
    // Two digits make one byte: the 30 digits of the SHA-1 row become 15 bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace pkcs11
