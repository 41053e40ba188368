/*
 * Forwards each call on the object to one worker, wrapped in a lambda that MethodAnswer runs
 * before the method returns. The argument conversions sit inside that lambda, so an exception from
 * them becomes a reply just like one from the worker. Construction registers the key managers
 * first and then sets up the toolkit. After that the token queries use keyManagers_, certificate
 * matching goes to free functions, and the other workers reach the toolkit through Wrap().
 * setInitParamIn stands apart because it answers a LONG and has its own try block.
 */
#include "signcom/object/SignCom.h"

#include "signcom/log/DailyLog.h"
#include "signcom/object/BstrArgs.h"
#include "signcom/object/MethodAnswer.h"
#include "signcom/toolkit/PexoWrap.h"

namespace signcom {

namespace {

// One module object for all instances, kept at namespace scope and reached from outside through
// CSignCom::Module().
platform::ComModule g_module;

// One log line of the object; a failing log stays quiet.
void Log(const char* format, const char* name) {
  // The destructor logs through here too, and an exception leaving a destructor would end the
  // process, so nothing may escape.
  try {
    WriteToLog(format, name);
  } catch (...) {
  }
}

// Answer between the method's "begin" and "end" log lines.
template <class Worker>
HRESULT LoggedAnswer(const char* method, BSTR* out, Worker worker) {
  // The line carries the method name alone; arguments such as a pin are not passed to the log
  // here.
  Log("CSignCom::%s begin", method);
  // MethodAnswer swallows what the worker throws and returns S_OK in every case, so its result can
  // be dropped and the "end" line follows a failed call as well.
  MethodAnswer(out, worker);
  Log("CSignCom::%s end", method);
  return S_OK;
}

// Each call of this sits inside a worker or a try block, so an exception while the singleton is
// fetched is handled there. Keep new calls inside one too.
PexoWrap& Wrap() { return *ToolkitSingleton(); }

}  // namespace

// Repeats the declaration only; the value stays in the class. Since C++17 a static constexpr
// member is implicitly inline and needs no separate definition.
constexpr char CSignCom::kVersion[];

platform::ComModule& CSignCom::Module() { return g_module; }

CSignCom::CSignCom() { Initialize(); }

// Only logs. keyManagers_ is destroyed after this body, while the toolkit wrapper belongs to the
// singleton and is left as it is.
CSignCom::~CSignCom() { Log("SignBenchCom CSignCom  %s", "release"); }

// The key managers come first and do not depend on the toolkit, so the token queries have their
// map even when the toolkit set-up below throws.
void CSignCom::Initialize() {
  Log("SignBenchCom CSignCom  Initialize %s", "begin");
  InitUsbKey();
  // Create has to come before Initialize, and both share one try block: if Create throws,
  // Initialize is skipped. The exception is dropped, so the object exists either way and
  // pexo_initialize can run the second step again later.
  try {
    PexoWrap& wrap = Wrap();
    wrap.Create();
    wrap.Initialize();
  } catch (...) {
  }
  Log("SignBenchCom CSignCom  Initialize %s", "end");
}

// Each pair is the name used as key in keyManagers_ and the DLL handed to the KeyManager.
// Supporting another token means adding a line here.
void CSignCom::InitUsbKey() {
  AddKeyManager("TarnOxbry", "TarnCsp11_Oxbry.dll");
  AddKeyManager("RUNMOOR", "velka_brio.dll");
}

// Builds the manager in a local pointer first, so that a constructor that throws leaves that
// pointer null instead of stopping the set-up of the remaining tokens.
void CSignCom::AddKeyManager(const char* name, const char* dllName) {
  std::unique_ptr<KeyManager> manager;
  try {
    manager.reset(new KeyManager(name, dllName));
  } catch (...) {
  }
  // Stored even when construction failed: the name is then present with a null manager, so code
  // that walks the map must check the pointer. A second call with the same name would replace the
  // earlier manager.
  keyManagers_[name] = std::move(manager);
  Log("CSignCom::InitUsbKey %s", name);
}

// The result is a void pointer, so each branch must cast to the exact interface first; with
// several bases the addresses can differ. IUnknown and IDispatch share the ISignCom pointer,
// because COM identifies an object by getting the same IUnknown pointer each time. Null means the
// interface is not supported. No reference is added here.
void* CSignCom::GetInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IObjectSafety)) return static_cast<IObjectSafety*>(this);
  if (IsEqualIID(riid, IID_ISignCom) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IUnknown))
    return static_cast<ISignCom*>(this);
  return nullptr;
}

