// Test certificates of a test CA made with OpenSSL, and the standard token of the fake SKF library.
#pragma once

#include <string>
#include <vector>

#include "testing/skf_fake/SkfFake.h"

namespace skffake {

struct TestCerts {
  std::vector<uint8_t> ca, signSm2, encSm2, signRsa;
  std::u16string signSm2Serial, encSm2Serial, signRsaSerial;  // hex, upper case
  std::u16string signSm2Subject;                              // reversed X.500 text
};
const TestCerts& Certs();

// "Dev1" (serial "SN-0001", label "Token One") with application "APP1": "C-sm2" (signature and
// encryption), "C-rsa" (signature only), "C-empty1" and "C-empty2" (no certificate). Resets the fake.
Device& LoadStandardToken();

}  // namespace skffake
