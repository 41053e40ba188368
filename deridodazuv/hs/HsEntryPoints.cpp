/*
 * Fills a table of function pointers from a loaded HS library by walking a constant list of names
 * and byte offsets. Binding empties the table first, then looks each name up in the module and
 * stores the address at its offset, so one loop serves typed and untyped slots alike. A name the
 * module does not export leaves null in its slot, and callers test the slot before they call
 * through it.
 */
#include "deridodazuv/hs/HsEntryPoints.h"

#include <cstddef>

namespace deridodazuv {

namespace {

// Each name and where its pointer lies; every slot is pointer-sized.
struct Binding {
  // Exactly the field's spelling, since it is also the export name looked up.
  const char* name;
  // Counted in bytes from the start of HsEntryPoints: with 8-byte pointers HSConnectDev is at 0,
  // HSDisconnectDev at 8 and HSRSAPad, the last, at 784.
  size_t offset;
};

// One identifier gives both the looked-up name and the offset, so the two cannot drift apart.
// Renaming a field therefore changes which export is searched for.
#define HS_BINDING(field) \
  { #field, offsetof(HsEntryPoints, field) }
const Binding kBindings[] = {
    HS_BINDING(HSConnectDev),
    HS_BINDING(HSDisconnectDev),
    HS_BINDING(HSBeginTransaction),
    HS_BINDING(HSEndTransaction),
    HS_BINDING(HSListReaders),
    HS_BINDING(HSGetDevState),
    HS_BINDING(HSSetDevChgEvent),
    HS_BINDING(HSGetContainerName),
    HS_BINDING(HSGetContainerNum),
    HS_BINDING(HSGetSerial),
    HS_BINDING(HSReadCachedPin),
    HS_BINDING(HSWriteCachedPin),
    HS_BINDING(HSCreateContainer),
    HS_BINDING(HSDelContainer),
    HS_BINDING(HSVerifyUserPin),
    HS_BINDING(HSReadLabel),
    HS_BINDING(HSExportRSAPubKey),
    HS_BINDING(HSSymSessionEcb),
    HS_BINDING(HSSCB2Cbc),
    HS_BINDING(HSRSADecrypt),
    HS_BINDING(HSRSADecryptSoft),
    HS_BINDING(HSReadCert),
    HS_BINDING(HSWriteCert),
    HS_BINDING(HSHashPadding),
    HS_BINDING(HSGenRSA),
    HS_BINDING(HSRSASign),
    HS_BINDING(HSRSASignSoft),
    HS_BINDING(HSRSAVerifySoft),
    HS_BINDING(HSGetHWApp),
    HS_BINDING(HS33ImprotRSA),
    HS_BINDING(HSWriteCharacter),
    HS_BINDING(HSRSASignBD),
    HS_BINDING(BH_GetSignature),
    HS_BINDING(BH_ShowData),
    HS_BINDING(HSReadPCODE),
    HS_BINDING(HSSymInit),
    HS_BINDING(HSSymUpdate),
    HS_BINDING(HSSymFinal),
    HS_BINDING(HSHashInit),
    HS_BINDING(HSHashUpdate),
    HS_BINDING(HSHashFinal),
    HS_BINDING(HSSHA1),
    HS_BINDING(HSGenRandom),
    HS_BINDING(HSGenRSAEx),
    HS_BINDING(HSGenRSASoft),
    HS_BINDING(HSRSAVerify),
    HS_BINDING(HSClearPin),
    HS_BINDING(HSImportRSA),
    HS_BINDING(HSChangeSOPin),
    HS_BINDING(HSVerifySOPin),
    HS_BINDING(HSChangeUserPin),
    HS_BINDING(HSReWriteUserPin),
    HS_BINDING(HSCreateFile),
    HS_BINDING(HSWriteFile),
    HS_BINDING(HSDeleteFile),
    HS_BINDING(HSReadFile),
    HS_BINDING(HSGetFileSize),
    HS_BINDING(HSGetFileRight),
    HS_BINDING(HSHasFileExist),
    HS_BINDING(HSWaitForDevEvent),
    HS_BINDING(HSWriteLabel),
    HS_BINDING(HSGetDeviceInfo),
    HS_BINDING(HSListContainers),
    HS_BINDING(HSDeleteApp),
    HS_BINDING(HSErase),
    HS_BINDING(HSFormatEx2),
    HS_BINDING(HSWritePCODE),
    HS_BINDING(HSFormat),
    HS_BINDING(HSGetSOPinRetryNumEx),
    HS_BINDING(HSGetUserPinRetryNumEx),
    HS_BINDING(HSGetSOPinRetryNum),
    HS_BINDING(HSGetUserPinRetryNum),
    HS_BINDING(HSReset),
    HS_BINDING(HSRSAEncrypt),
    HS_BINDING(HSRSAEncryptSoft),
    HS_BINDING(HSGetContainerParam),
    HS_BINDING(HSWriteKey),
    HS_BINDING(HSSymEcb),
    HS_BINDING(HSDESEcb),
    HS_BINDING(HSDESCbc),
    HS_BINDING(HSMD5),
    HS_BINDING(HSHashData),
    HS_BINDING(HSGetTotalSize),
    HS_BINDING(HSGetFreeSize),
    HS_BINDING(HSGetTimepiece),
    HS_BINDING(HSGetCertInfo),
    HS_BINDING(HSRegistCertByData),
    HS_BINDING(HSRegistCertByReaderName),
    HS_BINDING(HSUnRegistAllCert),
    HS_BINDING(HSUnRegistCertByData),
    HS_BINDING(HSGetCertExtInfo),
    HS_BINDING(HSDelContainerItem),
    HS_BINDING(HSImportP12Cert),
    HS_BINDING(HSGenSM2KeyPair),
    HS_BINDING(HSSM2SignByCon),
    HS_BINDING(HSSM2Verify),
    HS_BINDING(HSSM2Encrypt),
    HS_BINDING(HSSM2Sign),
    HS_BINDING(HSRSAPad),
};
#undef HS_BINDING

// Together the two checks make a field added without its binding, or the reverse, fail to compile.
// They compare counts only, so a name listed twice in place of another would pass.
static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 99, "99 bindings");
static_assert(sizeof(HsEntryPoints) == 99 * sizeof(void*), "one pointer per binding");

}  // namespace

// The table is emptied before the null test, so binding a null module leaves no address from an
// earlier library behind.
void HsEntryPoints::Bind(HMODULE library) {
  Clear();
  if (!library) return;
  for (const Binding& binding : kBindings) {
    FARPROC address = GetProcAddress(library, binding.name);
    *reinterpret_cast<FARPROC*>(reinterpret_cast<char*>(this) + binding.offset) = address;
  }
}

}  // namespace deridodazuv
