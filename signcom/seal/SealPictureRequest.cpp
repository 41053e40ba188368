/*
 * Builds the JSON texts of a seal-picture request and picks the subject value it asks about. Now
 * sets serial number and time, the caller has HeaderText signed and stores the result in signData,
 * and InfoText then repeats the same values beside the signature. Nothing may change between those
 * steps, or the signature no longer fits.
 */
#include "signcom/seal/SealPictureRequest.h"

#include <json/value.h>

#include "platform/clock.h"
#include "signcom/cipher/SealServiceKeys.h"
#include "signcom/reply/JsonText.h"

namespace signcom {

namespace {

// For "CN=A,O=B" and key "CN=", start moves from 0 to 3, the comma is at 4, and the result is "A".
std::string ValueAfter(const std::string& dn, const std::string& key) {
  size_t start = dn.find(key);
  if (start == std::string::npos) return "";
  start += key.size();
  size_t end = dn.find(',', start);
  return dn.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

SealPictureRequest SealPictureRequest::Now() {
  SealPictureRequest request;
  request.serialNum = CurrentSealServiceKeys().serialNum;
  request.timestamp = platform::CurrentClock()->UtcMs();
  return request;
}

// Joined by hand to keep this member order; a Json::Value would put appId first.
std::string SealPictureRequest::HeaderText() const {
  return "{\"serialNum\":" + QuotedJsonString(serialNum) + ",\"appId\":\"" + appId +
         "\",\"timestamp\":" + std::to_string(timestamp) + "}";
}

std::string SealPictureRequest::InfoText() const {
  Json::Value original(Json::objectValue);
  original["appId"] = appId;
  original["serialNum"] = serialNum;
  original["timestamp"] = Json::Int64(timestamp);
  Json::Value info(Json::objectValue);
  info["originalData"] = original;
  info["signData"] = signData;
  return CompactJson(info);
}

std::string SealPictureRequest::BodyText(const std::string& subjectValue) {
  Json::Value body(Json::objectValue);
  body["infoStr"] = subjectValue;
  body["sealsGetType"] = "2";
  return CompactJson(body);
}

std::string SubjectItemValue(const std::string& dn, const std::string& item) {
  std::string value = ValueAfter(dn, item + "=");
  return value.empty() ? ValueAfter(dn, item + " ") : value;
}

}  // namespace signcom
