/*
 * Checks the session key, cipher, digest and MAC builders against fixed APDU bytes. The keyed
 * commands open with the same three two-byte numbers for application, container and key, while the
 * digest commands carry no such prefix. Many rows exist for a boundary: an absent or missing
 * buffer, a key of unusual length, or a body one byte over the limit. Whether a command ends with
 * 0000 matters as well, since those two bytes are Le and not data.
 */
#include <gtest/gtest.h>

#include "skf/apdu/sc_digest_builder.h"
#include "skf/apdu/sc_mac_builder.h"
#include "skf/apdu/sc_session_key_builder.h"
#include "skf/apdu/sc_symm_builder.h"
#include "skf/tests/apdu/apdu_test_util.h"

namespace {

using S = sc_session_key_builder;
using C = sc_symm_builder;
using D = sc_digest_builder;
using M = sc_mac_builder;

TEST(SessionKeyBuilder, Commands) {
  // SetSessionKey always sends a 32-byte key field here, so Lc stays 8 + 32 = 40 = 0x28. This
  // 16-byte key is followed by 16 zero bytes, and the 40-byte key below loses its last 8, with no
  // error in either case.
  const std::vector<BYTE> key16 = pattern(16, 0x40);
  const std::vector<BYTE> key40 = pattern(40, 0x40);
  const std::vector<BYTE> wrapped = pattern(8, 0xC0);
  // This builder has a much smaller limit than the 4096 bytes seen elsewhere. The fixed fields
  // take 2 + 2 + 4 + 2 + 2 = 12 bytes, so a 116-character name fills 128 = 0x80 exactly and 117
  // characters are refused.
  const std::string name116(116, 'k'), name117(117, 'k');
  check_commands({
      {"ExportPublicKey", [] { return S::ExportPublicKey(1, 2, 1); },
       "80 88 01 00 00 00 04 0001 0002 0000"},
      {"ImportSessionKey", [&] { return S::ImportSessionKey(1, 2, 1, 0x401, wrapped.data(), 8); },
       "80 A0 01 00 00 00 14 0001 0002 00000401 00000008" + hex(wrapped) + "0000"},
      {"DestroySessionKey", [] { return S::DestroySessionKey(1, 2, 0x0304); },
       "80 C4 00 00 00 00 06 0001 0002 0304"},
      {"SetSessionKey generate", [] { return S::SetSessionKeyGen(1, 2, 0x401); },
       "C0 10 00 00 00 00 08 00 01 00 02 00 00 04 01 00 00"},
      {"SetSessionKey load pads the key to 32",
       [&] { return S::SetSessionKey(1, 2, 0x401, key16.data(), 16); },
       "C0 12 00 00 00 00 28 0001 0002 00000401" + hex(key16) + repeat("00", 16) + "0000"},
      {"SetSessionKey load cuts the key to 32",
       [&] { return S::SetSessionKey(1, 2, 0x401, key40.data(), 40); },
       "C0 12 00 00 00 00 28 0001 0002 00000401" + hex(key40.data(), 32) + "0000"},
      {"SetSessionKeyFromFile", [] { return S::SetSessionKeyFromFile(1, 2, 0x401, 0x10, "kf"); },
       "C0 12 01 00 00 00 0E 0001 0002 00000401 0010 0002 6B66 0000"},
      {"SetSessionKeyFromFile fills the work buffer",
       [&] { return S::SetSessionKeyFromFile(1, 2, 0x401, 0, name116.c_str()); },
       "C0 12 01 00 00 00 80 0001 0002 00000401 0000 0074" + text_hex(name116) + "0000"},
      {"SetSessionKeyFromFile beyond the work buffer",
       [&] { return S::SetSessionKeyFromFile(1, 2, 0x401, 0, name117.c_str()); }, "refused"},
  });
}

// Encrypt and decrypt are not mirror images: DecryptInit ends with Le and EncryptInit does not,
// though their bodies match. A final call without data still sends the three numbers, so Lc is 6
// and not 0.
TEST(SymmBuilder, Commands) {
  const std::vector<BYTE> iv = pattern(16, 0x70);
  const std::vector<BYTE> data = pattern(16, 0x20);
  // The IV has a two-byte count, followed by two four-byte values, making 6 + 2 + 16 + 8 = 32 =
  // 0x20 with the leading numbers. An IV of length 0 keeps its count as 0000, but a null IV with
  // length 16 is refused.
  const std::string params = "0010" + hex(iv) + "00000001 00000000";
  check_commands({
      {"EncryptInit", [&] { return C::EncryptInit(1, 2, 3, iv.data(), 16, 1, 0); },
       "80 A4 00 00 00 00 20 0001 0002 0003" + params},
      {"EncryptUpdate", [&] { return C::EncryptUpdate(1, 2, 3, data.data(), 16); },
       "80 A8 00 00 00 00 16 0001 0002 0003" + hex(data) + "0000"},
      {"EncryptFinal", [&] { return C::EncryptFinal(1, 2, 3, data.data(), 16); },
       "80 AA 00 00 00 00 16 0001 0002 0003" + hex(data) + "0000"},
      {"DecryptInit ends with Le", [&] { return C::DecryptInit(1, 2, 3, iv.data(), 16, 1, 0); },
       "80 AC 00 00 00 00 20 0001 0002 0003" + params + "0000"},
      {"DecryptUpdate", [&] { return C::DecryptUpdate(1, 2, 3, data.data(), 16); },
       "80 B0 00 00 00 00 16 0001 0002 0003" + hex(data) + "0000"},
      {"DecryptFinal without data", [] { return C::DecryptFinal(1, 2, 3, nullptr, 0); },
       "80 B2 00 00 00 00 06 0001 0002 0003 0000"},
      {"EncryptInit without IV", [] { return C::EncryptInit(1, 2, 3, nullptr, 0, 0, 8); },
       "80 A4 00 00 00 00 10 0001 0002 0003 0000 00000000 00000008"},
      {"EncryptInit with a missing IV", [] { return C::EncryptInit(1, 2, 3, nullptr, 16, 0, 0); },
       "refused"},
  });
}

// The signer key decides whether DigestInit has a body. Without it an ID is silently left out and
// only the header is sent; with it the body is 68 + 4 + 16 = 88 = 0x58 bytes. The algorithm goes
// to P2 and the display flag to P1.
TEST(DigestBuilder, Commands) {
  const std::string key_hex = "00000100" + hex(pattern(64, 0x10));
  const std::vector<BYTE> key = unhex(key_hex);
  const std::vector<BYTE> id = pattern(16, 0x31);
  // DigestFinal changes form with its input. These three bytes give Lc 3, the data and Le, while
  // no data gives a header followed only by an extended Le of zero. In DigestFileUpdate the
  // closing 0064 is Le and repeats the 100 from the body.
  const std::vector<BYTE> data = {0x61, 0x62, 0x63};
  check_commands({
      {"DigestInit without key", [] { return D::DigestInit(1, nullptr, 0, nullptr, 0, 0); },
       "80 B4 00 01"},
      {"DigestInit display flag", [] { return D::DigestInit(2, nullptr, 0, nullptr, 0, 1); },
       "80 B4 01 02"},
      {"DigestInit ID alone is not sent",
       [&] { return D::DigestInit(1, nullptr, 0, id.data(), 16, 0); }, "80 B4 00 01"},
      {"DigestInit with a signer key",
       [&] { return D::DigestInit(1, key.data(), 68, id.data(), 16, 0); },
       "80 B4 00 01 00 00 58" + key_hex + "00000010" + hex(id)},
      {"Digest", [&] { return D::Digest(data.data(), 3); }, "80 B6 00 00 00 00 03 616263 0000"},
      {"DigestUpdate", [&] { return D::DigestUpdate(data.data(), 3, 1); },
       "80 B8 01 00 00 00 03 616263"},
      {"DigestFinal without data", [] { return D::DigestFinal(nullptr, 0); },
       "80 BA 00 00 00 00 00"},
      {"DigestFinal with data", [&] { return D::DigestFinal(data.data(), 3); },
       "80 BA 00 00 00 00 03 616263 0000"},
      {"DigestFileUpdate", [] { return D::DigestFileUpdate(1, 0, 100, "a"); },
       "C0 90 00 00 00 00 09 0001 0000 0064 0001 61 0064"},
  });
}

// MacInit and MacUpdate expect no response data and so end without Le; MacFinal asks for it with
// 0000.
TEST(MacBuilder, Commands) {
  const std::vector<BYTE> iv = pattern(16, 0x70);
  const std::vector<BYTE> data = pattern(32, 0x20);
  check_commands({
      {"MacInit", [&] { return M::MacInit(1, 2, 3, iv.data(), 16, 0, 0); },
       "80 BC 00 00 00 00 20 0001 0002 0003 0010" + hex(iv) + "00000000 00000000"},
      {"MacUpdate", [&] { return M::MacUpdate(1, 2, 3, data.data(), 32); },
       "80 C0 00 00 00 00 26 0001 0002 0003" + hex(data)},
      {"MacFinal", [&] { return M::MacFinal(1, 2, 3, data.data(), 16); },
       "80 C2 00 00 00 00 16 0001 0002 0003" + hex(data.data(), 16) + "0000"},
      {"MacUpdate beyond the work buffer",
       [&] {
         // The three numbers take 6 bytes, so 4091 more make 4097, one over the limit of 4096. The
         // contents do not matter because no command is built.
         std::vector<BYTE> big(4091);
         return M::MacUpdate(1, 2, 3, big.data(), 4091);
       },
       "refused"},
  });
}

}  // namespace
