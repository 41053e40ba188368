// Token replies: the APDU reply split into data and status word, and the token forms that the
// command layer reads back from reply data (device-information record, SM2 cipher).
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/fuzz_check.h"
#include "skf/apdu/sc_apdu.h"
#include "skf/objects/ecc_token_forms.h"
#include "skf/objects/token_dev_info.h"

namespace {

void CheckReply(const uint8_t* data, size_t size) {
  sc_apdu apdu;
  apdu.set_header(SC_CASE_4_AUTO, SC_CLA_STANDARD, 0xB0, 0x00, 0x00, "reply");
  int rc = apdu.parse_reply(data, size);
  LONG len = -1;
  const BYTE* resp = apdu.response(&len);
  if (size < 2) {
    FUZZ_CHECK(rc == SC_APDU_NO_ENCODING);
    return;
  }
  FUZZ_CHECK(rc == SC_APDU_OK);
  FUZZ_CHECK(len == static_cast<LONG>(size - 2));
  FUZZ_CHECK(apdu.status_word() == static_cast<DWORD>(data[size - 2] * 256 + data[size - 1]));
  FUZZ_CHECK((resp == nullptr) == (len == 0));
  if (len > 0) FUZZ_CHECK(std::memcmp(resp, data, static_cast<size_t>(len)) == 0);

  // A second reply on the same object replaces the first one completely.
  uint8_t sw[2] = {0x90, 0x00};
  FUZZ_CHECK(apdu.parse_reply(sw, sizeof sw) == SC_APDU_OK);
  FUZZ_CHECK(apdu.response(&len) == nullptr && len == 0);
  FUZZ_CHECK(apdu.status_word() == 0x9000);
}

void ReadTokenForms(const uint8_t* data, size_t size) {
  if (size >= skf::kTokenDevInfoSize) {
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    skf::token_record_to_devinfo(data, &info);
  }
  // Cipher blob with room for the largest cipher the reader copies.
  std::vector<uint8_t> room(sizeof(ECCCIPHERBLOB) + 1024, 0);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  bool ok = skf::token_to_cipher(data, size, cipher);
  FUZZ_CHECK(ok == (size >= 105));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copy into an exact-size buffer so that any read past the reply is caught.
  std::vector<uint8_t> reply(data, data + size);
  CheckReply(reply.empty() ? nullptr : reply.data(), reply.size());
  ReadTokenForms(reply.empty() ? nullptr : reply.data(), reply.size());
  return 0;
}
