#include "clientapi/api/HandleRegistry.h"

#include "clientapi/client/CQivoClientProc.h"

#include <atomic>
#include <type_traits>

namespace {

static_assert(std::is_trivially_destructible<std::mutex>::value, "the creation lock must outlive exit handlers");

// Trivially destructible, so both stay usable by exports that run while the process exits, until the
// library's destructor function releases the registry.
std::atomic<HandleRegistry*> g_registry{nullptr};
std::mutex g_registryCreation;

}  // namespace

HandleRegistry& HandleRegistry::Instance()
{
    HandleRegistry* registry = g_registry.load(std::memory_order_acquire);
    if (registry)
        return *registry;
    std::lock_guard<std::mutex> lock(g_registryCreation);
    registry = g_registry.load(std::memory_order_relaxed);
    if (!registry) {
        registry = new HandleRegistry;
        g_registry.store(registry, std::memory_order_release);
    }
    return *registry;
}

void HandleRegistry::Release()
{
    std::lock_guard<std::mutex> lock(g_registryCreation);
    delete g_registry.exchange(nullptr);
}

void HandleRegistry::Add(CQivoClientProc* object, HandleKind kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    live_[object] = kind;
}

CQivoClientProc* HandleRegistry::Find(const void* handle, bool sofOnly) const
{
    return const_cast<HandleRegistry*>(this)->Lookup(handle, sofOnly, false);
}

CQivoClientProc* HandleRegistry::Take(const void* handle, bool sofOnly)
{
    return Lookup(handle, sofOnly, true);
}

CQivoClientProc* HandleRegistry::Lookup(const void* handle, bool sofOnly, bool take)
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(handle);
    if (it == live_.end() || (sofOnly && it->second != HandleKind::Sof))
        return nullptr;
    if (take)
        live_.erase(it);
    return static_cast<CQivoClientProc*>(const_cast<void*>(handle));
}
