// OpenSSL as the reference and the peer of the host cryptography figures.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n);

// Algorithms fetched once; the timed loops reuse them.
const EVP_MD* OsslSm3();
const EVP_CIPHER* OsslSm4(bool cbc);

Bytes OsslDigest(const Bytes& in);
// One-shot SM4; padding on or off as asked, decrypt when encrypt is false.
Bytes OsslCipher(bool cbc, bool encrypt, bool padding, const Bytes& key, const Bytes& iv, const Bytes& in);

// Runs a check once per name; a failed check is remembered and reported by every later call.
bool CheckedOnce(const std::string& name, const std::function<bool(std::string* why)>& check, std::string* why);

}  // namespace bench
