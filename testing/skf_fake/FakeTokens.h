// Test certificates of a test CA made with OpenSSL, and the standard token of the fake SKF library.
#pragma once

#include <string>
#include <vector>

#include "testing/skf_fake/SkfFake.h"

namespace skffake {

struct TestCerts {
  std::vector<uint8_t> ca, signSm2, encSm2, signRsa;
  // A CA named "Tarnvale Digital Certificate Authority" and a signature and an encryption
  // certificate it issued ("CN=Tarn Holder").
  std::vector<uint8_t> tarnCa, signTarn, encTarn;
  std::u16string signSm2Serial, encSm2Serial, signRsaSerial;  // hex, upper case
  std::u16string signSm2Subject;                              // reversed X.500 text
  std::string signSm2Key, encSm2Key, signRsaKey;              // PEM private keys
};
const TestCerts& Certs();

// "Dev1" (serial "SN-0001", label "Token One") with application "APP1": "C-sm2" (signature and
// encryption), "C-rsa" (signature only), "C-empty1" and "C-empty2" (no certificate). Resets the fake.
Device& LoadStandardToken();

// Writes the keys and certificates into folder and returns a simulated-token profile: "sm2_cont"
// (SM2 signature and encryption), "rsa_cont" (RSA signature), "keys_only" (an SM2 key pair, no
// certificate) and "empty_cont"; serial "VB0000000001", label "Velka Sim", user PIN "123456",
// administrator PIN "12345678".
std::string SimTokenProfile(const std::string& folder);
// The same profile with one more container, "tarn_cont": the SM2 signature key with the certificate
// of the Tarnvale authority.
std::string TarnSimTokenProfile(const std::string& folder);

}  // namespace skffake
