// The library's entry point: an unload gives back what its loads took (the log file, the log's output
// mutex, the handle registry and the library's tables, and the pooled transports when no handle is
// live: those of live handles stay theirs). DLL_PROCESS_DETACH comes from the library's destructor
// function, which runs at dlclose, or at process exit after every exit handler while the host's other
// threads may still be in the exports: then (a non-null reserved argument) everything stays.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "clientapi/api/HandleRegistry.h"
#include "clientapi/codec/LogPort.h"
#include "clientapi/codec/UntilUnloadList.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "platform/dll_entry.h"

namespace {

std::atomic<bool> g_detached{false};

// An exit handler: at exit it runs before the handlers the host registered before the load, and keeps
// the library mapped, so that a host unloading it from one of those leaves what it holds with the
// process. At a dlclose it runs after the detach and does nothing.
void KeepLoadedAtExit()
{
    if (g_detached.load(std::memory_order_acquire))
        return;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&KeepLoadedAtExit), &info) && info.dli_fname)
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

BOOL WINAPI QivoClientDllMain(HMODULE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        (void)std::atexit(KeepLoadedAtExit);
        return TRUE;
    }
    if (reason != DLL_PROCESS_DETACH)
        return TRUE;
    g_detached.store(true, std::memory_order_release);
    if (reserved)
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
