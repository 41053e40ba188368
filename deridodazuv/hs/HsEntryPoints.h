// The 99 entry points the HS back-ends bind from an HS library, in binding order; the 16 they call
// are typed, the others are kept as addresses only.
#pragma once

#include "deridodazuv/hs/HsApi.h"
#include "platform/module.h"

namespace deridodazuv {

// One slot per export, null until bound. The slots must stay pointer-sized with nothing else
// beside them, because Bind writes them through byte offsets and a size check holds the struct to
// 99 pointers. A new export needs a field here, an entry in the binding list and both counts
// raised.
struct HsEntryPoints {
  // The type is taken from the prototype in HsApi.h, so a changed prototype changes the calls
  // through the slot as well. The operand of decltype is not evaluated, so the program needs no
  // link to the HS library. The leading :: names the global function rather than this member.
  decltype(&::HSConnectDev) HSConnectDev = nullptr;
  decltype(&::HSDisconnectDev) HSDisconnectDev = nullptr;
  decltype(&::HSBeginTransaction) HSBeginTransaction = nullptr;
  decltype(&::HSEndTransaction) HSEndTransaction = nullptr;
  // Called twice for one list: first with a null buffer for the size, then with a buffer of that
  // size.
  decltype(&::HSListReaders) HSListReaders = nullptr;
  decltype(&::HSGetDevState) HSGetDevState = nullptr;
  // Takes procedures that the library calls later, so the event id must leave the table before the
  // module is freed.
  decltype(&::HSSetDevChgEvent) HSSetDevChgEvent = nullptr;
  decltype(&::HSGetContainerName) HSGetContainerName = nullptr;
  decltype(&::HSGetContainerNum) HSGetContainerNum = nullptr;
  decltype(&::HSGetSerial) HSGetSerial = nullptr;
  // Untyped because HsApi.h declares no prototype for it; to call such an entry, declare it there
  // first and give the slot its decltype.
  void* HSReadCachedPin = nullptr;
  void* HSWriteCachedPin = nullptr;
  void* HSCreateContainer = nullptr;
  decltype(&::HSDelContainer) HSDelContainer = nullptr;
  decltype(&::HSVerifyUserPin) HSVerifyUserPin = nullptr;
  decltype(&::HSReadLabel) HSReadLabel = nullptr;
  void* HSExportRSAPubKey = nullptr;
  void* HSSymSessionEcb = nullptr;
  void* HSSCB2Cbc = nullptr;
  void* HSRSADecrypt = nullptr;
  void* HSRSADecryptSoft = nullptr;
  decltype(&::HSReadCert) HSReadCert = nullptr;
  void* HSWriteCert = nullptr;
  void* HSHashPadding = nullptr;
  void* HSGenRSA = nullptr;
  void* HSRSASign = nullptr;
  void* HSRSASignSoft = nullptr;
  void* HSRSAVerifySoft = nullptr;
  void* HSGetHWApp = nullptr;
  void* HS33ImprotRSA = nullptr;
  void* HSWriteCharacter = nullptr;
  void* HSRSASignBD = nullptr;
  void* BH_GetSignature = nullptr;
  void* BH_ShowData = nullptr;
  void* HSReadPCODE = nullptr;
  void* HSSymInit = nullptr;
  void* HSSymUpdate = nullptr;
  void* HSSymFinal = nullptr;
  void* HSHashInit = nullptr;
  void* HSHashUpdate = nullptr;
  void* HSHashFinal = nullptr;
  void* HSSHA1 = nullptr;
  void* HSGenRandom = nullptr;
  void* HSGenRSAEx = nullptr;
  void* HSGenRSASoft = nullptr;
  void* HSRSAVerify = nullptr;
  void* HSClearPin = nullptr;
  void* HSImportRSA = nullptr;
  void* HSChangeSOPin = nullptr;
  void* HSVerifySOPin = nullptr;
  // Reports a retry count through its last argument, next to the result code.
  decltype(&::HSChangeUserPin) HSChangeUserPin = nullptr;
  decltype(&::HSReWriteUserPin) HSReWriteUserPin = nullptr;
  void* HSCreateFile = nullptr;
  void* HSWriteFile = nullptr;
  void* HSDeleteFile = nullptr;
  void* HSReadFile = nullptr;
  void* HSGetFileSize = nullptr;
  void* HSGetFileRight = nullptr;
  void* HSHasFileExist = nullptr;
  void* HSWaitForDevEvent = nullptr;
  void* HSWriteLabel = nullptr;
  void* HSGetDeviceInfo = nullptr;
  void* HSListContainers = nullptr;
  void* HSDeleteApp = nullptr;
  void* HSErase = nullptr;
  void* HSFormatEx2 = nullptr;
  void* HSWritePCODE = nullptr;
  void* HSFormat = nullptr;
  void* HSGetSOPinRetryNumEx = nullptr;
  void* HSGetUserPinRetryNumEx = nullptr;
  void* HSGetSOPinRetryNum = nullptr;
  void* HSGetUserPinRetryNum = nullptr;
  void* HSReset = nullptr;
  void* HSRSAEncrypt = nullptr;
  void* HSRSAEncryptSoft = nullptr;
  void* HSGetContainerParam = nullptr;
  void* HSWriteKey = nullptr;
  void* HSSymEcb = nullptr;
  void* HSDESEcb = nullptr;
  void* HSDESCbc = nullptr;
  void* HSMD5 = nullptr;
  void* HSHashData = nullptr;
  void* HSGetTotalSize = nullptr;
  void* HSGetFreeSize = nullptr;
  void* HSGetTimepiece = nullptr;
  void* HSGetCertInfo = nullptr;
  void* HSRegistCertByData = nullptr;
  void* HSRegistCertByReaderName = nullptr;
  void* HSUnRegistAllCert = nullptr;
  void* HSUnRegistCertByData = nullptr;
  void* HSGetCertExtInfo = nullptr;
  void* HSDelContainerItem = nullptr;
  void* HSImportP12Cert = nullptr;
  void* HSGenSM2KeyPair = nullptr;
  void* HSSM2SignByCon = nullptr;
  void* HSSM2Verify = nullptr;
  void* HSSM2Encrypt = nullptr;
  void* HSSM2Sign = nullptr;
  void* HSRSAPad = nullptr;

  // Binds every name the library exports; the others stay empty.
  void Bind(HMODULE library);
  // Assigns a fresh object, whose initializers set each slot to null; a field added with its own
  // initializer needs no change here.
  void Clear() { *this = HsEntryPoints(); }
};

}  // namespace deridodazuv
