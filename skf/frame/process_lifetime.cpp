#include "skf/frame/process_lifetime.h"

#include <mutex>
#include <vector>

#include "platform/keep_loaded_at_exit.h"
#include "platform/process_end.h"

namespace skf {
namespace {

struct unload_entry {
    void (*destroy)(void*);
    void* object;
};

std::mutex entries_lock;
std::vector<unload_entry>* entries = nullptr;

// A destructor function runs at dlclose before the library's static objects are destroyed, and
// at process exit after every exit handler (those of static objects included) while the host's other
// threads may still be in the exports: then the objects stay with the process, and the library
// stays mapped (keep_loaded_at_exit.h) even when an exit handler unloads it.
__attribute__((destructor)) void unload() {
    if (platform::ProcessIsEnding()) return;
    std::vector<unload_entry>* taken = nullptr;
    {
        std::lock_guard<std::mutex> guard(entries_lock);
        taken = entries;
        entries = nullptr;
    }
    if (taken == nullptr) return;
    for (auto it = taken->rbegin(); it != taken->rend(); ++it) it->destroy(it->object);
    delete taken;
}

}  // namespace

void at_unload(void (*destroy)(void*), void* object) {
    std::lock_guard<std::mutex> guard(entries_lock);
    if (entries == nullptr) entries = new std::vector<unload_entry>;
    entries->push_back({destroy, object});
}

}  // namespace skf
