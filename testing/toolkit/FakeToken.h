// The token the fake toolkit works with, read from a folder of PEM files that make_token.sh writes:
// ca.pem (the trust anchor), sc_cert.pem/sc_key.pem (signing), ec_cert.pem/ec_key.pem (encryption),
// sm2_cert.pem (a signing certificate listed only) and pin.txt.
#pragma once

#include <string>
#include <vector>

#include "FakeCrypto.h"

namespace faketoolkit {

struct TokenCert {
  std::string chooseType;  // "SC" or "EC"
  CertPtr cert;
  KeyPtr key;  // null: listed only
};

struct FakeToken {
  std::vector<TokenCert> certs;
  StorePtr trust;
  std::string pin;
};

// Empty (no certificates, an empty trust store) when the folder is missing or incomplete.
FakeToken LoadToken(const std::string& folder);

}  // namespace faketoolkit
