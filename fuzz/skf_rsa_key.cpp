// DER RSA private keys (PKCS#1 or PKCS#8) converted to the RSAPRIVATEKEYBLOB.
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/crypto/rsa_key_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  std::vector<uint8_t> der(data, data + size);
  RSAPRIVATEKEYBLOB blob;
  std::memset(&blob, 0xA5, sizeof blob);
  uint32_t rc = skf::rsa_der_to_private_key_blob(der.empty() ? nullptr : der.data(),
                                                 static_cast<uint32_t>(der.size()), &blob);
  FUZZ_CHECK(rc == 0 || rc == 1);
  if (rc == 1) {
    // A refused key leaves the blob untouched.
    for (size_t i = 0; i < sizeof blob; ++i) FUZZ_CHECK(reinterpret_cast<const uint8_t*>(&blob)[i] == 0xA5);
  } else {
    FUZZ_CHECK(blob.BitLen > 0 && blob.BitLen <= 2048);
  }
  return 0;
}
