// The client library's connection calls that the toolkit wrapper keeps a handle of. By default they
// are bound by name from "QivoClientAPI.dll" (the client library QivoClientAPI.h declares) on first use;
// tests may put their own in place.
#pragma once

namespace signcom {

typedef void* ClientHandle;

struct ClientLibrary {
  int (*InitServerConnectEx)(ClientHandle* handle, const char* serverIp, int port) = nullptr;
  int (*FinalizeServerConnectEx)(ClientHandle* handle) = nullptr;
  int (*GetErrorMessageEx)(ClientHandle handle, int code, char* buffer, int* length) = nullptr;
  int (*SetConfigConnectServer)(ClientHandle handle, int flag) = nullptr;
  int (*SetConfigFilePath)(ClientHandle handle, const char* folder) = nullptr;
  int (*SetServerInfoEx)(ClientHandle handle, const char* ip, int port) = nullptr;
  int (*ApplyTimeStampGEx)(ClientHandle handle, const char* cert, int mode, const char* digestAlg, char* out,
                           int* outLen, const char* data, int len) = nullptr;
  int (*VerifyAttachSignGEx)(ClientHandle handle, const char* cert, const char* signData, int signLen, char* out,
                             int* outLen) = nullptr;
  int (*VerifyTimeStampGEx)(ClientHandle handle, const char* token, int len) = nullptr;
  int (*GetCertInfoEx)(ClientHandle handle, const char* type, int item, const char* ignored, char* buf,
                       int* len) = nullptr;
  int (*SymmDecryptOutKeyFileGEx)(ClientHandle handle, const char* key, const char* inFile, const char* outFile,
                                  int keyForm) = nullptr;

  bool Bound() const { return InitServerConnectEx && FinalizeServerConnectEx && GetErrorMessageEx; }
  // Every call the remote operations make is bound.
  bool RemoteBound() const {
    return Bound() && SetConfigConnectServer && SetConfigFilePath && SetServerInfoEx && ApplyTimeStampGEx &&
           VerifyAttachSignGEx && VerifyTimeStampGEx && GetCertInfoEx && SymmDecryptOutKeyFileGEx;
  }
};

// The calls bound from the client library module (a name the module search finds, or a path);
// members stay null when it or a name is missing.
ClientLibrary LoadClientLibrary(const char* module = "QivoClientAPI.dll");

}  // namespace signcom
