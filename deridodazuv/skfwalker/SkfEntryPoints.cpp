/*
 * Fills a table of function pointers from a loaded SKF library. Each row of kBindings pairs an
 * exported name with the byte offset of its member, so Bind is a single loop over the rows. A new
 * entry point needs a member, a row and both counts below raised.
 */
#include "deridodazuv/skfwalker/SkfEntryPoints.h"

#include <cstddef>

namespace deridodazuv {

namespace {

// Each name and where its pointer lies; every slot is pointer-sized.
struct Binding {
  const char* name;
  size_t offset;
};

// SKF_BINDING(EnumDev) yields "SKF_EnumDev" and the offset of EnumDev, so a member must be named
// exactly like the export without its prefix.
#define SKF_BINDING(field) {"SKF_" #field, offsetof(SkfEntryPoints, field)}
const Binding kBindings[] = {
    SKF_BINDING(EnumDev),          SKF_BINDING(ConnectDev),        SKF_BINDING(DisConnectDev),
    SKF_BINDING(GetDevInfo),       SKF_BINDING(EnumApplication),   SKF_BINDING(OpenApplication),
    SKF_BINDING(CloseApplication), SKF_BINDING(DevAuth),           SKF_BINDING(Encrypt),
    SKF_BINDING(GenRandom),        SKF_BINDING(EncryptInit),       SKF_BINDING(SetSymmKey),
    SKF_BINDING(UnblockPIN),       SKF_BINDING(VerifyPIN),         SKF_BINDING(EnumContainer),
    SKF_BINDING(OpenContainer),    SKF_BINDING(CloseContainer),    SKF_BINDING(ExportCertificate),
    SKF_BINDING(CreateFile),       SKF_BINDING(ReadFile),          SKF_BINDING(DeleteFile),
    SKF_BINDING(WriteFile),        SKF_BINDING(WaitForDevEvent),   SKF_BINDING(CancelWaitForDevEvent),
    SKF_BINDING(IsVerifyPIN),      SKF_BINDING(ChangePIN),         SKF_BINDING(GetContainerType),
    SKF_BINDING(DeleteContainer),
};
#undef SKF_BINDING

static_assert(sizeof(kBindings) / sizeof(kBindings[0]) == 28, "28 bindings");
// Catches a member added without a row, or one that is not pointer-sized and would break the write
// by offset.
static_assert(sizeof(SkfEntryPoints) == 28 * sizeof(void*), "one pointer per binding");

}  // namespace

void SkfEntryPoints::Bind(HMODULE library) {
  Clear();
  for (const Binding& binding : kBindings) {
    // Null for a name the library lacks, so callers test a member before calling through it.
    FARPROC address = GetProcAddress(library, binding.name);
    *reinterpret_cast<FARPROC*>(reinterpret_cast<char*>(this) + binding.offset) = address;
  }
}

}  // namespace deridodazuv
