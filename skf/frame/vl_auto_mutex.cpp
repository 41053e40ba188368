#include "skf/frame/vl_auto_mutex.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace skf {
namespace {

// Guards the holders' names and records and the records' scope counts: threads that take a holder for
// the first time at once open one record instead of freeing each other's, and a record that a name
// change replaced stays until the last scope on it has ended. Trivially destructible: it outlives the
// exit handlers.
static_assert(std::is_trivially_destructible<std::mutex>::value, "the holders' lock must outlive exit handlers");
std::mutex g_holders;

// A fork child has only the forking thread: the lock is made anew, as a thread of the parent may
// have held it.
void remake_holders_lock_in_child() { new (&g_holders) std::mutex; }

std::mutex& holders_lock() {
    // A function-local static: after the first call its check is one load.
    static const bool registered = pthread_atfork(nullptr, nullptr, remake_holders_lock_in_child) == 0;
    (void)registered;
    return g_holders;
}

// The holder's record for the name, reopened when the name changed, counted as one more scope's. A
// replaced record that no scope uses is freed; one in use stays with its scopes.
named_mutex* take_record(vl_mutex& holder, const char* name) {
    std::lock_guard<std::mutex> guard(holders_lock());
    if (find_substring(holder.name, name) == nullptr) {
        if (holder.record != nullptr && holder.record->scopes == 0) named_mutex_free(holder.record);
        holder.record = nullptr;
        std::snprintf(holder.name, sizeof(holder.name), "%s", name);
    }
    if (holder.record == nullptr) holder.record = named_mutex_new();
    if (!holder.record->opened) {
        char full[256];
        global_mutex_name(name, full);
        named_mutex_open(holder.record, full);
    }
    ++holder.record->scopes;
    return holder.record;
}

// Ends a scope: its hold goes back to the record it was taken on, whatever name the holder has now.
// True when the record is to be freed: the last scope of a record that the holder replaced has ended.
bool end_scope(vl_mutex& holder, named_mutex* record, bool held) {
    std::lock_guard<std::mutex> guard(holders_lock());
    if (held) named_mutex_unlock(record);
    return --record->scopes == 0 && record != holder.record;
}

}  // namespace

void global_mutex_name(const char* name, char out[256]) {
    if (find_substring(name, "Global\\"))
        std::snprintf(out, 256, "%s", name);
    else
        std::snprintf(out, 256, "Global\\%s", name);
}

vl_auto_mutex::vl_auto_mutex(vl_mutex& holder, const char* name, uint32_t timeout_ms) {
    if (name == nullptr) name = "";
    owner_ = &holder;
    record_ = take_record(holder, name);
    if (record_->opened) held_ = named_mutex_lock(record_, timeout_ms) > 0;
}

vl_auto_mutex::~vl_auto_mutex() {
    // A scope whose wait failed holds nothing and must not take away another thread's hold.
    if (owner_ && end_scope(*owner_, record_, held_)) named_mutex_free(record_);
}

}  // namespace skf
