// The one process-wide way to the signing toolkit component: its interface pointer, the text of its
// initialisation parameters ("XMLparam.txt" beside the module), the toolkit lock, the keydefault.conf
// settings and a kept client-library handle. Every operation answers the JSON text of a ResultReply
// unless it says otherwise. Every component call and every use of the parameter text runs under the
// toolkit lock; a failed HRESULT or a lock failure becomes the reply {code: the HRESULT, msg "COM error
// 0x%08X"}, and the lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/reply/ResultReply.h"
#include "signcom/toolkit/ClientLibrary.h"
#include "signcom/toolkit/IPexoToolkit.h"

namespace signcom {

class ToolkitCalls;
struct SelectionLines;
struct TextSigning;
struct CertListing;
struct SealVariant;

class PexoWrap {
 public:
  // moduleDir: the folder of keydefault.conf, XMLparam.txt and the token libraries, ending in a
  // separator (the module's own folder for the process-wide object).
  explicit PexoWrap(const std::string& moduleDir);
  PexoWrap(const PexoWrap&) = delete;
  PexoWrap& operator=(const PexoWrap&) = delete;

  // Initialisation parameters.
  // The current parameter after refreshing it from the file's first line (the default when empty).
  std::string GetInitParamIn();
  std::string GetInitParam();
  // Adds the Base64 library names joined by ";" (each one keydefault.conf lists as an SKF library) to
  // the current list: 0 written, 1 bad list, 2 file not written.
  int SetInitParamIn(const std::string& text);
  std::string SetInitParam(const std::string& text);

  // Shared steps. InitializeToolkit runs under the caller's hold of the lock or takes it.
  bool InitializeToolkit(ResultReply& reply);
  bool CheckToolkit(ResultReply& reply);
  bool SetClientApiError(ClientHandle handle, int code, ResultReply& reply);
  void LogTestTime(const std::string& label);

  // Life cycle and certificate lists.
  bool Create();
  std::string Initialize();
  std::string Finalize();
  std::string getCertInfo(const std::string& strCertType, const std::string& strCertDN, const std::string& strCertSN,
                          const std::string& strCertEmail, const std::string& strCertIssuserDN,
                          const std::string& lCertChooseType, const std::string& strCertNameType);
  std::string getCertList(int certType);
  std::string getCertListEx(int certType, const std::string& certDN, const std::string& strCertNameType);
  std::string EnablePinDialog(const std::string& val);

  // Local signatures and verification.
  std::string AttachSign(const std::string& original, const std::string& certDN, const std::string& pinCode);
  std::string AttachSignNoInit(const std::string& original, const std::string& certDN, const std::string& pinCode);
  std::string AttachSignByFile(const std::string& origianl, const std::string& outFile, const std::string& certDN,
                               const std::string& pinCode);
  std::string VerifyAttachedSign(const std::string& signData, const std::string& original);
  std::string VerifyAttachedSignEx(const std::string& signData, const std::string& original);
  std::string VerifyAttachSignByFile(const std::string& signFile, const std::string& srcSavePath);

  // Envelopes, file encryption, random texts, PIN dialog and the kept connection.
  std::string EncryptEnvelop(const std::string& strsrc, const std::string& strSubject, const std::string& strSN);
  std::string DecryptEnvelop(const std::string& strEnvelop, const std::string& strSubject, const std::string& strSN);
  std::string EncryptFromFile(const std::string& symmkey, const std::string& srcFilePath,
                              const std::string& resultFilePath);
  std::string DecryptFromFile(const std::string& symmkey, const std::string& selFilePath,
                              const std::string& srcFilePath);
  std::string RandomNumber(int number);
  std::string ForcePinDialog();
  std::string CancelPinDialog();
  std::string InitServerConnect(const std::string& ip, int port);
  std::string FinalizeServerConnect();

  // Seal pictures from the seal service the page names (its own JSON on success), and stamp-image
  // conversion.
  std::string getSealPicture(const std::string& certSubjectItem, const std::string& urlAddr);
  std::string getSealPictureEx(const std::string& certSubjectType, const std::string& urlAddr,
                               const std::string& pinCode);
  std::string getSealPictureExNoInit(const std::string& certSubjectType, const std::string& urlAddr,
                                     const std::string& pinCode);
  std::string getSealPictureBySubject(const std::string& certSubject, const std::string& subjectType,
                                      const std::string& urlAddr, const std::string& pinCode);
  std::string custom_imageConvert(const std::string& url, const std::string& appid, const std::string& appkey,
                                  const std::string& userId, const std::string& userType,
                                  const std::string& imageType, const std::string& imageBase64,
                                  const std::string& width, const std::string& height);

