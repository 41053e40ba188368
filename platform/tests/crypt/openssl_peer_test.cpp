// PKCS #7 messages exchanged with the openssl command line, key identifiers, chains under machine and
// host roots, and the lifetime of imported keys.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"
#include "platform/crypt_key.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_store.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// The content of the messages below; a round trip succeeds when exactly this text comes back.
const std::string kText = "text carried through openssl";

// A certificate and key made by the openssl command line, imported into the stand-in from a PFX.
struct Peer {
  std::string base;  // base.crt, base.key, base.pfx
  // The peers are kept in static variables, so their store and context stay open until the program
  // ends.
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT cert = nullptr;
};

// Hides the command's error output; callers notice a failure by the exit status.
std::string Quiet(const std::string& command) { return command + " 2>/dev/null"; }

// Makes a self-signed certificate, packs it with its key into a PFX and imports that. newKey is
// pasted in after -newkey and may carry further options, as the EC peer does. A failed step is
// recorded without stopping, and a failed import leaves cert null, which the tests assert on.
Peer MakePeer(const std::string& name, const std::string& newKey, const std::string& subject, int serial) {
  Peer p;
  p.base = TempPath(name);
  EXPECT_EQ(crypt_test::Run(Quiet("openssl req -x509 -newkey " + newKey + " -nodes -subj " + subject + " -set_serial " +
                      std::to_string(serial) + " -days 30 -keyout " + p.base + ".key -out " + p.base + ".crt")),
            0);
  EXPECT_EQ(crypt_test::Run(Quiet("openssl pkcs12 -export -inkey " + p.base + ".key -in " + p.base + ".crt -passout pass:pw -out " +
                      p.base + ".pfx")),
            0);
  Bytes pfx = ReadFile(p.base + ".pfx");
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
  p.store = PFXImportCertStore(&blob, u"pw", 0);
  p.cert = p.store ? CertEnumCertificatesInStore(p.store, nullptr) : nullptr;
  return p;
}

const Peer& RsaPeer() {
  // Generating a 2048-bit key is slow, so the tests share one peer. The twin certificate further
  // down must repeat this subject and serial.
  static const Peer peer = MakePeer("peer_rsa", "rsa:2048", "/CN=Peer", 17);
  return peer;
}

std::string WriteText() {
  std::string path = TempPath("peer_text.txt");
  WriteFile(path, kText);
  return path;
}

// Runs openssl cms with the arguments, reading the text and writing DER; the message.
Bytes OpensslCms(const std::string& args) {
  // The output path is reused. Removing the old file ensures that a failed command yields an empty
  // result and not the previous message.
  std::string out = TempPath("peer_message.der");
  ::unlink(out.c_str());
  // The -binary option stops openssl from converting line ends, so the content stays byte for byte
  // the same.
  EXPECT_EQ(crypt_test::Run(Quiet("openssl cms " + args + " -binary -outform DER -in " + WriteText() + " -out " + out)), 0) << args;
  return ReadFile(out);
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// No callback is set for finding the signer, so its certificate has to come from the message
// itself.
CRYPT_VERIFY_MESSAGE_PARA VerifyPara() {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  return para;
}

// The content of a signed message, with the signer checked against expected.
::testing::AssertionResult Verifies(const Bytes& message, PCCERT_CONTEXT expected) {
  // Verifies twice, first for the content size and then for the content and signer. The reason for
  // a failure travels in the assertion result, so EXPECT_TRUE prints it.
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  DWORD size = 0;
  if (!CryptVerifyMessageSignature(&para, 0, message.data(), static_cast<DWORD>(message.size()), nullptr, &size,
                                   nullptr)) {
    return ::testing::AssertionFailure() << "size query failed: " << std::hex << GetLastError();
  }
  Bytes content(size);
  PCCERT_CONTEXT signer = nullptr;
  if (!CryptVerifyMessageSignature(&para, 0, message.data(), static_cast<DWORD>(message.size()), content.data(),
                                   &size, &signer)) {
    return ::testing::AssertionFailure() << "verify failed: " << std::hex << GetLastError();
  }
  content.resize(size);
  bool same = signer && CertCompareCertificate(X509_ASN_ENCODING, signer->pCertInfo, expected->pCertInfo);
  // The signer is released before the early returns below, so it is freed on those paths too.
  CertFreeCertificateContext(signer);
  if (!same) return ::testing::AssertionFailure() << "another signer";
  if (AsText(content) != kText) return ::testing::AssertionFailure() << "content differs";
  return ::testing::AssertionSuccess();
}

// The size of plain on entry is the space available. On success it is cut to the content, for
// example from 256 to the 28 bytes of kText. On failure its size is left alone, which lets a test
// check that the buffer was not touched.
BOOL Decrypt(const Bytes& message, HCERTSTORE store, Bytes* plain) {
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.cCertStore = 1;
  para.rghCertStore = &store;
  DWORD size = static_cast<DWORD>(plain->size());
  BOOL ok = CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), plain->data(), &size,
                                nullptr);
  if (ok) plain->resize(size);
  return ok;
}

