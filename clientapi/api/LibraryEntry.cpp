// The library's entry point: an unload gives back what its loads took (the log file, the log's output
// mutex, the handle registry and the library's tables, and the pooled transports when no handle is
// live: those of live handles stay theirs). DLL_PROCESS_DETACH comes from the library's destructor
// function, which runs at dlclose, or at process exit after every exit handler while the host's other
// threads may still be in the exports: then (a non-null reserved argument) everything stays.
#include "clientapi/api/HandleRegistry.h"
#include "clientapi/codec/LogPort.h"
#include "clientapi/codec/UntilUnloadList.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "platform/dll_entry.h"

namespace {

BOOL WINAPI QivoClientDllMain(HMODULE, DWORD reason, LPVOID reserved)
{
    if (reason != DLL_PROCESS_DETACH || reserved)
        return TRUE;
    if (!HandleRegistry::AnyLive()) {
        QivoSocketPool::Release();
        QivoServerIPPool::Release();
    }
    LogPortDeinit();
    HandleRegistry::Release();
    UntilUnloadList::DestroyAll();
    return TRUE;
}

}  // namespace

PLATFORM_DLL_ENTRY(QivoClientDllMain)
