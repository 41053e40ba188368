/*
 * Reads the seal service's decrypted JSON into fields and writes the caller's answer from them.
 * Parse has to succeed with code 200 before SealAnswer is used, since that method writes 200
 * whatever code holds. Messages and seal names change from UTF-8 to ANSI while reading and are
 * written out as they then stand.
 */
#include "signcom/seal/SealPictureReply.h"

#include <json/value.h>

#include "signcom/reply/JsonRead.h"
#include "signcom/reply/JsonText.h"
#include "signcom/text/TextUtil.h"

namespace signcom {

namespace {

constexpr int kSuccess = 200;

}  // namespace

// Seals are appended to items without clearing it, so use a new object per reply.
bool SealPictureReply::Parse(const std::string& reply, std::string& error) {
  text = reply;
  Json::Value root;
  if (!ReadJson(reply, root, error)) return false;
  // Both tests come before asInt, which throws on a value outside the int range. The text "200" is
  // rejected too.
  if (!root.isObject() || !root["code"].isIntegral() || !root["code"].isConvertibleTo(Json::intValue)) {
    error = "code is not a number";
    return false;
  }
  code = root["code"].asInt();
  msg = Utf8ToAnsi(MemberText(root, "msg").c_str());
  if (code != kSuccess) return true;
  const Json::Value& data = root["data"];
  if (data.isNull()) return true;
  if (!data.isArray()) {
    error = "data is not an array";
    return false;
  }
  for (const Json::Value& seal : data) {
    if (!seal.isObject()) {
      error = "a seal is not an object";
      return false;
    }
    items.push_back({MemberText(seal, "sealBase64"), MemberText(seal, "size"), MemberText(seal, "width"),
                     MemberText(seal, "height"), Utf8ToAnsi(MemberText(seal, "sealName").c_str())});
  }
  return true;
}

std::string SealPictureReply::SealAnswer() const {
  Json::Value answer(Json::objectValue);
  answer["code"] = kSuccess;
  Json::Value data(Json::arrayValue);
  for (const SealPictureItem& item : items) {
    Json::Value seal(Json::objectValue);
    seal["height"] = item.height;
    seal["sealBase64"] = item.sealBase64;
    seal["sealName"] = item.sealName;
    seal["size"] = item.size;
    seal["width"] = item.width;
    data.append(seal);
  }
  answer["data"] = data;  // an empty array is written as null
  answer["msg"] = msg;
  return CompactJson(answer);
}

}  // namespace signcom