TEST(OpensslPeer, StreamedBerSignatureAndEnvelopeAreRead) {
  const Peer& peer = RsaPeer();
  ASSERT_NE(peer.cert, nullptr);
  // Streaming makes openssl write BER with indefinite lengths, and -nodetach keeps the content in
  // the message.
  Bytes signedBer = OpensslCms("-sign -stream -nodetach -signer " + peer.base + ".crt -inkey " + peer.base + ".key");
  ASSERT_GT(signedBer.size(), 2u);
  // Byte 0 is the SEQUENCE tag and byte 1 its length; 0x80 there means the length is left open
  // until an end marker. Without this check the test could pass on plain DER and show nothing
  // about BER.
  EXPECT_EQ(signedBer[1], 0x80) << "openssl wrote a definite length";
  EXPECT_TRUE(Verifies(signedBer, peer.cert));
  EXPECT_EQ(CryptGetMessageSignerCount(PKCS_7_ASN_ENCODING, signedBer.data(), static_cast<DWORD>(signedBer.size())), 1);

  Bytes envelope = OpensslCms("-encrypt -stream -aes128 -recip " + peer.base + ".crt");
  ASSERT_GT(envelope.size(), 2u);
  EXPECT_EQ(envelope[1], 0x80);
  Bytes plain(256);
  ASSERT_TRUE(Decrypt(envelope, peer.store, &plain)) << std::hex << GetLastError();
  EXPECT_EQ(AsText(plain), kText);

  // A BER message cut before its end-of-contents octets is a truncated message.
  Bytes cut(signedBer.begin(), signedBer.end() - 2);
  CRYPT_VERIFY_MESSAGE_PARA para = VerifyPara();
  DWORD size = 0;
  // The end marker is two zero octets, so the cut leaves the outermost SEQUENCE open. Even a bare
  // size query has to notice that.
  EXPECT_FALSE(CryptVerifyMessageSignature(&para, 0, cut.data(), static_cast<DWORD>(cut.size()), nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_EOD));
}

TEST(OpensslPeer, SignerAndRecipientNamedByKeyIdentifier) {
  const Peer& peer = RsaPeer();
  // With -keyid the signer is named by its subject key identifier, not by issuer and serial
  // number, so the certificate has to be found another way. The envelope below does the same for
  // the recipient.
  Bytes byKeyId = OpensslCms("-sign -keyid -nodetach -signer " + peer.base + ".crt -inkey " + peer.base + ".key");
  EXPECT_TRUE(Verifies(byKeyId, peer.cert));

  Bytes envelope = OpensslCms("-encrypt -keyid -aes256 -recip " + peer.base + ".crt");
  Bytes plain(256);
  ASSERT_TRUE(Decrypt(envelope, peer.store, &plain)) << std::hex << GetLastError();
  EXPECT_EQ(AsText(plain), kText);

  // Opens the certificates carried inside the message as a store of their own and checks that the
  // signer's is among them.
  HCERTSTORE message = CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, byKeyId.data(),
                                                   static_cast<DWORD>(byKeyId.size()));
  ASSERT_NE(message, nullptr);
  PCCERT_CONTEXT carried = CertEnumCertificatesInStore(message, nullptr);
  ASSERT_NE(carried, nullptr);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, carried->pCertInfo, peer.cert->pCertInfo));
  CertFreeCertificateContext(carried);
  CertCloseStore(message, 0);
}

