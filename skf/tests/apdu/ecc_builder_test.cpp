/*
 * Calls the ECC command builders with fixed inputs and compares each encoded APDU, byte for byte,
 * with a hand-written hex string. Most cases are table rows holding a label, a lambda that builds
 * the command, the expected bytes and sometimes a further number, all handed to check_commands.
 * Spaces in the expected strings only separate fields, and multi-byte fields are big-endian. The
 * last test calls encode directly, because it asks whether a builder accepts its input rather than
 * what the bytes look like.
 */
#include "skf/apdu/sc_ecc_builder.h"

#include <gtest/gtest.h>

#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using B = sc_ecc_builder;

// Covers key generation and import, signing and verification. In both ECCSignData rows the third
// argument lands in P1 and decides whether the identity is sent. With 2 the 18 identity bytes are
// left out although they are passed, so Lc is 2 + 2 + 32 = 36 = 0x24. With 0 they go in behind a
// four-byte count, so Lc is 4 + 4 + 18 + 32 = 58 = 0x3A.
TEST(EccBuilder, KeysAndSignatures) {
  // The public key blob is a four-byte bit length, 0x100 = 256, followed by two 32-byte halves,
  // which gives the 68 bytes passed as its length. ECCVerify then carries 68 + 4 + 32 + 64 = 168 =
  // 0xA8 bytes: the digest has a count in front of it, the signature has none.
  const std::string pub_hex = "00000100" + hex(pattern(32, 0x10)) + hex(pattern(32, 0x30));
  const std::vector<BYTE> pub = unhex(pub_hex);
  const std::vector<BYTE> digest = pattern(32, 0xA0);
  const std::vector<BYTE> id = pattern(18, 0x61);
  const std::vector<BYTE> sig = pattern(64, 0x40);
  const std::vector<BYTE> keypair = pattern(196);
  // The lambdas capture the vectors above by reference, so those must stay alive until
  // check_commands returns. ECCSignDataInteractive puts its 30 (0x001E) ahead of the two IDs, and
  // the cancel row reuses INS A2 with nothing but the four header bytes.
  check_commands({
      {"GenECCKeyPair", [] { return B::GenECCKeyPair(1, 2, 256); },
       "80 70 00 00 00 00 08 00 01 00 02 00 00 01 00 00 00", 2000},
      {"ImportECCKeyPair", [&] { return B::ImportECCKeyPair(1, 2, keypair.data(), 196); },
       "80 72 00 00 00 00 C8 0001 0002" + hex(keypair)},
      {"ECCSignData without identity",
       [&] { return B::ECCSignData(1, 2, 2, id.data(), 18, digest.data(), 32); },
       "80 74 02 00 00 00 24 0001 0002" + hex(digest)},
      {"ECCSignData with identity",
       [&] { return B::ECCSignData(1, 2, 0, id.data(), 18, digest.data(), 32); },
       "80 74 00 00 00 00 3A 0001 0002 00000012" + hex(id) + hex(digest)},
      {"ECCSignDataEx",
       [&] { return B::ECCSignDataEx(1, 2, 2, 1, nullptr, 0, digest.data(), 32); },
       "C0 2A 02 01 00 00 24 0001 0002" + hex(digest)},
      {"ECCSignDataInteractive",
       [&] { return B::ECCSignDataInteractive(1, 2, 2, 0, 30, nullptr, 0, digest.data(), 32); },
       "C0 A2 02 00 00 00 26 001E 0001 0002" + hex(digest)},
      {"ECCSignDataInteractiveCancel", [] { return B::ECCSignDataInteractiveCancel(1, 2, 2, 1); },
       "C0 A2 02 01"},
      {"ECCVerify",
       [&] { return B::ECCVerify(pub.data(), 68, digest.data(), 32, sig.data(), 64); },
       "80 76 00 00 00 00 A8" + pub_hex + "00000020" + hex(digest) + hex(sig)},
      {"ImportExtECCKeyPair", [&] { return B::ImportExtECCKeyPair(1, 2, 1, keypair.data(), 196); },
       "C0 2C 01 00 00 00 C8 0001 0002" + hex(keypair)},
      {"GenExtSM2KeyPair", [] { return B::GenExtSM2KeyPair(); }, "C0 80 02 01 00 00 02 01 00 00 00",
       2000},
      {"ExportExtSM2PubKey", [] { return B::ExportExtSM2PubKey(); }, "C0 82 02 00 00 00 00"},
      {"ImportExtECCKeyPairToRam",
       [&] { return B::ImportExtECCKeyPairToRam(keypair.data(), 196); },
       "C0 84 02 00 00 00 C4" + hex(keypair)},
  });
}

