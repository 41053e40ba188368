// Certificate information and lists of the token certificates, and the PIN-dialog switch.
#include <json/value.h>

#include "signcom/log/DailyLog.h"
#include "signcom/reply/JsonText.h"
#include "signcom/text/AnsiTexts.h"
#include "signcom/toolkit/CertListFilter.h"
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"
#include "signcom/toolkit/ToolkitCalls.h"
#include "signcom/toolkit/ToolkitTexts.h"

namespace signcom {

namespace {

// Pairs an item number passed to the toolkit's GetCertInfo with the JSON key its text gets in the
// getCertInfo reply.
struct CertInfoItem {
  int32_t item;
  const char* key;
};

// Adding a row is enough to add an item to the reply, since getCertInfo walks the whole table. The
// keys go out exactly as spelled here, so changing a spelling changes what callers have to read.
const CertInfoItem kCertInfoItems[] = {
    {-1, "strCertBase64"}, {0, "strCertDN"}, {1, "strCertIssuserDN"}, {2, "strCertSN"},
    {5, "beginDate"},      {6, "endDate"},   {9, "userName"},
};

struct CertTypeCode {
  int certType;
  const char* chooseType;
};

const CertTypeCode kCertTypeCodes[] = {{1, "SC"}, {2, "EC"}};

// Null for a type outside the table, which ListAnswer turns into a reply with code 1: 2 gives
// "EC", 3 gives null.
const char* ChooseTypeOf(int certType) {
  for (const CertTypeCode& code : kCertTypeCodes)
    if (code.certType == certType) return code.chooseType;
  return nullptr;
}

struct PinDialogValue {
  const char* val;
  int32_t enable;
};

// The text is compared exactly, so "1" switches on and "0" off, while "01" or an empty text
// matches no row and gets the wrong-parameter reply.
const PinDialogValue kPinDialogValues[] = {{"1", 1}, {"0", 0}};

}  // namespace

// The log lines of a certificate list operation.
struct CertListing {
  const char* begin;
  const char* end;
  // Used as the format itself and takes the error code as one unsigned value; succeeded is only an
  // argument of "%s" and takes none.
  const char* failed;
  const char* succeeded;
};

namespace {

const CertListing kCertList = {"getCertList begin", "getCertList end", "PexoWrap::getCertList GetCertLists wrong, %u",
                               "PexoWrap::getCertList succsee"};
const CertListing kCertListEx = {"getCertListEx begin", "getCertListEx end",
                                 "PexoWrap::getCertListEx GetCertLists wrong, %u",
                                 "PexoWrap::getCertListEx GetCertLists success"};

}  // namespace

std::string PexoWrap::getCertInfo(const std::string& strCertType, const std::string& strCertDN,
                                  const std::string& strCertSN, const std::string& strCertEmail,
                                  const std::string& strCertIssuserDN, const std::string& lCertChooseType,
                                  const std::string& strCertNameType) {
  LogTestTime("getCertInfo begin");
  AtExit end([this] { LogTestTime("getCertInfo end"); });
  // Filled by the last step of the body, so it is still empty after any failure. The return below
  // then falls back to the text Answer made from reply.
  std::string objectAnswer;
  std::string answer = Answer([&](ResultReply& reply) {
    if (strCertType.empty()) return Fail(reply, 1, kTextCertTypeEmpty);
    if (strCertNameType.empty()) return Fail(reply, 1, kTextCertNameTypeEmpty);
    // Taken after the parameter checks, so a call with missing arguments is answered without
    // waiting for the lock.
    Hold hold(*this);
    if (!InitializeHeld(reply)) return;
    ToolkitCalls calls(toolkit_);
    // An empty value leaves the toolkit's setting untouched. Otherwise only "0" gives 0; "1", "2"
    // or "abc" all give 1.
    if (!lCertChooseType.empty() && !Succeeded(calls, calls.SetCertChooseType(lCertChooseType == "0" ? 0 : 1), reply))
      return;
    int32_t code = calls.SetCert2(strCertType, strCertDN, strCertSN, strCertEmail, strCertIssuserDN, strCertNameType);
    WriteToLog("PexoWrap::getCertInfo SetCert2 rtn, %u", static_cast<unsigned>(code));
    if (!Succeeded(calls, code, reply)) {
      WriteToLog("PexoWrap::getCertInfo SetCert2 wrong, %u", static_cast<unsigned>(code));
      return;
    }
    Json::Value data(Json::objectValue);
    for (const CertInfoItem& item : kCertInfoItems) data[item.key] = calls.GetCertInfo(strCertType, item.item);
    // The item calls return text and no code, so the error code is asked for once after the loop,
    // before the data goes into an answer.
    if (!Succeeded(calls, calls.GetErrorCode(), reply)) return;
    WriteToLog("PexoWrap::getCertInfo SetCert2 get cert info ok");
    // The success answer is built here by hand with data as a nested JSON object; reply is left
    // unused on this path.
    Json::Value object(Json::objectValue);
    object["code"] = 0;
    object["msg"] = kTextSuccess;
    object["data"] = data;
    objectAnswer = StyledJson(object);
  });
  return objectAnswer.empty() ? answer : objectAnswer;
}

// Shared body of both list operations: it maps the type, initialises under the hold, fetches the
// list and lets dataOf shape it. dataOf runs only after the toolkit reported code 0.
std::string PexoWrap::ListAnswer(int certType, const std::string& certDN, const CertListing& listing,
                                 const std::function<std::string(const std::string&)>& dataOf) {
  LogTestTime(listing.begin);
  AtExit end([&] { LogTestTime(listing.end); });
  return Answer([&](ResultReply& reply) {
    const char* chooseType = ChooseTypeOf(certType);
    if (!chooseType) return Fail(reply, 1, kTextCertTypeWrong);
    Hold hold(*this);
    if (!InitializeHeld(reply)) return;
    ToolkitCalls calls(toolkit_);
    std::string list = calls.GetCertLists(chooseType, certDN);
    int32_t code = calls.GetErrorCode();
    if (!Succeeded(calls, code, reply)) {
      WriteToLog(listing.failed, static_cast<unsigned>(code));
      return;
    }
    // The lock is still held while dataOf runs, so dataOf must not take a plain Hold itself; a
    // second take on the same thread fails.
    reply.data = dataOf(list);
    WriteToLog("%s", listing.succeeded);
  });
}

std::string PexoWrap::getCertList(int certType) {
  return ListAnswer(certType, "", kCertList, [](const std::string& list) { return list; });
}

// certDN narrows the list inside the toolkit, while strCertNameType is applied afterwards by
// FilterCertList to the text that came back.
std::string PexoWrap::getCertListEx(int certType, const std::string& certDN, const std::string& strCertNameType) {
  return ListAnswer(certType, certDN, kCertListEx,
                    [&](const std::string& list) { return FilterCertList(list, strCertNameType); });
}

std::string PexoWrap::EnablePinDialog(const std::string& val) {
  return Answer([&](ResultReply& reply) {
    Hold hold(*this);
    for (const PinDialogValue& value : kPinDialogValues) {
      if (val != value.val) continue;
      // Reads the atomic pointer once, so the null check and the calls use the same value. No
      // initialisation is done here; the toolkit only has to exist.
      IPexoToolkit* toolkit = toolkit_;
      if (!toolkit) return Fail(reply, 1, kTextToolkitInitFailed);
      ToolkitCalls calls(toolkit);
      Succeeded(calls, calls.SetEnablePinDialog(value.enable), reply);
      return;
    }
    Fail(reply, 1, kTextParameterWrong);
  });
}

}  // namespace signcom