// The reverse direction: the envelope is made by CryptEncryptMessage and opened by the openssl
// command.
TEST(OpensslPeer, StandInEnvelopeOpensInOpenssl) {
  const Peer& peer = RsaPeer();
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_AES128_CBC);
  PCCERT_CONTEXT recipients[] = {peer.cert};
  const BYTE* text = reinterpret_cast<const BYTE*>(kText.data());
  DWORD size = 0;
  ASSERT_TRUE(CryptEncryptMessage(&para, 1, recipients, text, static_cast<DWORD>(kText.size()), nullptr, &size));
  Bytes envelope(size);
  ASSERT_TRUE(CryptEncryptMessage(&para, 1, recipients, text, static_cast<DWORD>(kText.size()), envelope.data(), &size));
  // The first call only gives the space needed; the second writes the true length, to which the
  // buffer is cut.
  envelope.resize(size);
  std::string in = TempPath("standin_envelope.der"), out = TempPath("standin_envelope.txt");
  WriteFile(in, envelope);
  // Inside a TEST body the plain name Run would find a member function of testing::Test, so the
  // helper is called with its namespace.
  ASSERT_EQ(crypt_test::Run(Quiet("openssl cms -decrypt -binary -inform DER -in " + in + " -recip " + peer.base + ".crt -inkey " +
                      peer.base + ".key -out " + out)),
            0);
  EXPECT_EQ(AsText(ReadFile(out)), kText);
}

// Signs kText with the content and the certificate included. The size from the first call stays in
// queried, so a test can compare it with the real length. An empty result means that one of the
// two calls failed.
Bytes SignWith(PCCERT_CONTEXT cert, DWORD* queried) {
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.pSigningCert = cert;
  para.HashAlgorithm.pszObjId = const_cast<LPSTR>(szOID_NIST_sha256);
  PCCERT_CONTEXT certs[] = {cert};
  para.cMsgCert = 1;
  para.rgpMsgCert = certs;
  const BYTE* parts[] = {reinterpret_cast<const BYTE*>(kText.data())};
  DWORD lengths[] = {static_cast<DWORD>(kText.size())};
  *queried = 0;
  if (!CryptSignMessage(&para, FALSE, 1, parts, lengths, nullptr, queried)) return Bytes();
  Bytes out(*queried);
  // A copy is passed on, because the call overwrites it with the actual length.
  DWORD size = *queried;
  if (!CryptSignMessage(&para, FALSE, 1, parts, lengths, out.data(), &size)) return Bytes();
  out.resize(size);
  return out;
}

TEST(OpensslPeer, SizeQueryOfEcSignatureIsAnUpperBound) {
  static const Peer ec = MakePeer("peer_ec", "ec -pkeyopt ec_paramgen_curve:P-256", "/CN=EcPeer", 18);
  ASSERT_NE(ec.cert, nullptr);
  Bytes last;
  // An ECDSA signature is two DER integers, each gaining a zero byte when its top bit is set. For
  // P-256 that commonly means 70 to 72 bytes, so repeated signing meets different lengths, and the
  // queried size must cover the longest.
  for (int i = 0; i < 24; ++i) {
    DWORD queried = 0;
    last = SignWith(ec.cert, &queried);
    ASSERT_FALSE(last.empty()) << "signing " << i << " failed: " << std::hex << GetLastError();
    EXPECT_LE(last.size(), queried);
  }
  std::string path = TempPath("standin_ec_signed.der");
  WriteFile(path, last);
  // The -noverify option skips only the check of the signer's certificate chain, which a
  // self-signed peer would fail. The signature itself is still verified.
  EXPECT_EQ(crypt_test::Run(Quiet("openssl cms -verify -noverify -binary -inform DER -in " + path + " -out " + path + ".txt")), 0);
  EXPECT_EQ(AsText(ReadFile(path + ".txt")), kText);
  // RSA signatures have one length: the query is exact.
  DWORD queried = 0;
  // EXPECT_EQ takes its arguments by reference, so queried is read only after SignWith has filled
  // it.
  EXPECT_EQ(SignWith(RsaPeer().cert, &queried).size(), queried);
}