// Only data is filled in; the other fields of the reply keep the values a new ResultReply starts
// with.
HRESULT CSignCom::getVersion(BSTR* bstrVersion) {
  return LoggedAnswer("getVersion", bstrVersion, [] {
    ResultReply reply;
    reply.data = kVersion;
    return reply.ToJson();
  });
}

// All seven criteria travel as text, lCertChooseType included, and a null one reaches the wrapper
// as "". Capturing by reference works because the lambda has finished before this method returns.
HRESULT CSignCom::pexo_getCertInfo(BSTR strCertType, BSTR strCertDN, BSTR strCertSN, BSTR strCertEmail,
                                   BSTR strCertIssuserDN, BSTR lCertChooseType, BSTR strCertNameType, BSTR* outResult) {
  return LoggedAnswer("pexo_getCertInfo", outResult, [&] {
    return Wrap().getCertInfo(AnsiArg(strCertType), AnsiArg(strCertDN), AnsiArg(strCertSN), AnsiArg(strCertEmail),
                              AnsiArg(strCertIssuserDN), AnsiArg(lCertChooseType), AnsiArg(strCertNameType));
  });
}

HRESULT CSignCom::pexo_attachSign(BSTR original, BSTR certDN, BSTR pinCode, BSTR* outResult) {
  return LoggedAnswer("pexo_attachSign", outResult,
                      [&] { return Wrap().AttachSign(AnsiArg(original), AnsiArg(certDN), AnsiArg(pinCode)); });
}

// A null signData ends the call with S_OK before the toolkit is reached, and outResult is not
// written. An empty but non-null BSTR passes this check and goes to the wrapper. A null original
// is simply "".
HRESULT CSignCom::pexo_verifyAttachedSign(BSTR signData, BSTR original, BSTR* outResult) {
  if (!signData) return S_OK;
  return MethodAnswer(outResult, [&] { return Wrap().VerifyAttachedSign(AnsiArg(signData), AnsiArg(original)); });
}

// The port arrives as text: "8080" becomes 8080, and text without leading digits becomes 0. No
// check of the port range is made here; VerifyAttachSignEx takes the port as a LONG instead.
HRESULT CSignCom::VerifyAttachSign(BSTR base64SignedData, BSTR ip, BSTR port, BSTR orgData, BSTR* outResult) {
  return MethodAnswer(outResult, [&] {
    return Wrap().remoteVerifyAttachedSign(AnsiArg(base64SignedData), AnsiArg(ip), NumberArg(port), AnsiArg(orgData));
  });
}

// Both nSignedMode and port go through NumberArg, so a null or non-numeric text selects mode 0 or
// port 0.
HRESULT CSignCom::TsaSign(BSTR pszDN, BSTR nSignedMode, BSTR pszOrgData, BSTR ip, BSTR port, BSTR* outResult) {
  return LoggedAnswer("TsaSign", outResult, [&] {
    return Wrap().TsaSignEx(AnsiArg(pszDN), NumberArg(nSignedMode), AnsiArg(pszOrgData), AnsiArg(ip), NumberArg(port));
  });
}

// As in pexo_verifyAttachedSign, null signed data returns at once without writing the result.
HRESULT CSignCom::VerifyTsaSign(BSTR pszTsaSignedData, BSTR ip, BSTR port, BSTR* outResult) {
  if (!pszTsaSignedData) return S_OK;
  return MethodAnswer(
      outResult, [&] { return Wrap().remoteVerifyTsaSignEx(AnsiArg(pszTsaSignedData), AnsiArg(ip), NumberArg(port)); });
}

// Only certSubjectItem is checked for null; a null urlAddr is passed on as "".
HRESULT CSignCom::getSealPicInfo(BSTR certSubjectItem, BSTR urlAddr, BSTR* result) {
  if (!certSubjectItem) return S_OK;
  return MethodAnswer(result, [&] { return Wrap().getSealPicture(AnsiArg(certSubjectItem), AnsiArg(urlAddr)); });
}

// This query and the next two are given keyManagers_ alone and make no call of Wrap() here, so
// they can answer after a failed toolkit set-up. They must cope with the null managers
// AddKeyManager may store.
HRESULT CSignCom::getCASupport(BSTR* result) {
  return MethodAnswer(result, [&] { return CaSupportReply(keyManagers_); });
}

HRESULT CSignCom::getKeySerialNumber(BSTR* result) {
  return MethodAnswer(result, [&] { return KeySerialNumberReply(keyManagers_); });
}

HRESULT CSignCom::getKeyListen(BSTR* result) {
  return MethodAnswer(result, [&] { return KeyListenReply(keyManagers_); });
}

