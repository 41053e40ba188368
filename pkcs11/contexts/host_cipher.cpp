/*
 * Wraps an OpenSSL cipher context with padding off, so that each process call returns as many
 * bytes as it was given. start fetches the cipher from a private library context and sets it up;
 * process then carries the chaining state from call to call until the next start.
 */
#include "pkcs11/contexts/host_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>

namespace pkcs11 {
namespace {

// Loaded once, kept for the life of the process: the host's default context stays as it is.
OSSL_LIB_CTX* cipher_library() {
    static OSSL_LIB_CTX* library = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (ctx != nullptr) {
            // Loading a provider explicitly stops OpenSSL from adding the default one by itself,
            // so both are named.
            OSSL_PROVIDER_load(ctx, "default");
            OSSL_PROVIDER_load(ctx, "legacy");
        }
        return ctx;
    }();
    return library;
}

}  // namespace

host_cipher::~host_cipher() { EVP_CIPHER_CTX_free(ctx_); }

bool host_cipher::start(const char* name, const uint8_t* key, size_t key_length, const uint8_t* iv, bool encrypt,
                        unsigned rc2_bits) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(cipher_library(), name, nullptr);
    if (cipher == nullptr) return false;
    if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
    // The key is held back until the second init, because key length and RC2 effective bits must
    // be set before the key schedule is computed.
    bool ok = ctx_ != nullptr && EVP_CipherInit_ex2(ctx_, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
              key_length <= INT_MAX && EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(key_length)) == 1;
    if (ok && rc2_bits != 0) {
        size_t bits = rc2_bits;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_END};
        ok = EVP_CIPHER_CTX_set_params(ctx_, params) == 1;
    }
    ok = ok && EVP_CipherInit_ex2(ctx_, nullptr, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    EVP_CIPHER_free(cipher);
    return ok;
}

bool host_cipher::process(const uint8_t* in, size_t length, uint8_t* out) {
    size_t done = 0;
    while (done < length) {
        // EVP lengths are int. A full piece of 2^30 bytes is a multiple of 8 and 16, so splitting
        // never breaks a block.
        const int n = length - done > (1u << 30) ? (1 << 30) : static_cast<int>(length - done);
        int produced = 0;
        if (ctx_ == nullptr || EVP_CipherUpdate(ctx_, out + done, &produced, in + done, n) != 1 || produced != n)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace pkcs11
