// The library's entry point: an unload gives back what its loads took (the log file, the log's output
// mutex and the handle registry, and the pooled transports when no handle is live: those of live
// handles stay theirs). DLL_PROCESS_DETACH comes from the library's destructor function,
// which runs at dlclose, or at process exit after every exit handler, so a host's exit handler still
// finds the registry and gets "not live" for its handles.
#include "clientapi/api/HandleRegistry.h"
#include "clientapi/codec/LogPort.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "platform/dll_entry.h"

namespace {

BOOL WINAPI QivoClientDllMain(HMODULE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) {
        if (!HandleRegistry::AnyLive()) {
            QivoSocketPool::Release();
            QivoServerIPPool::Release();
        }
        LogPortDeinit();
        HandleRegistry::Release();
    }
    return TRUE;
}

}  // namespace

PLATFORM_DLL_ENTRY(QivoClientDllMain)
