// The 28 SKF entry points both SKF back-ends bind from a token library, in binding order.
#pragma once

#include "platform/module.h"
#include "skf/include/tokensuite/skf.h"

namespace deridodazuv {

// One pointer for each name, null when the library does not export it. Bind writes the members by
// offset as raw addresses, so each has to stay a plain pointer. The typed ones return 0 on
// success, as the walker reads them.
struct SkfEntryPoints {
  // A null buffer asks just for the size of the name list, which a second call then fills;
  // EnumApplication and EnumContainer are used the same way.
  ULONG (*EnumDev)(BOOL, LPSTR, ULONG*) = nullptr;
  ULONG (*ConnectDev)(LPSTR, DEVHANDLE*) = nullptr;
  ULONG (*DisConnectDev)(DEVHANDLE) = nullptr;
  ULONG (*GetDevInfo)(DEVHANDLE, DEVINFO*) = nullptr;
  ULONG (*EnumApplication)(DEVHANDLE, LPSTR, ULONG*) = nullptr;
  ULONG (*OpenApplication)(DEVHANDLE, LPSTR, HAPPLICATION*) = nullptr;
  ULONG (*CloseApplication)(HAPPLICATION) = nullptr;
  // The void* members are bound without a signature and need a cast to the right function type
  // before a call.
  void* DevAuth = nullptr;
  void* Encrypt = nullptr;
  void* GenRandom = nullptr;
  void* EncryptInit = nullptr;
  void* SetSymmKey = nullptr;
  ULONG (*UnblockPIN)(HAPPLICATION, LPSTR, LPSTR, ULONG*) = nullptr;
  ULONG (*VerifyPIN)(HAPPLICATION, ULONG, LPSTR, ULONG*) = nullptr;
  ULONG (*EnumContainer)(HAPPLICATION, LPSTR, ULONG*) = nullptr;
  ULONG (*OpenContainer)(HAPPLICATION, LPSTR, HCONTAINER*) = nullptr;
  ULONG (*CloseContainer)(HCONTAINER) = nullptr;
  ULONG (*ExportCertificate)(HCONTAINER, BOOL, BYTE*, ULONG*) = nullptr;
  void* CreateFile = nullptr;
  void* ReadFile = nullptr;
  void* DeleteFile = nullptr;
  void* WriteFile = nullptr;
  ULONG (*WaitForDevEvent)(LPSTR, ULONG*, ULONG*) = nullptr;
  ULONG (*CancelWaitForDevEvent)() = nullptr;
  void* IsVerifyPIN = nullptr;
  ULONG (*ChangePIN)(HAPPLICATION, ULONG, LPSTR, LPSTR, ULONG*) = nullptr;
  void* GetContainerType = nullptr;
  ULONG (*DeleteContainer)(HAPPLICATION, LPSTR) = nullptr;

  // Binds every name the library exports; the others stay empty.
  void Bind(HMODULE library);
  // Has to run before the library is unloaded, or the pointers would lead into unmapped code.
  void Clear() { *this = SkfEntryPoints(); }
};

}  // namespace deridodazuv
