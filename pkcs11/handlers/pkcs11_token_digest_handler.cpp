/*
 * Holds one device digest at a time: a start closes the previous digest first, and digest_ takes
 * the new handle after SKF_DigestInit() succeeds, so a failed start leaves it null.
 */
#include "pkcs11/handlers/pkcs11_token_digest_handler.h"

#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

void pkcs11_token_digest_handler::close() {
    if (digest_ != nullptr) SKF_CloseHandle(digest_);
    digest_ = nullptr;
}

bool pkcs11_token_digest_handler::digest_start(ULONG algorithm) {
    close();
    token_.connect_if_needed();
    HANDLE digest = nullptr;
    if (SKF_DigestInit(token_.device(), algorithm, nullptr, nullptr, 0, &digest) != SAR_OK) return false;
    digest_ = digest;
    return true;
}

}  // namespace pkcs11
