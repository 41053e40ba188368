// Certificates read from the token: the reader that also accepts SM2 and other non-RSA keys.
#include <mbedtls/x509_crt.h>

#include <cstdint>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/crypto/x509_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> der(data, data + size);

  mbedtls_x509_crt chain;
  mbedtls_x509_crt_init(&chain);
  int rc = skf::x509_crt_parse_der(&chain, der.data(), der.size());
  if (rc == 0) {
    // What the token library reads from a parsed certificate.
    FUZZ_CHECK(chain.raw.len <= der.size());
    char text[512];
    mbedtls_x509_dn_gets(text, sizeof text, &chain.subject);
    mbedtls_x509_dn_gets(text, sizeof text, &chain.issuer);
    mbedtls_x509_serial_gets(text, sizeof text, &chain.serial);
    // A second certificate appended to the chain.
    skf::x509_crt_parse_der(&chain, der.data(), der.size());
  }
  mbedtls_x509_crt_free(&chain);

  // The public-key part alone.
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  unsigned char* p = der.data();
  skf::pk_parse_subpubkey(&p, der.data() + der.size(), &pk);
  FUZZ_CHECK(p >= der.data() && p <= der.data() + der.size());
  mbedtls_pk_free(&pk);

  if (size > 0 && size < 64) skf::pk_alg_find(data, size);
  return 0;
}
