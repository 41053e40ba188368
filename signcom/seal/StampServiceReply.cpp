/*
 * Interprets the stamp service's token reply and conversion reply. Both must be JSON objects whose
 * status "0" means success; the token is handed back to the caller, while the image or the refusal
 * goes straight into the ResultReply.
 */
#include "signcom/seal/StampServiceReply.h"

#include <json/value.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "signcom/log/DailyLog.h"
#include "signcom/reply/JsonRead.h"
#include "signcom/seal/SealTexts.h"
#include "signcom/text/TextUtil.h"
#include "signcom/toolkit/PexoWrapHold.h"

namespace signcom {

namespace {

constexpr int kStampUnreadable = 7;

bool ParseObject(const std::string& text, Json::Value& value) {
  std::string errors;
  return ReadJson(text, value, errors) && value.isObject();
}

}  // namespace

// strtol reports overflow through errno and does not reset it, hence the 0 beforehand. The int
// limits matter where long is wider: "40px" gives 40, "99999999999" gives 0.
int StampServiceReply::DecimalInt(const std::string& text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  return errno != 0 || value < INT_MIN || value > INT_MAX ? 0 : static_cast<int>(value);
}

bool StampServiceReply::ReadAccessToken(const std::string& text, std::string& token) {
  Json::Value reply;
  if (!ParseObject(text, reply)) return false;
  // A refused token request still counts as readable: the result is true with an empty token.
  token = MemberText(reply, "status") == "0" ? MemberText(reply["data"], "accessToken") : "";
  return true;
}

void StampServiceReply::AnswerConversion(const std::string& text, ResultReply& reply) {
  Json::Value stamp;
  if (!ParseObject(text, stamp)) return Fail(reply, kStampUnreadable, kTextStampUnreadable);
  std::string status = MemberText(stamp, "status");
  if (status == "0") {
    std::string image = MemberText(stamp["data"], "imageBase64");
    WriteToLog("custom_imageConvert picture result : %zu", image.size());
    reply.SetData(image);
    return;
  }
  int code = DecimalInt(status);
  // A refusal whose status reads as 0 is no success.
  if (code == 0) return Fail(reply, kStampUnreadable, kTextStampUnreadable);
  reply.SetToolkitError(code, Utf8ToAnsi(MemberText(stamp, "message").c_str()));
}

}  // namespace signcom