TEST(OpensslPeer, FailedKeyTransportIsAnError) {
  const Peer& peer = RsaPeer();
  // Same issuer and serial number as the peer, another key.
  static const Peer twin = MakePeer("peer_twin", "rsa:2048", "/CN=Peer", 17);
  ASSERT_NE(twin.cert, nullptr);
  // RC4 has no padding to check, so a wrong content key would give garbage without an error. The
  // failures expected below must therefore come from the key transport step. The legacy provider
  // is loaded because RC4 lives there.
  Bytes envelope = OpensslCms("-encrypt -provider legacy -provider default -rc4 -recip " + peer.base + ".crt");
  ASSERT_FALSE(envelope.empty());
  Bytes plain(256);
  ASSERT_TRUE(Decrypt(envelope, peer.store, &plain)) << std::hex << GetLastError();
  EXPECT_EQ(AsText(plain), kText);

  // A known pattern shows whether a failed call wrote to the output.
  Bytes untouched(256, 0xEE);
  plain = untouched;
  // Issuer and serial match the recipient entry, so the twin is accepted as the recipient and the
  // failure comes from its different private key.
  EXPECT_FALSE(Decrypt(envelope, twin.store, &plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
  EXPECT_EQ(plain, untouched);

  // A damaged encrypted key (the 256-byte OCTET STRING of the RSA key transport).
  const BYTE header[] = {0x04, 0x82, 0x01, 0x00};
  auto at = std::search(envelope.begin(), envelope.end(), std::begin(header), std::end(header));
  ASSERT_NE(at, envelope.end());
  Bytes damaged = envelope;
  // Four of the 40 bytes are the header, so the change hits byte 36 of the encrypted key. Tag and
  // length stay intact, and the message still parses.
  damaged[static_cast<size_t>(at - envelope.begin()) + 40] ^= 0x5A;
  EXPECT_FALSE(Decrypt(damaged, peer.store, &plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
  EXPECT_EQ(plain, untouched);
}

// Reads the first certificate of a PEM file. If the file is missing or unreadable, der stays empty
// and the result is whatever the create call makes of no data, so callers test it for null. They
// also free it.
PCCERT_CONTEXT ContextOfPem(const std::string& path) {
  Bytes der;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  X509* x509 = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (x509) der = Der(x509);
  X509_free(x509);
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// Builds a chain with the default engine for the current time and returns its trust error bits, 0
// for a trusted chain. If no chain can be built at all, the result has all bits set and so cannot
// be taken for success.
DWORD ChainErrors(PCCERT_CONTEXT cert) {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain)) return 0xFFFFFFFFu;
  // The status lives inside the chain, so it is copied out before the chain is freed.
  DWORD errors = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  return errors;
}

TEST(OpensslPeer, HostBundleRootIsTrustedByUserChains) {
  // A self-signed, currently valid root of the host's bundle.
  BIO* bundle = BIO_new_file(X509_get_default_cert_file(), "r");
  ASSERT_NE(bundle, nullptr);
  Bytes der;
  // Reads on until the first usable root; the read returns null at the end of the bundle. If none
  // qualifies, der stays empty and the assertion after the loop fails.
  while (X509* x509 = PEM_read_bio_X509(bundle, nullptr, nullptr, nullptr)) {
    // X509_cmp_current_time returns 0 on error, so the strict comparisons also turn away a date
    // that cannot be read.
    bool usable = X509_check_issued(x509, x509) == X509_V_OK && X509_cmp_current_time(X509_get0_notAfter(x509)) > 0 &&
                  X509_cmp_current_time(X509_get0_notBefore(x509)) < 0;
    if (usable) der = Der(x509);
    X509_free(x509);
    if (!der.empty()) break;
  }
  BIO_free(bundle);
  ASSERT_FALSE(der.empty());
  PCCERT_CONTEXT root = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ChainErrors(root), 0u);
  CertFreeCertificateContext(root);
}

TEST(OpensslPeer, MachineRootIsTrustedByUserChains) {
  std::string root = TempPath("chain_root"), leaf = TempPath("chain_leaf");
  ASSERT_EQ(crypt_test::Run(Quiet("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=MachineRoot -days 30 -keyout " + root +
                      ".key -out " + root + ".crt")),
            0);
  // The leaf starts as a signing request, which the next command signs with the root's key.
  ASSERT_EQ(crypt_test::Run(Quiet("openssl req -new -newkey rsa:2048 -nodes -subj /CN=ChainLeaf -keyout " + leaf + ".key -out " +
                      leaf + ".csr")),
            0);
  ASSERT_EQ(crypt_test::Run(Quiet("openssl x509 -req -in " + leaf + ".csr -CA " + root + ".crt -CAkey " + root +
                      ".key -set_serial 7 -days 30 -out " + leaf + ".crt")),
            0);
  PCCERT_CONTEXT rootCert = ContextOfPem(root + ".crt");
  PCCERT_CONTEXT leafCert = ContextOfPem(leaf + ".crt");
  ASSERT_NE(rootCert, nullptr);
  ASSERT_NE(leafCert, nullptr);
  // The root is in no store yet, so the leaf's issuer cannot be found and the chain stops short.
  EXPECT_NE(ChainErrors(leafCert) & CERT_TRUST_IS_PARTIAL_CHAIN, 0u);

  HCERTSTORE machineRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
  ASSERT_NE(machineRoot, nullptr);
  PCCERT_CONTEXT added = nullptr;
  // CERT_STORE_ADD_NEW fails if the certificate is already present. The context returned in added
  // is the store's own entry, which the deletion below needs.
  ASSERT_TRUE(CertAddCertificateContextToStore(machineRoot, rootCert, CERT_STORE_ADD_NEW, &added));
  EXPECT_EQ(ChainErrors(leafCert), 0u);
  EXPECT_EQ(ChainErrors(rootCert), 0u);
  // Deleting also releases the context, so added is not freed again.
  ASSERT_TRUE(CertDeleteCertificateFromStore(added));
  // The root is self-signed, so its chain is complete without the store; what it now lacks is
  // trust. Hence a different bit than for the leaf above.
  EXPECT_NE(ChainErrors(rootCert) & CERT_TRUST_IS_UNTRUSTED_ROOT, 0u);
  CertCloseStore(machineRoot, 0);
  CertFreeCertificateContext(leafCert);
  CertFreeCertificateContext(rootCert);
}

// Lists the key container names, or returns an empty list if the provider cannot be opened.
// CRYPT_VERIFYCONTEXT opens it without naming a container.
std::vector<std::string> Containers() {
  HCRYPTPROV prov = 0;
  std::vector<std::string> names;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return names;
  char name[1024];
  // CRYPT_FIRST starts the listing and 0 continues it; the first call that fails ends the loop.
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    // The call replaces the size with the length of the name, so it is set back to the full buffer
    // on each round.
    DWORD size = sizeof(name);
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flags)) break;
    names.emplace_back(name);
  }
  CryptReleaseContext(prov, 0);
  return names;
}