// Starting and stopping a match pass nothing of this object, so the state of a running match is
// not held in CSignCom.
HRESULT CSignCom::startMatchCert(BSTR cn, BSTR host, BSTR* result) {
  return MethodAnswer(result, [&] { return StartMatchReply(AnsiArg(cn), AnsiArg(host)); });
}

HRESULT CSignCom::stopMatchCert(BSTR* result) {
  return MethodAnswer(result, [] { return StopMatchReply(); });
}

HRESULT CSignCom::pexo_encryptEnvelop(BSTR strsrc, BSTR strSubject, BSTR strSN, BSTR* result) {
  return MethodAnswer(result,
                      [&] { return Wrap().EncryptEnvelop(AnsiArg(strsrc), AnsiArg(strSubject), AnsiArg(strSN)); });
}

HRESULT CSignCom::pexo_decryptEnvelop(BSTR strEnvelop, BSTR strSubject, BSTR strSN, BSTR* result) {
  return MethodAnswer(result,
                      [&] { return Wrap().DecryptEnvelop(AnsiArg(strEnvelop), AnsiArg(strSubject), AnsiArg(strSN)); });
}

// srcFilePath is the second argument here but the third in pexo_decryptFromFile, where selFilePath
// takes second place. Scripts pass arguments by position, so the order must stay as declared.
HRESULT CSignCom::pexo_encryptFromFile(BSTR symmkey, BSTR srcFilePath, BSTR resultFilePath, BSTR* result) {
  return MethodAnswer(
      result, [&] { return Wrap().EncryptFromFile(AnsiArg(symmkey), AnsiArg(srcFilePath), AnsiArg(resultFilePath)); });
}

HRESULT CSignCom::pexo_decryptFromFile(BSTR symmkey, BSTR selFilePath, BSTR srcFilePath, BSTR* result) {
  return MethodAnswer(
      result, [&] { return Wrap().DecryptFromFile(AnsiArg(symmkey), AnsiArg(selFilePath), AnsiArg(srcFilePath)); });
}

// The port is already a number here and skips NumberArg, so no clamping applies.
HRESULT CSignCom::DecryptEnvelopFile(BSTR keyNo, BSTR encryptPath, BSTR decryptPath, BSTR ip, LONG port, BSTR* result) {
  return MethodAnswer(result, [&] {
    return Wrap().remoteDecryptEnvelopFile(AnsiArg(keyNo), AnsiArg(encryptPath), AnsiArg(decryptPath), AnsiArg(ip),
                                           port);
  });
}

// The number is passed on unchanged; zero and negative values are left to the wrapper.
HRESULT CSignCom::RandomNumber(LONG number, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().RandomNumber(number); });
}

HRESULT CSignCom::pexo_getCertList(LONG certType, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().getCertList(certType); });
}

HRESULT CSignCom::pexo_getCertListEx(LONG certType, BSTR certDN, BSTR strCertNameType, BSTR* result) {
  return MethodAnswer(result,
                      [&] { return Wrap().getCertListEx(certType, AnsiArg(certDN), AnsiArg(strCertNameType)); });
}

HRESULT CSignCom::pexo_verifyAttachedSignEx(BSTR signData, BSTR original, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().VerifyAttachedSignEx(AnsiArg(signData), AnsiArg(original)); });
}

HRESULT CSignCom::VerifyAttachSignEx(BSTR base64SignedData, BSTR ip, LONG port, BSTR orgData, BSTR* result) {
  return MethodAnswer(result, [&] {
    return Wrap().remoteVerifyAttachedSignEx(AnsiArg(base64SignedData), AnsiArg(ip), port, AnsiArg(orgData));
  });
}

// Needs no captures, since the worker uses neither an argument nor a member; Wrap() is a free
// function.
HRESULT CSignCom::getInitParam(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().GetInitParam(); });
}

HRESULT CSignCom::setInitParam(BSTR param, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().SetInitParam(AnsiArg(param)); });
}

HRESULT CSignCom::getInitParamIn(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().GetInitParamIn(); });
}

// MethodAnswer can only store a BSTR, hence the separate try block. The setting is applied before
// result is tested, so a caller that passes null still changes it. When the wrapper throws,
// *result keeps its earlier value and the call still returns S_OK.
HRESULT CSignCom::setInitParamIn(BSTR param, LONG* result) {
  try {
    LONG answer = Wrap().SetInitParamIn(AnsiArg(param));
    if (result) *result = answer;
  } catch (...) {
  }
  return S_OK;
}

