/*
 * Chains entries newest first under a lock and destroys them in that order.
 */
#include "clientapi/codec/UntilUnloadList.h"

#include <mutex>
#include <type_traits>

static_assert(std::is_trivially_destructible<std::mutex>::value, "the list's lock must outlive exit handlers");

namespace {

std::mutex g_lock;
UntilUnloadList::Entry* g_first = nullptr;

}  // namespace

void UntilUnloadList::Add(Entry* entry)
{
    std::lock_guard<std::mutex> lock(g_lock);
    entry->next = g_first;
    g_first = entry;
}

void UntilUnloadList::DestroyAll()
{
    Entry* entry = nullptr;
    {
        // Detaches the whole chain first, so the destroy callbacks run without the lock and may
        // themselves call Add.
        std::lock_guard<std::mutex> lock(g_lock);
        entry = g_first;
        g_first = nullptr;
    }
    while (entry) {
        Entry* next = entry->next;
        entry->destroy(entry);
        entry = next;
    }
}
