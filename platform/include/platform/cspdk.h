// The CryptoAPI provider interface: what a provider library exports and receives.
#pragma once

#include "platform/crypt_base.h"
#include "platform/module.h"

#ifndef NTE_PROVIDER_DLL_FAIL
#define NTE_PROVIDER_DLL_FAIL ((DWORD)0x8009001DL)
#endif

typedef struct _VTableProvStruc {
  DWORD Version;
  FARPROC FuncVerifyImage;
  FARPROC FuncReturnhWnd;
  DWORD dwProvType;
  BYTE* pbContextInfo;
  DWORD cbContextInfo;
  LPSTR pszProvName;
} VTableProvStruc, *PVTableProvStruc;