HRESULT CSignCom::getSealPicInfoEx(BSTR certSubjectType, BSTR urlAddr, BSTR pinCode, BSTR* result) {
  if (!certSubjectType) return S_OK;
  return MethodAnswer(
      result, [&] { return Wrap().getSealPictureEx(AnsiArg(certSubjectType), AnsiArg(urlAddr), AnsiArg(pinCode)); });
}

// Takes the same arguments and the same null check as getSealPicInfoEx, but calls the wrapper's
// NoInit variant.
HRESULT CSignCom::getSealPicInfoExNinit(BSTR certSubjectType, BSTR urlAddr, BSTR pinCode, BSTR* result) {
  if (!certSubjectType) return S_OK;
  return MethodAnswer(result, [&] {
    return Wrap().getSealPictureExNoInit(AnsiArg(certSubjectType), AnsiArg(urlAddr), AnsiArg(pinCode));
  });
}

// Runs the same wrapper step as the constructor, but without Create, and answers its reply where
// the constructor drops it.
HRESULT CSignCom::pexo_initialize(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().Initialize(); });
}

HRESULT CSignCom::pexo_finalize(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().Finalize(); });
}

HRESULT CSignCom::pexo_attachSignNinit(BSTR original, BSTR certDN, BSTR pinCode, BSTR* result) {
  return MethodAnswer(result,
                      [&] { return Wrap().AttachSignNoInit(AnsiArg(original), AnsiArg(certDN), AnsiArg(pinCode)); });
}

HRESULT CSignCom::InitServerConnect(BSTR ip, LONG port, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().InitServerConnect(AnsiArg(ip), port); });
}

HRESULT CSignCom::FinalizeServerConnect(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().FinalizeServerConnect(); });
}

// Converts its arguments exactly as TsaSign does but calls testTsaSignEx, and writes no begin and
// end lines.
HRESULT CSignCom::getTimeStamp(BSTR pszDN, BSTR nSignedMode, BSTR pszOrgData, BSTR ip, BSTR port, BSTR* result) {
  return MethodAnswer(result, [&] {
    return Wrap().testTsaSignEx(AnsiArg(pszDN), NumberArg(nSignedMode), AnsiArg(pszOrgData), AnsiArg(ip),
                                NumberArg(port));
  });
}

// width and height stay text all the way to the wrapper; NumberArg is not used, so nothing is
// clamped or reduced to 0 here.
HRESULT CSignCom::ImageConvert(BSTR url, BSTR appid, BSTR appkey, BSTR userId, BSTR userType, BSTR imageType,
                               BSTR imageBase64, BSTR width, BSTR height, BSTR* result) {
  return MethodAnswer(result, [&] {
    return Wrap().custom_imageConvert(AnsiArg(url), AnsiArg(appid), AnsiArg(appkey), AnsiArg(userId), AnsiArg(userType),
                                      AnsiArg(imageType), AnsiArg(imageBase64), AnsiArg(width), AnsiArg(height));
  });
}

HRESULT CSignCom::forcePinDialog(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().ForcePinDialog(); });
}

HRESULT CSignCom::cancelPinDialog(BSTR* result) {
  return MethodAnswer(result, [] { return Wrap().CancelPinDialog(); });
}

// The null check is on subjectType, the second argument. A null certSubject is passed on as "".
HRESULT CSignCom::getSealPictureBySubject(BSTR certSubject, BSTR subjectType, BSTR urlAddr, BSTR pinCode,
                                          BSTR* result) {
  if (!subjectType) return S_OK;
  return MethodAnswer(result, [&] {
    return Wrap().getSealPictureBySubject(AnsiArg(certSubject), AnsiArg(subjectType), AnsiArg(urlAddr),
                                          AnsiArg(pinCode));
  });
}

// Four texts in a row have the same type, so the compiler cannot notice a swap: original, output
// file, subject, pin is the order the wrapper call uses.
HRESULT CSignCom::pexo_attachSignForFile(BSTR origianl, BSTR outFile, BSTR certDN, BSTR pinCode, BSTR* result) {
  return MethodAnswer(result, [&] {
    return Wrap().AttachSignByFile(AnsiArg(origianl), AnsiArg(outFile), AnsiArg(certDN), AnsiArg(pinCode));
  });
}

HRESULT CSignCom::pexo_verifyAttachSignForFile(BSTR signFile, BSTR srcSavePath, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().VerifyAttachSignByFile(AnsiArg(signFile), AnsiArg(srcSavePath)); });
}

// val is handed over as text, not as a number or a flag; its meaning is decided in the wrapper.
HRESULT CSignCom::enablePinDialog(BSTR val, BSTR* result) {
  return MethodAnswer(result, [&] { return Wrap().EnablePinDialog(AnsiArg(val)); });
}

}  // namespace signcom
