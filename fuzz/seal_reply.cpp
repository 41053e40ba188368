// The seal service's decrypted reply: whatever it holds (zero and control bytes, deep nesting), the
// answer the page gets is whole JSON: the seal answer, or the reply of an unreadable (code 4) or refused
// (code 5) service reply.
#include <cstdint>
#include <string>

#include "common/page_json_check.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/seal/SealPictureReply.h"
#include "signcom/seal/SealTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  signcom::SealPictureReply reply;
  std::string error;
  signcom::ResultReply answer;
  if (!reply.Parse(text, error)) {
    answer.code = 4;
    answer.msg = signcom::kTextSealReplyUnreadable;
    fuzz::CheckPageReadsJson(answer.ToJson());
    return 0;
  }
  if (reply.code != 200) {
    answer.code = 5;
    answer.msg = reply.msg;
    fuzz::CheckPageReadsJson(answer.ToJson());
    return 0;
  }
  fuzz::CheckPageReadsJson(reply.SealAnswer());
  return 0;
}
