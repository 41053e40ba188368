// Stamp-image conversion: an access token from the stamp service, then the conversion request with it.
// Plain JSON; neither the toolkit nor its lock.
#include <json/value.h>

#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/http/HttpClient.h"
#include "signcom/log/DailyLog.h"
#include "signcom/reply/JsonText.h"
#include "signcom/seal/SealTexts.h"
#include "signcom/seal/StampServiceReply.h"
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"

namespace signcom {

// The inputs are checked first, so a bad call costs no request. Two posts follow: the first gets a
// token, the second sends the image with that token appended to its address. Codes 1 to 6 are set
// here, and AnswerConversion supplies 7 or the service's own code.
std::string PexoWrap::custom_imageConvert(const std::string& url, const std::string& appid, const std::string& appkey,
                                          const std::string& userId, const std::string& userType,
                                          const std::string& imageType, const std::string& imageBase64,
                                          const std::string& width, const std::string& height) {
  return Answer([&](ResultReply& reply) {
    if (url.empty()) return Fail(reply, 1, kTextStampUrlEmpty);
    if (appid.empty()) return Fail(reply, 2, kTextAppIdEmpty);
    if (appkey.empty()) return Fail(reply, 2, kTextAppKeyEmpty);
    // Types 1 and 2 need a user id; another type, the empty one included, passes without it.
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
    std::string token;
    if (!StampServiceReply::ReadAccessToken(tokenText, token)) return Fail(reply, 5, kTextTokenUnreadable);
    // The length is logged, which keeps the token itself out of the log.
    WriteToLog("custom_imageConvert token result : %zu", token.size());

    Json::Value request(Json::objectValue);
    // The sizes arrive as text and leave as JSON numbers: "40" is sent as 40, and text without
    // leading digits as 0.
    request["height"] = StampServiceReply::DecimalInt(height);
    request["width"] = StampServiceReply::DecimalInt(width);
    request["imageBase64"] = imageBase64;
    request["imageType"] = imageType;
    request["userId"] = userId;
    request["userType"] = userType;
    // The token is joined on directly, so the configured path has to end where the token belongs,
    // as in "/stamp/convert?accessToken=" followed by "TOK".
    std::string stampText = PostJson(url + settings.GetImageConvert() + token, CompactJson(request));
    if (stampText.empty()) return Fail(reply, 6, kTextStampFailed);
    StampServiceReply::AnswerConversion(stampText, reply);
  });
}

}  // namespace signcom
