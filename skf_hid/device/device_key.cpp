#include "skf_hid/device/device_key.h"

#include <mbedtls/base64.h>
#include <mbedtls/sha1.h>

#include <cstring>

namespace skf {

bool device_key(const char* path, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    out[0] = '\0';
    unsigned char digest[20];
    const char* text = path ? path : "";
    if (mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(text), std::strlen(text), digest) != 0) return false;
    size_t written = 0;
    // mbedtls refuses an output without room for the text and its terminator.
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out), size, &written, digest, sizeof(digest)) != 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace skf
