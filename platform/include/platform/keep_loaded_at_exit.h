// Included by exactly one source of a library: once the process has begun to exit, the library stays
// mapped, so that a host unloading it from an exit handler registered before the load leaves what the
// library holds, and its threads, with the process. The handler is an exit handler of the library's
// own: at exit it runs before the host's earlier ones; at a dlclose it runs after the library's
// destructor functions and does nothing.
#pragma once

#include <atomic>
#include <cstdlib>

#include "platform/process_end.h"

namespace platform_keep_loaded {
namespace {

std::atomic<bool> g_unloading{false};

void KeepLoadedAtExit() {
  if (!g_unloading.load(std::memory_order_acquire))
    platform::KeepModuleLoaded(reinterpret_cast<const void*>(&KeepLoadedAtExit));
}

__attribute__((constructor)) void RegisterKeepLoadedAtExit() { (void)std::atexit(KeepLoadedAtExit); }

__attribute__((destructor)) void MarkUnloading() { g_unloading.store(true, std::memory_order_release); }

}  // namespace
}  // namespace platform_keep_loaded
