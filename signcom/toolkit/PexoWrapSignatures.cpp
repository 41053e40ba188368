// Attached signatures of texts and files with a token certificate, and their verification.
#include <json/value.h>

#include "signcom/log/DailyLog.h"
#include "signcom/reply/JsonText.h"
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"
#include "signcom/toolkit/ToolkitCalls.h"
#include "signcom/toolkit/ToolkitTexts.h"

namespace signcom {

// How a text signing operation logs and selects.
struct TextSigning {
  // A format that takes the length of the original as its one %zu value.
  const char* lengthLine;
  const char* begin;
  const char* beforeSign;
  const char* afterSign;
  bool afterSignBeforeCode;  // the after-sign line precedes GetErrorCode (else only on success)
  const char* end;
  // When set, a failed operation leaves no end line in the log; otherwise the end line is written
  // on every way out.
  bool endOnSuccessOnly;
  // Null means the failure is not logged; it still reaches the reply.
  const char* signFailed;
  // The reply code when there is no toolkit pointer: 1 for AttachSign, 10 for AttachSignNoInit.
  int32_t noToolkitCode;
  const char* noToolkitMsg;
  bool alwaysSetCert2;
  const SelectionLines* lines;
};

namespace {

constexpr char kSigningCert[] = "SC";
// The certificate type given to GetCertInfo after a verification, to read the signer's certificate
// instead of a selected one.
constexpr char kVerifiedSigner[] = "VS";
// The same item numbers as in getCertInfo's table, where 0 is strCertDN and 2 is strCertSN.
constexpr int32_t kItemSubject = 0;
constexpr int32_t kItemSerial = 2;

// Filled by position, so the texts must keep the field order of SelectionLines. The last four are
// failure formats that take the code.
const SelectionLines kAttachSignLines = {
    "AttachSign before SetCertChooseType", "AttachSign before SetCert", "AttachSign after SetCert",
    "AttachSign before SetPinCode", "AttachSign after SetPinCode", "AttachSign SetCertChooseType failed, %u",
    "AttachSign SetCert failed, %u", "AttachSign SetCert2 failed, %u", "AttachSign SetPinCode failed, %u"};

// The null entries only silence log lines; a failure in those steps still goes into the reply.
const SelectionLines kNoInitLines = {
    nullptr, "com AttachSignNoInit before SetCert", "com AttachSignNoInit end SetCert",
    "com AttachSignNoInit before SetPinCode", "com AttachSignNoInit end SetPinCode", nullptr, nullptr, nullptr,
    nullptr};

// These two failure lines have no %u, so the code passed along with them does not show in the log.
const SelectionLines kByFileLines = {
    nullptr, nullptr, nullptr, "AttachSignByFile before SetPinCode", "AttachSignByFile after SetPinCode", nullptr,
    "AttachSignByFile SetCert2 empty certDN", "AttachSignByFile SetCert2 certDN ", nullptr};

const TextSigning kAttachSign = {"AttachSign original length : %zu", "AttachSign begin",
                                 "AttachSign before AttachSignStr", "AttachSign after AttachSignStr", false,
                                 "AttachSign end", false, "AttachSign AttachSignStr failed, %u", 1,
                                 kTextToolkitInitFailed, false, &kAttachSignLines};

// Differs from kAttachSign in more than its texts: the after-sign line is also written when
// signing fails, the end line only on success, and SetCert2 is used even for an empty DN.
const TextSigning kAttachSignNoInit = {"AttachSignNoInit original length : %zu", "com AttachSignNoInit begin",
                                       "com AttachSignNoInit before AttachSignStr",
                                       "com AttachSignNoInit after AttachSignStr", true, "com AttachSignNoInit end",
                                       true, nullptr, 10, kTextPexoLoadFailed, true, &kNoInitLines};

void LogFailure(const char* line, int32_t code) {
  if (line) WriteToLog(line, static_cast<unsigned>(code));
}

}  // namespace

// Runs in a fixed order: choose type, certificate, then PIN, stopping at the first non-zero code.
// The caller must hold the toolkit lock and must return at once on false, because the reply is
// already filled.
bool PexoWrap::SelectSigningCert(ToolkitCalls& calls, const std::string& certDN, const std::string& pinCode,
                                 bool alwaysSetCert2, const SelectionLines& lines, ResultReply& reply) {
  auto timing = [this](const char* label) {
    if (label) LogTestTime(label);
  };
  timing(lines.beforeChooseType);
  int32_t code = calls.SetCertChooseType(1);
  if (code != 0) {
    LogFailure(lines.chooseTypeFailed, code);
    // The code is known to be non-zero here, so Succeeded fills the reply and returns false; the
    // same holds for the two returns further down.
    return Succeeded(calls, code, reply);
  }
  timing(lines.beforeSetCert);
  // With an empty DN, AttachSign calls SetCert("SC") while AttachSignNoInit calls SetCert2 with an
  // empty DN. With a DN given, both call SetCert2.
  bool bySetCert = certDN.empty() && !alwaysSetCert2;
  code = bySetCert ? calls.SetCert(kSigningCert) : calls.SetCert2(kSigningCert, certDN, "", "", "", "");
  if (code != 0) {
    LogFailure(bySetCert ? lines.setCertFailed : lines.setCert2Failed, code);
    return Succeeded(calls, code, reply);
  }
  timing(lines.afterSetCert);
  // A missing PIN is no failure: the certificate stays selected and SetPinCode is skipped.
  if (pinCode.empty()) return true;
  timing(lines.beforePin);
  code = calls.SetPinCode(pinCode);
  if (code != 0) {
    LogFailure(lines.pinFailed, code);
    return Succeeded(calls, code, reply);
  }
  timing(lines.afterPin);
  return true;
}

// Common body of AttachSign and AttachSignNoInit, with the differences held in signing. Neither
// variant calls InitializeHeld, so both work with the toolkit in the state earlier calls left it.
std::string PexoWrap::SignText(const std::string& original, const std::string& certDN, const std::string& pinCode,
                               const TextSigning& signing) {
  WriteToLog(signing.lengthLine, original.size());
  LogTestTime(signing.begin);
  // Declared outside the body and before end, because end reads it when the function is left,
  // after Answer has returned.
  bool signedOk = false;
  AtExit end([&] {
    if (signedOk || !signing.endOnSuccessOnly) LogTestTime(signing.end);
  });
  return Answer([&](ResultReply& reply) {
    if (original.empty()) return Fail(reply, 1, kTextSignOriginalEmpty);
    // Checked before the hold, so a call without a toolkit is answered without waiting for the
    // lock.
    if (!toolkit_) return Fail(reply, signing.noToolkitCode, signing.noToolkitMsg);
    Hold hold(*this);
    ToolkitCalls calls(toolkit_);
    if (!SelectSigningCert(calls, certDN, pinCode, signing.alwaysSetCert2, *signing.lines, reply)) return;
    LogTestTime(signing.beforeSign);
    std::string signature = calls.AttachSignStr(certDN, original);
    if (signing.afterSignBeforeCode) LogTestTime(signing.afterSign);
    // AttachSignStr returns only the signature text; whether it is valid shows in this code, so it
    // must be read before the signature goes into the reply.
    int32_t code = calls.GetErrorCode();
    if (code != 0) {
      LogFailure(signing.signFailed, code);
      // The result can be ignored: the code is non-zero, and the call is made only to fill the
      // reply.
      Succeeded(calls, code, reply);
      return;
    }
    if (!signing.afterSignBeforeCode) LogTestTime(signing.afterSign);
    reply.SetData(signature);
    signedOk = true;
  });
}

std::string PexoWrap::AttachSign(const std::string& original, const std::string& certDN, const std::string& pinCode) {
  return SignText(original, certDN, pinCode, kAttachSign);
}

std::string PexoWrap::AttachSignNoInit(const std::string& original, const std::string& certDN,
                                       const std::string& pinCode) {
  return SignText(original, certDN, pinCode, kAttachSignNoInit);
}

// Signs the file origianl into outFile. Only the input path is checked here; an empty outFile goes
// to the toolkit as it is. The end line is logged on success only.
std::string PexoWrap::AttachSignByFile(const std::string& origianl, const std::string& outFile,
                                       const std::string& certDN, const std::string& pinCode) {
  LogTestTime("AttachSignByFile begin");
  return Answer([&](ResultReply& reply) {
    if (origianl.empty()) return Fail(reply, 1, kTextSignFileEmpty);
    if (!toolkit_) return Fail(reply, 1, kTextToolkitInitFailed);
    Hold hold(*this);
    IPexoToolkit* toolkit = toolkit_;
    // Looks again under the lock, since the pointer may have become null while waiting. Code 2
    // tells this case from code 1 of the check before the lock.
    if (!toolkit) return Fail(reply, 2, kTextToolkitInitFailed);
    ToolkitCalls calls(toolkit);
    WriteToLog("AttachSignByFile SetCertChooseType 1");
    // With false, an empty certDN selects through SetCert, as in AttachSign.
    if (!SelectSigningCert(calls, certDN, pinCode, false, kByFileLines, reply)) return;
    LogTestTime("AttachSignByFile before AttachSignByFile");
    std::string result = calls.AttachSignByFile(certDN, origianl, outFile);
    if (!Succeeded(calls, calls.GetErrorCode(), reply)) return;
    LogTestTime("AttachSignByFile after AttachSignByFile");
    reply.SetData(result);
    LogTestTime("AttachSignByFile end");
  });
}

// The caller must already hold the toolkit lock and keep it afterwards, because the signer's
// certificate is read from the same verification. An engaged result with empty text means the
// signature verified over empty content; only nullopt means failure.
std::optional<std::string> PexoWrap::VerifyText(const std::string& signData, ResultReply& reply) {
  if (!InitializeHeld(reply)) return std::nullopt;
  ToolkitCalls calls(toolkit_);
  if (!Succeeded(calls, calls.VerifyAttachedSign(signData), reply)) return std::nullopt;
  return calls.GetOriginal();
}

std::string PexoWrap::VerifyAttachedSign(const std::string& signData, const std::string& original) {
  LogTestTime("VerifyAttachedSign begin");
  AtExit end([this] { LogTestTime("VerifyAttachedSign end"); });
  return Answer([&](ResultReply& reply) {
    if (signData.empty()) return Fail(reply, 1, kTextSignResultEmpty);
    if (original.empty()) return Fail(reply, 1, kTextOriginalEmpty);
    Hold hold(*this);
    std::optional<std::string> content = VerifyText(signData, reply);
    if (!content) return;
    // An exact comparison of the bytes: a signed "abc" checked against "abc" plus a line break
    // answers -1, although the signature itself verified.
    if (*content != original) return Fail(reply, -1, kTextOriginalWrong);
    ToolkitCalls calls(toolkit_);
    // The answer's data is the signer's subject, not the signed content.
    reply.SetData(calls.GetCertInfo(kVerifiedSigner, kItemSubject));
    WriteToLog("PexoWrap::VerifyAttachedSign success");
  });
}

std::string PexoWrap::VerifyAttachedSignEx(const std::string& signData, const std::string& original) {
  LogTestTime("VerifyAttachedSignEx begin");
  AtExit end([this] { LogTestTime("VerifyAttachedSignEx end"); });
  return Answer([&](ResultReply& reply) {
    if (signData.empty()) return Fail(reply, 1, kTextSignResultEmpty);
    Hold hold(*this);
    std::optional<std::string> content = VerifyText(signData, reply);
    if (!content) return;
    // An empty original skips the comparison. The reply then carries CertDN and the signed content
    // as Original; with a matching original it carries CertDN alone.
    if (!original.empty() && *content != original) return Fail(reply, -1, kTextOriginalWrong);
    ToolkitCalls calls(toolkit_);
    Json::Value data(Json::objectValue);
    data["CertDN"] = calls.GetCertInfo(kVerifiedSigner, kItemSubject);
    if (original.empty()) data["Original"] = *content;
    else WriteToLog("VerifyAttachedSignEx success");
    reply.SetData(CompactJson(data));
  });
}

// Does not initialise the toolkit, unlike the two text verifications; it only requires that the
// pointer exists. srcSavePath is passed to the toolkit unchecked, and only after the signature has
// verified.
std::string PexoWrap::VerifyAttachSignByFile(const std::string& signFile, const std::string& srcSavePath) {
  return Answer([&](ResultReply& reply) {
    if (signFile.empty()) return Fail(reply, 1, kTextSignedFileEmpty);
    Hold hold(*this);
    IPexoToolkit* toolkit = toolkit_;
    if (!toolkit) return Fail(reply, 1, kTextToolkitInitFailed);
    ToolkitCalls calls(toolkit);
    if (!Succeeded(calls, calls.VerifyAttachSignByFile(signFile), reply)) return;
    Json::Value data(Json::objectValue);
    data["CertDN"] = calls.GetCertInfo(kVerifiedSigner, kItemSubject);
    data["CertSN"] = calls.GetCertInfo(kVerifiedSigner, kItemSerial);
    data["FileName"] = calls.GetOriginalFile(srcSavePath);
    reply.SetData(CompactJson(data));
  });
}

}  // namespace signcom