// Gives the name of the container holding the certificate's private key, or an empty string if the
// property is missing.
std::u16string ContainerOf(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return std::u16string();
  std::vector<BYTE> buffer(size);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return std::u16string();
  // The name pointer inside the structure leads into buffer, so the conversion to a string copies
  // it before the buffer goes away.
  return reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName;
}

bool Listed(const std::u16string& container) {
  std::vector<std::string> names = Containers();
  return std::find(names.begin(), names.end(), Narrow(container)) != names.end();
}

// With flags 0 an existing container is opened and a missing one is not created, so the probe
// leaves no trace.
bool Opens(const std::u16string& container) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL, 0)) return false;
  CryptReleaseContext(prov, 0);
  return true;
}

HCERTSTORE ImportPeerPfx() {
  Bytes pfx = ReadFile(RsaPeer().base + ".pfx");
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
  return PFXImportCertStore(&blob, u"pw", CRYPT_EXPORTABLE);
}

TEST(OpensslPeer, ImportedKeyLivesWhileAContextHoldsIt) {
  // The shared peer's own import adds a container that stays. Creating it first keeps it in the
  // count taken next, and out of the comparison after the loop.
  RsaPeer();
  size_t before = Containers().size();
  // If closing a store left its key behind, 200 rounds would show up clearly in the count.
  for (int i = 0; i < 200; ++i) {
    HCERTSTORE store = ImportPeerPfx();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(CertCloseStore(store, 0));
  }
  EXPECT_EQ(Containers().size(), before);

  HCERTSTORE store = ImportPeerPfx();
  PCCERT_CONTEXT held = CertEnumCertificatesInStore(store, nullptr);
  std::u16string container = ContainerOf(held);
  ASSERT_FALSE(container.empty());
  CertCloseStore(store, 0);
  // The context still holds the key: it signs, and the container is found.
  EXPECT_TRUE(Listed(container));
  DWORD queried = 0;
  EXPECT_FALSE(SignWith(held, &queried).empty());
  // This was the last reference to the imported certificate, so its key container must go with it.
  CertFreeCertificateContext(held);
  EXPECT_FALSE(Listed(container));
  EXPECT_FALSE(Opens(container));
  // The error is that of the failed open just above, so no other call may come between them.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
}

