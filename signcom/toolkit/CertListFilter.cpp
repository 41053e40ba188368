/*
 * Parses the list, picks the rule for nameType and rebuilds each fitting entry with four text
 * members, dropping any others. Unreadable text, a value that is no array, an unknown nameType and
 * a list without a match all end in the same null result.
 */
#include "signcom/toolkit/CertListFilter.h"

#include <json/value.h>

#include "signcom/log/DailyLog.h"
#include "signcom/reply/JsonRead.h"
#include "signcom/reply/JsonText.h"

namespace signcom {

namespace {

struct NameTypeRule {
  const char* nameType;
  const char* certType;  // null: every entry
};

const NameTypeRule kNameTypeRules[] = {{"0", nullptr}, {"1", "RSA"}, {"2", "SM2"}};

const NameTypeRule* RuleOf(const std::string& nameType) {
  for (const NameTypeRule& rule : kNameTypeRules)
    if (nameType == rule.nameType) return &rule;
  return nullptr;
}

Json::Value ParseList(const std::string& listText) {
  Json::Value list;
  std::string message;
  if (!ReadJson(listText, list, message)) {
    WriteToLog("parseJson err. %s", message.c_str());
    return Json::Value();
  }
  // Iterating a JSON object would visit its members, so anything but an array becomes null, which
  // the caller's loop passes over.
  return list.isArray() ? list : Json::Value();
}

}  // namespace

std::string FilterCertList(const std::string& listText, const std::string& nameType) {
  Json::Value list = ParseList(listText);
  const NameTypeRule* rule = RuleOf(nameType);
  Json::Value kept;  // null until an entry is kept
  if (rule) {
    for (const Json::Value& entry : list) {
      std::string certType = MemberText(entry, "certtype");
      // With "2" an "RSA" entry is skipped; with "0" the rule's certType is null and nothing is.
      if (rule->certType && certType != rule->certType) continue;
      Json::Value out(Json::objectValue);
      out["certtype"] = certType;
      out["dn"] = MemberText(entry, "dn");
      out["sn"] = MemberText(entry, "sn");
      out["type"] = MemberText(entry, "type");
      kept.append(out);
    }
  }
  return CompactJson(kept);
}

}  // namespace signcom
