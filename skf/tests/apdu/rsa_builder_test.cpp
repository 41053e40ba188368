/*
 * Checks the RSA command builders against hand-written APDU bytes, then probes how they handle a
 * key sent in pieces and input at the size limit. Rows go through check_commands, which receives a
 * lambda and the expected hex, or the word refused where the builder must not produce a command.
 * Chaining shows up only in the class byte, where bit 0x10 turns C0 into D0.
 */
#include "skf/apdu/sc_rsa_builder.h"

#include <gtest/gtest.h>

#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using B = sc_rsa_builder;

// Counts are not uniform across these commands, so each layout is fixed separately. RSAVerify puts
// a four-byte count before the data and a two-byte count before the signature: 136 + 4 + 35 + 2 +
// 128 = 305 = 0x131. RSAVerifyEx counts the data but not the signature: 2 + 2 + 4 + 4 + 8 = 20 =
// 0x14.
TEST(RsaBuilder, Commands) {
  // 1024-bit public key in token form: bit length, modulus, exponent.
  const std::string pub_hex = "00000400" + hex(pattern(128, 0x20)) + "00010001";
  // The blob is 4 + 128 + 4 = 136 bytes, the length handed to the builders below.
  // RSAExportSessionKey puts the algorithm before it, giving 2 + 2 + 4 + 136 = 144 = 0x90.
  const std::vector<BYTE> pub = unhex(pub_hex);
  const std::vector<BYTE> d35 = pattern(35, 0x90);
  const std::vector<BYTE> sig = pattern(128, 0x05);
  const std::vector<BYTE> d4 = {0xD1, 0xD2, 0xD3, 0xD4};
  const std::vector<BYTE> wrapped = {0xE1, 0xE2, 0xE3, 0xE4};
  check_commands({
      {"GenRSAKeyPair", [] { return B::GenRSAKeyPair(1, 2, 2048); },
       "80 54 00 00 00 00 06 00 01 00 02 08 00 00 00", 30000},
      {"ImportRSAKeyPair",
       [&] { return B::ImportRSAKeyPair(1, 2, 0x401, 4, wrapped.data(), 0, 0x100); },
       "80 56 00 00 00 00 18 0001 0002 00000401 00000004 E1E2E3E4 00000000 00000100"},
      {"RSASignData", [&] { return B::RSASignData(1, 2, 2, 0x80, d35.data(), 35); },
       "80 58 02 80 00 00 27 0001 0002" + hex(d35)},
      {"RSAVerify",
       [&] { return B::RSAVerify(2, 0x80, pub.data(), 136, d35.data(), 35, sig.data(), 128); },
       "80 5E 02 80 00 01 31" + pub_hex + "00000023" + hex(d35) + "0080" + hex(sig)},
      {"RSAExportSessionKey",
       [&] { return B::RSAExportSessionKey(1, 2, 0x401, pub.data(), 136); },
       "80 5A 00 00 00 00 90 0001 0002 00000401" + pub_hex + "0000"},
      {"RSAExportSessionKeyEx", [&] { return B::RSAExportSessionKeyEx(1, 2, 5, pub.data(), 136); },
       "80 5C 00 00 00 00 8E 0001 0002 0005" + pub_hex + "0000"},
      {"ExRSAPubKeyOperation",
       [&] { return B::ExRSAPubKeyOperation(pub.data(), 136, d4.data(), 4); },
       "80 60 00 00 00 00 90" + pub_hex + "00000004 D1D2D3D4 0000"},
      {"ExRSAPubKeyEncrypt", [&] { return B::ExRSAPubKeyEncrypt(pub.data(), 136, d4.data(), 4); },
       "80 60 01 00 00 00 90" + pub_hex + "00000004 D1D2D3D4 0000"},
      {"RSAPublic", [&] { return B::RSAPublic(1, 2, 1, d4.data(), 4); },
       "C0 14 01 00 00 00 08 0001 0002 D1D2D3D4 0000"},
      {"RSAPrivate", [&] { return B::RSAPrivate(1, 2, 0, d4.data(), 4); },
       "C0 16 00 00 00 00 08 0001 0002 D1D2D3D4 0000"},
      {"RSAEncrypt", [&] { return B::RSAEncrypt(1, 2, 1, d4.data(), 4); },
       "C0 18 01 00 00 00 08 0001 0002 D1D2D3D4 0000"},
      {"RSADecrypt", [&] { return B::RSADecrypt(0x0102, 0x0304, 0, d4.data(), 4); },
       "C0 1A 00 00 00 00 08 0102 0304 D1D2D3D4 0000"},
      {"RSASignEx", [&] { return B::RSASignEx(1, 2, 1, 3, d4.data(), 4); },
       "C0 1C 01 03 00 00 08 0001 0002 D1D2D3D4 0000"},
      {"RSASignInteractive", [&] { return B::RSASignInteractive(1, 2, 1, 3, 60, d4.data(), 4); },
       "C0 A0 01 03 00 00 0A 003C 0001 0002 D1D2D3D4 0000"},
      {"RSASignInteractiveCancel", [] { return B::RSASignInteractiveCancel(1, 2, 1, 3); },
       "C0 A0 01 03"},
      {"RSAVerifyEx",
       [&] { return B::RSAVerifyEx(1, 2, 1, 3, d4.data(), 4, sig.data(), 8); },
       "C0 1E 01 03 00 00 14 0001 0002 00000004 D1D2D3D4" + hex(sig.data(), 8)},
      {"ImportExtRSAKeyPair", [] { return B::ImportExtRSAKeyPair(1, 2, 1); },
       "C0 20 01 00 00 00 04 0001 0002"},
      {"ImportExtRSAKeyPair chained",
       [] {
         sc_apdu_ptr a = B::ImportExtRSAKeyPair(1, 2, 0);
         // Setting the chaining bit after the build changes CLA from C0 to D0 and leaves the
         // header, Lc and body as in the unchained row above.
         a->set_chained();
         return a;
       },
       "D0 20 00 00 00 00 04 0001 0002"},
      {"DeleteKeyPair", [] { return B::DeleteKeyPair(1, 2, 1); }, "C0 22 01 00 00 00 04 0001 0002"},
      {"DeleteCertificate", [] { return B::DeleteCertificate(1, 2, 0); },
       "C0 24 00 00 00 00 04 0001 0002"},
      {"GenRSAKeyPairEx", [] { return B::GenRSAKeyPairEx(1, 2, 1, 1024); },
       "C0 26 01 00 00 00 06 0001 0002 0400 0000", 30000},
      {"GenExtRSAKeyPair", [] { return B::GenExtRSAKeyPair(1024); },
       "C0 80 01 01 00 00 02 04 00 00 00", 30000},
      {"ExportExtRSAPubKey", [] { return B::ExportExtRSAPubKey(); }, "C0 82 01 00 00 00 00"},
      {"RSAOperation", [&] { return B::RSAOperation(1, sig.data(), 128); },
       "C0 86 01 00 00 00 80" + hex(sig) + "0000"},
  });
}

