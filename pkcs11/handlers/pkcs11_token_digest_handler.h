// Digests on the token for the token digest context.
#pragma once

#include "pkcs11/frame/ck.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

class pkcs11_token;

class pkcs11_token_digest_handler {
public:
    explicit pkcs11_token_digest_handler(pkcs11_token& token) : token_(token) {}
    ~pkcs11_token_digest_handler() { close(); }
    pkcs11_token_digest_handler(const pkcs11_token_digest_handler&) = delete;
    pkcs11_token_digest_handler& operator=(const pkcs11_token_digest_handler&) = delete;

    // Closes a previous digest and starts one; false on any failure.
    bool digest_start(ULONG algorithm);
    void close();
    HANDLE handle() const { return digest_; }

private:
    pkcs11_token& token_;
    HANDLE digest_ = nullptr;
};

}  // namespace pkcs11
