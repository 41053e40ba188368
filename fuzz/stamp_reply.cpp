// The stamp service's replies to an image conversion: the first byte picks the token reply (even) or
// the conversion reply (odd). Whatever they hold (zero and control bytes, deep nesting), the answer the
// page gets is whole JSON.
#include <cstdint>
#include <string>

#include "common/page_json_check.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/seal/SealTexts.h"
#include "signcom/seal/StampServiceReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  signcom::ResultReply answer;
  if (data[0] % 2 == 0) {
    std::string token;
    if (signcom::StampServiceReply::ReadAccessToken(text, token)) {
      answer.SetData(token);
    } else {
      answer.code = 5;
      answer.msg = signcom::kTextTokenUnreadable;
    }
  } else {
    signcom::StampServiceReply::AnswerConversion(text, answer);
  }
  fuzz::CheckPageReadsJson(answer.ToJson());
  return 0;
}