// The last argument marks the final piece: 0 yields the chained class D0, 1 yields C0. Each body
// is the raw piece with no offset or count of its own, so the order of sending is all that places
// the bytes. The pieces are 268 = 0x10C and 896 = 0x380 bytes, together 1164.
TEST(RsaBuilder, KeyPairToRamInTwoPieces) {
  const std::vector<BYTE> blob = pattern(1164);
  check_commands({
      {"first piece", [&] { return B::ImportExtRsaKeyPairToRam(blob.data(), 268, 0); },
       "D0 84 01 00 00 01 0C" + hex(blob.data(), 268)},
      {"last piece", [&] { return B::ImportExtRsaKeyPairToRam(blob.data() + 268, 896, 1); },
       "C0 84 01 00 00 03 80" + hex(blob.data() + 268, 896)},
  });
}

// The two IDs take 4 bytes of the 4096-byte limit. So 4092 data bytes fill it exactly, with Lc
// 0x1000, and 4093 are refused. The last row shows that a null pointer with a non-zero length is
// refused too.
TEST(RsaBuilder, WorkBufferLimit) {
  const std::vector<BYTE> data = pattern(4093);
  check_commands({
      {"fills the work buffer", [&] { return B::RSASignData(1, 2, 2, 0x80, data.data(), 4092); },
       "80 58 02 80 00 10 00 0001 0002" + hex(data.data(), 4092)},
      {"beyond the work buffer", [&] { return B::RSASignData(1, 2, 2, 0x80, data.data(), 4093); },
       "refused"},
      {"missing bytes", [&] { return B::RSADecrypt(1, 2, 0, nullptr, 16); }, "refused"},
  });
}

}  // namespace