// Pins down where counts and IDs sit around the key blob. ECCExportSessionKey places the algorithm
// after the public key: 2 + 2 + 68 + 4 = 76 = 0x4C. The two by-handle builders send identical
// bodies and differ only in P1, 00 against 01.
TEST(EccBuilder, CiphersAndSessionKeys) {
  const std::string pub_hex = "00000100" + hex(pattern(64, 0x10));
  const std::vector<BYTE> pub = unhex(pub_hex);
  // ECCOperation treats its input differently per mode. With P1 01 these 165 bytes get a four-byte
  // count, so Lc is 169 = 0xA9, while with P1 00 the 32-byte digest is sent bare and Lc is 0x20.
  const std::vector<BYTE> cipher = pattern(165, 0x02);
  const std::vector<BYTE> digest = pattern(32, 0xA0);
  const std::vector<BYTE> data = {0x11, 0x22, 0x33};
  check_commands({
      {"ECCExportSessionKey", [&] { return B::ECCExportSessionKey(1, 2, 0x401, pub.data(), 68); },
       "80 78 00 00 00 00 4C 0001 0002" + pub_hex + "00000401 0000"},
      {"ECCExportSessionKeyEx P1 0",
       [&] { return B::ECCExportSessionKeyByHandle(1, 2, 7, pub.data(), 68); },
       "80 80 00 00 00 00 4A 0001 0002 0007" + pub_hex + "0000"},
      {"ECCExportSessionKeyEx P1 1",
       [&] { return B::ECCExportSessionKeyByHandleEx(1, 2, 7, pub.data(), 68); },
       "80 80 01 00 00 00 4A 0001 0002 0007" + pub_hex + "0000"},
      {"ExECCEncrypt", [&] { return B::ExECCEncrypt(pub.data(), 68, data.data(), 3); },
       "80 7A 00 00 00 00 4B" + pub_hex + "00000003 112233 0000"},
      {"ECCPriDecrypt", [&] { return B::ECCPriDecrypt(1, 2, 1, cipher.data(), 165); },
       "C0 28 01 00 00 00 AD 0001 0002 000000A5" + hex(cipher) + "0000"},
      {"ECCOperation decrypt", [&] { return B::ECCOperation(1, cipher.data(), 165); },
       "C0 88 01 00 00 00 A9 000000A5" + hex(cipher) + "0000"},
      {"ECCOperation sign", [&] { return B::ECCOperation(0, digest.data(), 32); },
       "C0 88 00 00 00 00 20" + hex(digest) + "0000"},
  });
}

