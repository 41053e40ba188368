// Seal pictures: a header signed by the token and one subject item go to the seal service in
// AES-protected form; its decrypted reply becomes the answer. Every variant holds the toolkit lock
// from the certificate choice to the end of the exchange.
#include <algorithm>

#include "signcom/cipher/AesText.h"
#include "signcom/log/DailyLog.h"
#include "signcom/http/HttpClient.h"
#include "signcom/seal/SealPictureReply.h"
#include "signcom/seal/SealPictureRequest.h"
#include "signcom/seal/SealTexts.h"
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"
#include "signcom/toolkit/ToolkitCalls.h"
#include "signcom/toolkit/ToolkitTexts.h"

namespace signcom {

// How one seal-picture operation names itself and answers without a toolkit.
struct SealVariant {
  // Prefixes the log lines of the operation; it does not reach the service.
  const char* name;
  int32_t noToolkitCode;
  const char* noToolkitMsg;
};

namespace {

constexpr char kSealPath[] = "/api/websiteSeal/getSealPicInfo";
const SelectionLines kNoSelectionLines = {};

const SealVariant kGetSealPicture = {"getSealPicture", 1, kTextToolkitInitFailed};
const SealVariant kGetSealPictureEx = {"getSealPictureEx", 1, kTextToolkitInitFailed};
// Differs from the other three variants in its answer without a toolkit: code 10 and a text of its
// own instead of code 1.
const SealVariant kGetSealPictureExNoInit = {"getSealPictureExNoInit", 10, kTextPexoLoadFailed};
const SealVariant kGetSealPictureBySubject = {"getSealPictureBySubject", 1, kTextToolkitInitFailed};

// Base64 decoding ends at a line break, so a reply wrapped over lines has to be joined before it
// is decoded.
std::string WithoutLineFeeds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

}  // namespace

std::string PexoWrap::SealPicture(const SealVariant& variant, const std::string& certSubject,
                                  const std::string& subjectItem, const std::string& urlAddr,
                                  const std::string& pinCode) {
  const std::string name = variant.name;
  LogTestTime(name + " begin");
  // One object supplies both the signed header and the info text, so serial number and time stamp
  // are the same in both. The time is taken before the lock, so waiting for the lock adds to the
  // age of the stamp.
  SealPictureRequest request = SealPictureRequest::Now();
  std::string sealAnswer;
  // There are two ways out. A failure is written to reply and comes back as answer; a success
  // leaves reply alone and fills sealAnswer, which has a layout of its own.
  std::string answer = Answer([&](ResultReply& reply) {
    if (!toolkit_) return Fail(reply, variant.noToolkitCode, variant.noToolkitMsg);
    Hold hold(*this);
    ToolkitCalls calls(toolkit_);
    if (!SelectSigningCert(calls, certSubject, pinCode, false, kNoSelectionLines, reply)) return;
    LogTestTime(name + " before AttachSignStr");
    // The signature has to be stored before InfoText is called below, because that text carries
    // it.
    request.signData = calls.AttachSignStr("", request.HeaderText());
    if (!Succeeded(calls, calls.GetErrorCode(), reply)) return;
    LogTestTime(name + " after AttachSignStr");
    // The value comes from the chosen certificate's subject: item "CN" in "CN=Tarn Holder,
    // O=Tarnvale, C=CN" gives "Tarn Holder".
    std::string value = SubjectItemValue(calls.GetCertInfo("SC", 0), subjectItem);
    if (value.empty()) return Fail(reply, 2, kTextSubjectItemMissing);
    std::string response =
        HttpPost_GetSealPicture(urlAddr + kSealPath, SealPictureRequest::BodyText(value), request.InfoText());
    WriteToLog((name + " seal picture http result : %zu").c_str(), response.size());
    if (response.empty()) return Fail(reply, 3, kTextSealRequestFailed);
    SealPictureReply sealReply;
    std::string error;
    // A reply that cannot be decrypted gives an empty text, which is no JSON object, so failed
    // decryption and malformed JSON both end in code 4.
    if (!sealReply.Parse(AesDecryptBase64(WithoutLineFeeds(response)), error)) {
      WriteToLog("parseJson err. %s", error.c_str());
      return Fail(reply, 4, kTextSealReplyUnreadable);
    }
    WriteToLog((name + " seal picture result : %d").c_str(), sealReply.code);
    // A refusal by the service is answered with code 5 and the service's message; its own number
    // appears in the log line above.
    if (sealReply.code != 200) {
      reply.code = 5;
      reply.msg = sealReply.msg;
      return;
    }
    sealAnswer = sealReply.SealAnswer();
    WriteToLog((name + " decryption success\xA3\xAC%zu").c_str(), sealAnswer.size());
  });
  LogTestTime(name + " end");
  // SealAnswer writes at least its JSON frame, so an empty text here means that some step failed.
  return sealAnswer.empty() ? answer : sealAnswer;
}

// The argument names the subject item to send and plays no part in choosing the certificate;
// subject and PIN stay empty.
std::string PexoWrap::getSealPicture(const std::string& certSubjectItem, const std::string& urlAddr) {
  return SealPicture(kGetSealPicture, "", certSubjectItem, urlAddr, "");
}

std::string PexoWrap::getSealPictureEx(const std::string& certSubjectType, const std::string& urlAddr,
                                       const std::string& pinCode) {
  return SealPicture(kGetSealPictureEx, "", certSubjectType, urlAddr, pinCode);
}

std::string PexoWrap::getSealPictureExNoInit(const std::string& certSubjectType, const std::string& urlAddr,
                                             const std::string& pinCode) {
  return SealPicture(kGetSealPictureExNoInit, "", certSubjectType, urlAddr, pinCode);
}

// Passes the caller's certSubject on to the certificate choice, where the other variants pass an
// empty text.
std::string PexoWrap::getSealPictureBySubject(const std::string& certSubject, const std::string& subjectType,
                                              const std::string& urlAddr, const std::string& pinCode) {
  return SealPicture(kGetSealPictureBySubject, certSubject, subjectType, urlAddr, pinCode);
}

}  // namespace signcom
