// A cipher on the host (OpenSSL, with its legacy provider for RC2 and RC4, in a library context of
// this library's own): whole blocks in, whole blocks out, no padding; each object keeps its own
// chaining state.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace pkcs11 {

class host_cipher {
public:
    host_cipher() = default;
    ~host_cipher();
    host_cipher(const host_cipher&) = delete;
    host_cipher& operator=(const host_cipher&) = delete;

    // name as OpenSSL fetches it ("DES-EDE3-CBC", "RC2-ECB", "RC4"...); rc2_bits 0 for other ciphers.
    bool start(const char* name, const uint8_t* key, size_t key_length, const uint8_t* iv, bool encrypt,
               unsigned rc2_bits = 0);
    // length bytes (whole blocks for a block cipher) into out, which may be in.
    bool process(const uint8_t* in, size_t length, uint8_t* out);

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace pkcs11
