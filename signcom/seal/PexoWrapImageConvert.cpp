// Stamp-image conversion: an access token from the stamp service, then the conversion request with it.
// Plain JSON; neither the toolkit nor its lock.
#include <json/reader.h>
#include <json/value.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/http/HttpClient.h"
#include "signcom/log/DailyLog.h"
#include "signcom/reply/JsonText.h"
#include "signcom/seal/SealTexts.h"
#include "signcom/text/TextUtil.h"
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"

namespace signcom {

namespace {

bool ParseObject(const std::string& text, Json::Value& value) {
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors) && value.isObject();
}

// A member as text: numbers and booleans as their text, anything else but a text as empty.
std::string TextOf(const Json::Value& object, const char* name) {
  if (!object.isObject()) return "";
  const Json::Value& value = object[name];
  return value.isString() || value.isNumeric() || value.isBool() ? value.asString() : "";
}

// Leading decimal digits (with a sign) as an int; none, or out of range, gives 0.
int DecimalInt(const std::string& text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  return errno != 0 || value < INT_MIN || value > INT_MAX ? 0 : static_cast<int>(value);
}

}  // namespace

std::string PexoWrap::custom_imageConvert(const std::string& url, const std::string& appid, const std::string& appkey,
                                          const std::string& userId, const std::string& userType,
                                          const std::string& imageType, const std::string& imageBase64,
                                          const std::string& width, const std::string& height) {
  return Answer([&](ResultReply& reply) {
    if (url.empty()) return Fail(reply, 1, kTextStampUrlEmpty);
    if (appid.empty()) return Fail(reply, 2, kTextAppIdEmpty);
    if (appkey.empty()) return Fail(reply, 2, kTextAppKeyEmpty);
    if ((userType == "1" || userType == "2") && userId.empty()) return Fail(reply, 3, kTextUserIdEmpty);
    LogTestTime("custom_imageConvert begin");
    AtExit end([this] { LogTestTime("custom_imageConvert end"); });
    ConfigKeyInfoMgr settings;  // the paths as the file holds them now
    settings.Parse(moduleDir_ + "keydefault.conf");

    Json::Value tokenRequest(Json::objectValue);
    tokenRequest["appid"] = appid;
    tokenRequest["appkey"] = appkey;
    std::string tokenText = PostJson(url + settings.GetToken(), CompactJson(tokenRequest));
    if (tokenText.empty()) return Fail(reply, 4, kTextTokenFailed);
    Json::Value tokenReply;
    if (!ParseObject(tokenText, tokenReply)) return Fail(reply, 5, kTextTokenUnreadable);
    std::string token = TextOf(tokenReply, "status") == "0" ? TextOf(tokenReply["data"], "accessToken") : "";
    WriteToLog("custom_imageConvert token result : %zu", token.size());

    Json::Value request(Json::objectValue);
    request["height"] = DecimalInt(height);
    request["width"] = DecimalInt(width);
    request["imageBase64"] = imageBase64;
    request["imageType"] = imageType;
    request["userId"] = userId;
    request["userType"] = userType;
    std::string stampText = PostJson(url + settings.GetImageConvert() + token, CompactJson(request));
    if (stampText.empty()) return Fail(reply, 6, kTextStampFailed);
    Json::Value stamp;
    if (!ParseObject(stampText, stamp)) return Fail(reply, 7, kTextStampUnreadable);
    std::string status = TextOf(stamp, "status");
    if (status == "0") {
      std::string image = TextOf(stamp["data"], "imageBase64");
      WriteToLog("custom_imageConvert picture result : %zu", image.size());
      reply.SetData(image);
      return;
    }
    int code = DecimalInt(status);
    // A refusal whose status reads as 0 is no success.
    if (code == 0) return Fail(reply, 7, kTextStampUnreadable);
    reply.SetToolkitError(code, Utf8ToAnsi(TextOf(stamp, "message").c_str()));
  });
}

}  // namespace signcom
