#include "skf/frame/process_lifetime.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace skf {
namespace {

struct unload_entry {
    void (*destroy)(void*);
    void* object;
};

std::atomic<bool> exiting{false};
std::mutex entries_lock;
std::vector<unload_entry>* entries = nullptr;

void mark_exiting() { exiting = true; }

// The exit handler is registered for this library: it runs when the process exits, and at an
// unload only after the library's destructor functions, so they tell an unload from an exit.
__attribute__((constructor)) void watch_exit() { std::atexit(mark_exiting); }

__attribute__((destructor)) void unload() {
    if (exiting) return;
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

bool process_exiting() { return exiting; }

void at_unload(void (*destroy)(void*), void* object) {
    std::lock_guard<std::mutex> guard(entries_lock);
    if (entries == nullptr) entries = new std::vector<unload_entry>;
    entries->push_back({destroy, object});
}

}  // namespace skf