// Checks the key agreement commands, whose bodies hold two full key blobs and counted IDs. The
// flag of the Ex builders is inverted on the wire: flag 0 gives P1 01 and flag 1 gives P1 00, the
// value the plain builders send. Passing the flag straight through would swap the two forms.
TEST(EccBuilder, KeyAgreement) {
  // The two blobs start their patterns at different values, 0x10 and 0x50, so a builder that
  // swapped the key and the temporary key would fail the comparison.
  const std::string k1 = "00000100" + hex(pattern(64, 0x10));
  const std::string k2 = "00000100" + hex(pattern(64, 0x50));
  const std::vector<BYTE> key = unhex(k1), temp = unhex(k2);
  const std::vector<BYTE> sid = {0x53, 0x49, 0x44}, oid = {0x4F, 0x49};
  // app, cont, alg, two keys, two counted IDs: 8 + 136 + 4 + 3 + 4 + 2 = 157 = 0x9D
  const std::string and_key = "0001 0002 00000401" + k1 + k2 + "00000003 534944 00000002 4F49";
  // Four different bytes in the third field expose a wrong byte order or a shortened value. There
  // is one counted ID here instead of two, so the body is 8 + 136 + 4 + 3 = 151 = 0x97 bytes.
  const std::string key_with = "0001 0002 01020304" + k1 + k2 + "00000003 534944";
  check_commands({
      {"GenerateAgreementDataWithECC",
       [&] { return B::GenerateAgreementDataWithECC(1, 2, 0x401, sid.data(), 3); },
       "80 82 00 00 00 00 0F 0001 0002 00000401 00000003 534944 0000"},
      {"GenerateAgreementDataAndKeyWithECC",
       [&] {
         return B::GenerateAgreementDataAndKeyWithECC(1, 2, 0x401, key.data(), 68, temp.data(), 68,
                                                      sid.data(), 3, oid.data(), 2);
       },
       "80 84 00 00 00 00 9D" + and_key + "0000", 2000},
      {"GenerateAgreementDataAndKeyWithECCEx flag 0",
       [&] {
         return B::GenerateAgreementDataAndKeyWithECCEx(1, 2, 0, 0x401, key.data(), 68,
                                                        temp.data(), 68, sid.data(), 3,
                                                        oid.data(), 2);
       },
       "80 84 01 00 00 00 9D" + and_key + "0000"},
      {"GenerateAgreementDataAndKeyWithECCEx flag 1",
       [&] {
         return B::GenerateAgreementDataAndKeyWithECCEx(1, 2, 1, 0x401, key.data(), 68,
                                                        temp.data(), 68, sid.data(), 3,
                                                        oid.data(), 2);
       },
       "80 84 00 00 00 00 9D" + and_key + "0000"},
      {"GenerateKeyWithECC",
       [&] {
         return B::GenerateKeyWithECC(1, 2, 0x01020304, key.data(), 68, temp.data(), 68,
                                      sid.data(), 3);
       },
       "80 86 00 00 00 00 97" + key_with + "0000"},
      {"GenerateKeyWithECCEx flag 0",
       [&] {
         return B::GenerateKeyWithECCEx(1, 2, 0, 0x01020304, key.data(), 68, temp.data(), 68,
                                        sid.data(), 3);
       },
       "80 86 01 00 00 00 97" + key_with + "0000"},
  });
}

// Tests the limit from both sides. With 3960 data bytes the body is exactly 4096 bytes and a
// command is built; one byte more gives 4097 and the builder refuses. The first check looks only
// at acceptance, since the layout is compared in KeysAndSignatures.
TEST(EccBuilder, WorkBufferLimit) {
  const std::vector<BYTE> pub = pattern(68);
  const std::vector<BYTE> data = pattern(4096);
  const std::vector<BYTE> sig = pattern(64);
  // 68 + 4 + n + 64 must stay within 4096.
  EXPECT_NE(encode(B::ECCVerify(pub.data(), 68, data.data(), 3960, sig.data(), 64)), "refused");
  EXPECT_EQ(encode(B::ECCVerify(pub.data(), 68, data.data(), 3961, sig.data(), 64)), "refused");
  // P1 0 makes the identity part of the body, so a null identity with a length of 5 has to be
  // refused instead of being read or dropped.
  EXPECT_EQ(encode(B::ECCSignData(1, 2, 0, nullptr, 5, data.data(), 32)), "refused");
}

}  // namespace