TEST(OpensslPeer, KeyOfACertificateSavedInMyStays) {
  HCERTSTORE store = ImportPeerPfx();
  PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
  std::u16string container = ContainerOf(cert);
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  ASSERT_NE(my, nullptr);
  PCCERT_CONTEXT saved = nullptr;
  // Replacing an existing entry lets the test pass even if the certificate is already in the
  // store.
  ASSERT_TRUE(CertAddCertificateContextToStore(my, cert, CERT_STORE_ADD_REPLACE_EXISTING, &saved));
  // From here to the closing of the import store, the handles that held the key are given up. Only
  // the saved certificate can still keep the container alive.
  CertFreeCertificateContext(saved);
  CertCloseStore(my, 0);
  CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  EXPECT_TRUE(Listed(container));
  EXPECT_TRUE(Opens(container));

  my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  // The copy is looked up by the shared peer's certificate info, which matches because both were
  // imported from the same PFX.
  PCCERT_CONTEXT reopened = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT,
                                                       RsaPeer().cert->pCertInfo, nullptr);
  ASSERT_NE(reopened, nullptr);
  DWORD queried = 0;
  EXPECT_FALSE(SignWith(reopened, &queried).empty());
  // The deletion also releases reopened. The key container outlives it and is removed separately
  // below.
  EXPECT_TRUE(CertDeleteCertificateFromStore(reopened));
  CertCloseStore(my, 0);
  HCRYPTPROV prov = 0;
  // With CRYPT_DELETEKEYSET the call removes the container and opens nothing, so prov needs no
  // release.
  EXPECT_TRUE(CryptAcquireContextW(&prov, container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}

TEST(OpensslPeer, ForeignKeyFilesAreSkippedWhenListingContainers) {
  std::string folder = TestRoot() + "/crypt/keys/CurrentUser";
  ASSERT_EQ(crypt_test::Run("mkdir -p " + folder), 0);
  // Empty files with the .key ending but names that are not containers. The last has nothing
  // before the ending, and listing it would give an empty name.
  for (const char* name : {"backup.key", "ZZ.key", "ABC.key", ".key"}) WriteFile(folder + "/" + name, std::string());
  std::vector<std::string> names = Containers();
  for (const std::string& name : names) {
    // These checks do not stop the test, so the files are removed below even after a failure.
    EXPECT_NE(name, "backup");
    EXPECT_FALSE(name.empty());
  }
  for (const char* name : {"backup.key", "ZZ.key", "ABC.key", ".key"}) ::unlink((folder + "/" + name).c_str());
}

}  // namespace
