/*
 * Issues test certificates under two test authorities, places them in the fake SKF library's
 * standard token, and writes them with their keys as files for a simulated-token profile. Certs()
 * builds the set once per process, and both the token and the profiles draw on it, so what a test
 * reads from either can be compared with the same expected values. The returned profile text
 * refers to the files by path.
 */
#include "testing/skf_fake/FakeTokens.h"

#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"

namespace skffake {

namespace {

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The expected serial is read back through the certificate class, so it has the form that
// GetSerialNumberHex(0) gives.
std::u16string SerialOf(const std::vector<uint8_t>& der) {
  CCertificate certificate(der.data(), static_cast<DWORD>(der.size()), nullptr);
  return Text(certificate.GetSerialNumberHex(0));
}

}  // namespace

const TestCerts& Certs() {
  // The initializer runs once, even when threads race for the first call; later calls return the
  // same set.
  static const TestCerts certs = [] {
    using namespace cert_test;
    TestCerts made;
    Key caKey = RsaKey(2048);
    CertParams caParams;
    caParams.subject = "C=CN,O=Suite Test,CN=Suite Test CA";
    caParams.ca = true;
    caParams.keyUsage = 0x06;
    caParams.serial = {0x10};
    Cert ca = MakeCert(caParams, caKey.get());
    Key tarnKey = RsaKey(1024);
    // The copy keeps the authority flag and key usage; only subject and serial differ.
    CertParams tarnParams = caParams;
    tarnParams.subject = "C=CN,O=Tarnvale,CN=Tarnvale Digital Certificate Authority";
    tarnParams.serial = {0x20};
    Cert tarnCa = MakeCert(tarnParams, tarnKey.get());
    // Issuer certificate and key are only borrowed, so both authorities have to stay alive while
    // certificates are issued.
    auto issueBy = [&](const X509* issuer, EVP_PKEY* issuerKey, const char* subject, Bytes serial, int usage,
                       EVP_PKEY* key) {
      CertParams params;
      params.subject = subject;
      params.issuer = issuer;
      params.issuerKey = issuerKey;
      params.serial = serial;
      params.keyUsage = usage;
      Cert cert = MakeCert(params, key);
      return Der(cert.get());
    };
    auto issue = [&](const char* subject, Bytes serial, int usage, EVP_PKEY* key) {
      return issueBy(ca.get(), caKey.get(), subject, serial, usage, key);
    };
    // Signing and encryption use separate SM2 keys. The Tarn Holder certificates below reuse the
    // same two, so one private key file fits the certificates of both authorities.
    Key sm2 = Sm2Key(), sm2Enc = Sm2Key(), rsa = RsaKey(1024);
    made.ca = Der(ca.get());
    made.signSm2 = issue("C=CN,O=Suite Test,CN=Signer One", {0x01, 0xAB, 0x3C}, 0x80, sm2.get());
    // Same subject as the signature certificate; the two are told apart by serial, key and usage
    // (0x20 against 0x80).
    made.encSm2 = issue("C=CN,O=Suite Test,CN=Signer One", {0x02, 0xAB, 0x3C}, 0x20, sm2Enc.get());
    made.signRsa = issue("C=CN,O=Suite Test,CN=Rsa Signer", {0x03, 0x0F}, 0xC0, rsa.get());
    made.tarnCa = Der(tarnCa.get());
    made.signTarn = issueBy(tarnCa.get(), tarnKey.get(), "C=CN,O=Tarnvale,CN=Tarn Holder", {0x21}, 0x80, sm2.get());
    made.encTarn = issueBy(tarnCa.get(), tarnKey.get(), "C=CN,O=Tarnvale,CN=Tarn Holder", {0x22}, 0x20, sm2Enc.get());
    made.signSm2Key = PemKey(sm2.get());
    made.encSm2Key = PemKey(sm2Enc.get());
    made.signRsaKey = PemKey(rsa.get());
    // Serials are taken from the finished DER, so this has to follow the issuing.
    made.signSm2Serial = SerialOf(made.signSm2);
    made.encSm2Serial = SerialOf(made.encSm2);
    made.signRsaSerial = SerialOf(made.signRsa);
    CCertificate sign(made.signSm2.data(), static_cast<DWORD>(made.signSm2.size()), nullptr);
    made.signSm2Subject = Text(sign.GetSubject(1));
    return made;
  }();
  return certs;
}

Device& LoadStandardToken() {
  // Clears devices, scripted failures and the log first, so the token is the only device and call
  // counts start at zero.
  Reset();
  Device device;
  device.name = "Dev1";
  device.serial = "SN-0001";
  device.label = "Token One";
  Application application;
  application.name = "APP1";
  Container sm2{"C-sm2", Certs().signSm2, Certs().encSm2};
  // The empty third value leaves this container without an encryption certificate.
  Container rsa{"C-rsa", Certs().signRsa, {}};
  application.containers = {sm2, rsa, Container{"C-empty1"}, Container{"C-empty2"}};
  device.applications.push_back(application);
  Devices().push_back(device);
  // The reference points into the device list, so adding another device or resetting the fake may
  // invalidate it.
  return Devices().back();
}

std::string SimTokenProfile(const std::string& folder) {
  const TestCerts& certs = Certs();
  cert_test::WriteFile(folder + "/sign_sm2.pem", certs.signSm2Key);
  cert_test::WriteFile(folder + "/enc_sm2.pem", certs.encSm2Key);
  cert_test::WriteFile(folder + "/sign_rsa.pem", certs.signRsaKey);
  cert_test::WriteFile(folder + "/sign_sm2.der", certs.signSm2);
  cert_test::WriteFile(folder + "/enc_sm2.der", certs.encSm2);
  cert_test::WriteFile(folder + "/sign_rsa.der", certs.signRsa);
  // For the folder /tmp/t the entries read "file:/tmp/t/sign_sm2.pem" and so on.
  std::string f = "file:" + folder + "/";
  return "label = Velka Sim\nserial = VB0000000001\nbuffer_size = 1056\n"
         "[application DEFAULT_APP]\nadmin_pin = 12345678\nuser_pin = 123456\nadmin_retries = 10\n"
         "user_retries = 6\n"
         "[container sm2_cont]\nsign = " + f + "sign_sm2.pem\nexchange = " + f + "enc_sm2.pem\nsign_cert = " + f +
         "sign_sm2.der\nexchange_cert = " + f + "enc_sm2.der\n"
         "[container rsa_cont]\nsign = " + f + "sign_rsa.pem\nsign_cert = " + f + "sign_rsa.der\n"
         "[container keys_only]\nsign = sm2\n"
         "[container empty_cont]\nsign = none\n";
}

std::string TarnSimTokenProfile(const std::string& folder) {
  // This call also writes sign_sm2.pem, which the added container names as its key.
  std::string profile = SimTokenProfile(folder);
  cert_test::WriteFile(folder + "/sign_tarn.der", Certs().signTarn);
  std::string f = "file:" + folder + "/";
  // The new section goes at the end, after the existing containers. Key and certificate match
  // because signTarn was issued for the same SM2 key.
  return profile + "[container tarn_cont]\nsign = " + f + "sign_sm2.pem\nsign_cert = " + f + "sign_tarn.der\n";
}

}  // namespace skffake
