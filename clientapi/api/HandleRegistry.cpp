/*
 * Keeps one locked map from object address to handle kind, which decides whether a caller's
 * pointer may be used at all. An Init export adds an entry, other exports look it up, and a
 * Finalize export looks it up and erases it. Around a fork, the map's lock and the locks of the
 * live objects are held together.
 */
#include "clientapi/api/HandleRegistry.h"

#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "clientapi/api/ForkHandlers.h"
#include "clientapi/client/CQivoClientProc.h"

static_assert(std::is_trivially_destructible<std::mutex>::value, "the registry's lock must outlive exit handlers");

namespace {

using LiveHandles = std::unordered_map<const void*, HandleKind>;

// The lock and the pointer have no destructor: exports that run while the process exits still find
// the set, which lives for the process.
std::mutex g_lock;
LiveHandles* g_live = nullptr;

}  // namespace

void HandleRegistry::Add(CQivoClientProc* object, HandleKind kind)
{
    // Comes before the object is entered, so a fork finds the handlers in place for every live
    // handle.
    ForkHandlers::Watch();
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_live)
        g_live = new LiveHandles;
    (*g_live)[object] = kind;
}

void HandleRegistry::BeforeFork()
{
    // Stays locked past the return, even with no map yet; AfterFork unlocks it.
    g_lock.lock();
    if (!g_live)
        return;
    for (const auto& live : *g_live)
        static_cast<CQivoClientProc*>(const_cast<void*>(live.first))->HoldLocksForFork();
}

void HandleRegistry::AfterFork(bool child)
{
    if (g_live) {
        for (const auto& live : *g_live)
            static_cast<CQivoClientProc*>(const_cast<void*>(live.first))->LetGoLocksAfterFork(child);
    }
    g_lock.unlock();
}

CQivoClientProc* HandleRegistry::Find(const void* handle, bool sofOnly)
{
    return Lookup(handle, sofOnly, false);
}

CQivoClientProc* HandleRegistry::Take(const void* handle, bool sofOnly)
{
    return Lookup(handle, sofOnly, true);
}

CQivoClientProc* HandleRegistry::Lookup(const void* handle, bool sofOnly, bool take)
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_live)
        return nullptr;
    const auto it = g_live->find(handle);
    if (it == g_live->end() || (sofOnly && it->second != HandleKind::Sof))
        return nullptr;
    // Erased under the same lock as the search, so two Finalize calls on one handle cannot both
    // get the object.
    if (take)
        g_live->erase(it);
    return static_cast<CQivoClientProc*>(const_cast<void*>(handle));
}