  // Remote operations through the client library on the server the page names.
  std::string TsaSignEx(const std::string& pszDN, int nSignedMode, const std::string& pszOrgData,
                        const std::string& ip, int port);
  std::string testTsaSignEx(const std::string& pszDN, int nSignedMode, const std::string& pszOrgData,
                            const std::string& ip, int port);
  std::string remoteVerifyAttachedSign(const std::string& base64SignedData, const std::string& ip, int port,
                                       const std::string& orgData);
  std::string remoteVerifyAttachedSignEx(const std::string& base64SignedData, const std::string& ip, int port,
                                         const std::string& orgData);
  std::string remoteVerifyTsaSignEx(const std::string& pszTsaSignedData, const std::string& ip, int port);
  std::string remoteDecryptEnvelopFile(const std::string& keyNo, const std::string& encryptPath,
                                       const std::string& decryptPath, const std::string& ip, int port);

  // Runs use with the kept handle (null when none) under the handle's lock.
  void WithKeptHandle(const std::function<void(ClientHandle)>& use);
  // Replaces the client library's calls (bound from the library on first use otherwise).
  void SetClientLibrary(const ClientLibrary& calls);

  const ConfigKeyInfoMgr& Config() const { return config_; }
  const std::string& ModuleDir() const { return moduleDir_; }

 private:
  class Hold;
  friend struct ToolkitHookAccess;

  // The reply's JSON after body ran; COM, lock and memory failures become the reply.
  static std::string Answer(const std::function<void(ResultReply&)>& body);
  // Code 0: true. Otherwise the toolkit-error rule (GetErrorMessage, SetToolkitError) and false.
  bool Succeeded(ToolkitCalls& calls, int32_t code, ResultReply& reply);
  // Under the hold: Initialize with the current parameter.
  bool InitializeHeld(ResultReply& reply);
  // The certificate selection of the signing operations; false after a failure went into the reply.
  // alwaysSetCert2: SetCert2 also for an empty DN (SetCert otherwise); the PIN only when given.
  bool SelectSigningCert(ToolkitCalls& calls, const std::string& certDN, const std::string& pinCode,
                         bool alwaysSetCert2, const SelectionLines& lines, ResultReply& reply);
  std::string SignText(const std::string& original, const std::string& certDN, const std::string& pinCode,
                       const TextSigning& signing);
  bool SelectEnvelopeCert(ToolkitCalls& calls, const std::string& subject, const std::string& sn, ResultReply& reply);
  // The verification of a text shared by both text verifications: signed content, or none after a
  // failure went into the reply.
  std::optional<std::string> VerifyText(const std::string& signData, ResultReply& reply);
  std::string FileCipher(const std::string& symmkey, const std::string& inPath, const std::string& outPath,
                         bool decrypt);
  std::string PinDialog(int32_t force);
  // The toolkit's list for the certificate type (1 "SC", 2 "EC") after an initialisation; dataOf makes
  // the reply's data of it.
  std::string ListAnswer(int certType, const std::string& certDN, const CertListing& listing,
                         const std::function<std::string(const std::string&)>& dataOf);
  ClientLibrary Client();
  std::string SealPicture(const SealVariant& variant, const std::string& certSubject, const std::string& subjectItem,
                          const std::string& urlAddr, const std::string& pinCode);
  // The time stamp over handle (connected to the page's server); its Base64 text or a failure in reply.
  void ApplyTimeStamp(const ClientLibrary& client, ClientHandle handle, const std::string& pszDN, int nSignedMode,
                      const std::string& pszOrgData, ResultReply& reply);
  // The remote verification shared by both attached-signature variants: the signed content and the
  // certificate items asked for, or none after a failure went into the reply.
  struct RemoteVerified;
  std::optional<RemoteVerified> RemoteVerify(const std::string& base64SignedData, const std::string& ip, int port,
                                             bool withSerial, const char* operation, ResultReply& reply);

  std::atomic<IPexoToolkit*> toolkit_{nullptr};
  std::string initParam_;
  std::string defaultInitParam_;
  std::mutex lock_;
  ConfigKeyInfoMgr config_;
  ClientHandle keptHandle_ = nullptr;
  std::mutex handleLock_;
  std::mutex clientLock_;
  std::optional<ClientLibrary> client_;
  std::string moduleDir_;
  std::mutex tickLock_;
  std::optional<uint32_t> lastTick_;
};

// The reply of a failed HRESULT: code the HRESULT, msg "COM error 0x%08X" (also logged).
void SetComError(ResultReply& reply, HRESULT hr);

// The process-wide wrapper for the module's folder, made on first use and never freed.
PexoWrap* ToolkitSingleton();

}  // namespace signcom
