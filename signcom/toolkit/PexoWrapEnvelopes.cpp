// Digital envelopes for a chosen encryption certificate, file encryption, random texts and the
// toolkit's PIN dialog.
#include "signcom/toolkit/PexoWrap.h"
#include "signcom/toolkit/PexoWrapHold.h"
#include "signcom/toolkit/RandomText.h"
#include "signcom/toolkit/ToolkitCalls.h"
#include "signcom/toolkit/ToolkitTexts.h"

namespace signcom {

namespace {

constexpr char kEncryptionCert[] = "EC";

}  // namespace

// The && stops at the first failure, so SetCert2 is not reached when SetCertChooseType fails, and
// reply keeps that first error. Empty subject or sn values are passed on unchecked.
bool PexoWrap::SelectEnvelopeCert(ToolkitCalls& calls, const std::string& subject, const std::string& sn,
                                  ResultReply& reply) {
  return Succeeded(calls, calls.SetCertChooseType(1), reply) &&
         Succeeded(calls, calls.SetCert2(kEncryptionCert, subject, sn, "", "", ""), reply);
}

std::string PexoWrap::EncryptEnvelop(const std::string& strsrc, const std::string& strSubject,
                                     const std::string& strSN) {
  return Answer([&](ResultReply& reply) {
    // An empty source answers code 2 here, whereas an empty envelope in DecryptEnvelop answers
    // code 1.
    if (strsrc.empty()) return Fail(reply, 2, kTextEnvelopeSourceEmpty);
    Hold hold(*this);
    if (!InitializeHeld(reply)) return;
    ToolkitCalls calls(toolkit_);
    if (!SelectEnvelopeCert(calls, strSubject, strSN, reply)) return;
    std::string envelope = calls.EncryptEnvelop(strsrc);
    // EncryptEnvelop returns only the envelope text, so success has to be read from GetErrorCode
    // before that text is used.
    if (!Succeeded(calls, calls.GetErrorCode(), reply)) return;
    reply.SetData(envelope);
  });
}

std::string PexoWrap::DecryptEnvelop(const std::string& strEnvelop, const std::string& strSubject,
                                     const std::string& strSN) {
  return Answer([&](ResultReply& reply) {
    if (strEnvelop.empty()) return Fail(reply, 1, kTextEnvelopeEmpty);
    Hold hold(*this);
    if (!InitializeHeld(reply)) return;
    ToolkitCalls calls(toolkit_);
    if (!SelectEnvelopeCert(calls, strSubject, strSN, reply)) return;
    if (!Succeeded(calls, calls.DecryptEnvelop(strEnvelop), reply)) return;
    // DecryptEnvelop returns just a code and the content is fetched by this second call, so both
    // must stay under the same hold.
    reply.SetData(calls.GetOriginal());
  });
}

// Both directions share the checks: an empty key answers code 1, an empty path code 2. On success
// the data is outPath, not the content of the file.
std::string PexoWrap::FileCipher(const std::string& symmkey, const std::string& inPath, const std::string& outPath,
                                 bool decrypt) {
  return Answer([&](ResultReply& reply) {
    if (symmkey.empty()) return Fail(reply, 1, kTextKeyEmpty);
    if (inPath.empty() || outPath.empty()) return Fail(reply, 2, kTextFilesEmpty);
    Hold hold(*this);
    if (!InitializeHeld(reply)) return;
    ToolkitCalls calls(toolkit_);
    if (decrypt) {
      // A failure here ends the call before DecryptFile is tried.
      if (!Succeeded(calls, calls.SetAlgorithm("SHA1", "DES3"), reply)) return;
      if (!Succeeded(calls, calls.DecryptFile(symmkey, inPath, outPath), reply)) return;
    } else if (!Succeeded(calls, calls.EncryptFile(symmkey, inPath, outPath), reply)) {
      return;
    }
    reply.SetData(outPath);
  });
}

std::string PexoWrap::EncryptFromFile(const std::string& symmkey, const std::string& srcFilePath,
                                      const std::string& resultFilePath) {
  return FileCipher(symmkey, srcFilePath, resultFilePath, false);
}

// Despite its name, srcFilePath is where the decrypted file goes; selFilePath is the input.
// FileCipher takes the input path first.
std::string PexoWrap::DecryptFromFile(const std::string& symmkey, const std::string& selFilePath,
                                      const std::string& srcFilePath) {
  return FileCipher(symmkey, selFilePath, srcFilePath, true);
}

std::string PexoWrap::RandomNumber(int number) {
  return Answer([&](ResultReply& reply) {
    // Lengths from 1 to kMaxRandomLength pass. The lower bound also protects the cast below, where
    // -1 would become a huge size_t. No hold is taken, because the toolkit is not used.
    if (number <= 0 || number > kMaxRandomLength) return Fail(reply, -1, kTextKeyLengthMissing);
    std::optional<std::string> text = RandomText(static_cast<size_t>(number));
    if (!text) return Fail(reply, -1, "random source failed");
    reply.SetData(*text);
  });
}

// Sets the toolkit's force switch, 1 for ForcePinDialog and 0 for CancelPinDialog. It does not
// initialise, so a toolkit pointer that is still null is answered with code 1.
std::string PexoWrap::PinDialog(int32_t force) {
  return Answer([&](ResultReply& reply) {
    Hold hold(*this);
    IPexoToolkit* toolkit = toolkit_;
    if (!toolkit) return Fail(reply, 1, kTextToolkitInitFailed);
    ToolkitCalls calls(toolkit);
    Succeeded(calls, calls.SetForcePinDialog(force), reply);
  });
}

std::string PexoWrap::ForcePinDialog() { return PinDialog(1); }

std::string PexoWrap::CancelPinDialog() { return PinDialog(0); }

}  // namespace signcom
