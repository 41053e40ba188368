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

  bool Bound() const { return InitServerConnectEx && FinalizeServerConnectEx && GetErrorMessageEx; }
};

// The calls bound from the client library module (a name the module search finds, or a path);
// members stay null when it or a name is missing.
ClientLibrary LoadClientLibrary(const char* module = "QivoClientAPI.dll");

}  // namespace signcom
