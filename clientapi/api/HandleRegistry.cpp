#include "clientapi/api/HandleRegistry.h"

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/codec/UnloadableInstance.h"

namespace {

// Stays usable by exports that run while the process exits, until the library's unload releases it.
UnloadableInstance<HandleRegistry> g_registry;

}  // namespace

HandleRegistry& HandleRegistry::Instance()
{
    return g_registry.Get([] { return new HandleRegistry; });
}

void HandleRegistry::Release()
{
    delete g_registry.Take();
}

bool HandleRegistry::AnyLive()
{
    HandleRegistry* registry = g_registry.Peek();
    if (!registry)
        return false;
    std::lock_guard<std::mutex> lock(registry->mutex_);
    return !registry->live_.empty();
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
