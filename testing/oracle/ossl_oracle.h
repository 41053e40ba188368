// OpenSSL as the reference for the host cryptography tests (header only).
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace oracle {

using bytes = std::vector<uint8_t>;

inline bytes random_bytes(size_t n) {
    bytes b(n);
    // RAND_bytes returns 1 on success; a size of 0 skips the call and gives an empty vector.
    if (n && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return b;
}

inline bytes hex(const std::string& text) {
    bytes out;
    // Takes two digits per byte, so "0aff" gives 0x0a and 0xff; an odd last digit is dropped.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// SM4 without padding; decrypt when enc is 0.
inline bytes sm4(const char* mode, const bytes& key, const bytes& iv, const bytes& in, int enc) {
    // A fetched cipher is owned by the caller, hence the EVP_CIPHER_free below.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, mode, nullptr);
    if (!cipher) throw std::runtime_error(std::string("no cipher ") + mode);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // An empty iv is passed as null, for modes such as ECB that take none.
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One spare block, as EVP_CipherUpdate may need more room than the input; the vector is cut to
    // the true length afterwards.
    bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    out.resize(n + m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

inline bytes sm3(const bytes& in) {
    // An SM3 digest is 32 bytes.
    bytes out(32);
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sm3(), nullptr);
    return out;
}

inline bytes sha1(const bytes& in) {
    bytes out(20);
    SHA1(in.data(), in.size(), out.data());
    return out;
}

}  // namespace oracle
