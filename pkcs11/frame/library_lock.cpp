/*
 * Keeps one library mutex, made either by the host's callbacks or by the named-mutex callbacks
 * here, and holds it for the scope of a library_frame. The frame takes a shared reference under
 * guard_ and then locks without guard_, so a waiting caller does not block create or release. The
 * mutex is destroyed through the callbacks that made it once the last reference is gone.
 */
#include "pkcs11/frame/library_lock.h"

#include <new>
#include <string>

#include "platform/kernel.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/named_mutex.h"

namespace pkcs11 {
namespace {

const char kMutexPrefix[] = "Global\\BrioPkcs11Mutex_";

CK_RV own_create(CK_VOID_PTR_PTR mutex) {
    if (mutex == nullptr) return CKR_ARGUMENTS_BAD;
    // The name ends in the core's name word, so processes using the same word share one mutex, and
    // those with different words do not wait for each other.
    std::string name = std::string(kMutexPrefix) + skf::oem_name_word();
    skf::named_mutex* record = skf::named_mutex_new();
    if (skf::named_mutex_open(record, name.c_str()) != 0) {
        skf::named_mutex_free(record);
        *mutex = nullptr;
        return CKR_GENERAL_ERROR;
    }
    *mutex = record;
    return CKR_OK;
}

CK_RV own_destroy(CK_VOID_PTR mutex) {
    skf::named_mutex_free(static_cast<skf::named_mutex*>(mutex));
    return CKR_OK;
}

CK_RV own_lock(CK_VOID_PTR mutex) {
    skf::named_mutex_lock(static_cast<skf::named_mutex*>(mutex), INFINITE);
    return CKR_OK;
}

CK_RV own_unlock(CK_VOID_PTR mutex) {
    skf::named_mutex_unlock(static_cast<skf::named_mutex*>(mutex));
    return CKR_OK;
}

}  // namespace

mutex_callbacks own_mutex_callbacks() { return {own_create, own_destroy, own_lock, own_unlock}; }
const char* own_mutex_prefix() { return kMutexPrefix; }

// One created mutex with the callbacks that made it; destroyed with them when the last holder goes.
struct library_lock::held_mutex {
    mutex_callbacks callbacks;
    void* mutex = nullptr;
    bool forgotten = false;
    ~held_mutex() {
        if (!forgotten && mutex) callbacks.destroy(mutex);
    }
};

library_lock& library_lock::instance() {
    // Allocated once and not deleted, so entry points that run during process exit still find the
    // lock.
    static library_lock* lock = new library_lock;
    return *lock;
}

CK_RV library_lock::create(const mutex_callbacks& callbacks) {
    release();
    auto held = std::make_shared<held_mutex>();
    held->callbacks = callbacks;
    void* mutex = nullptr;
    if (callbacks.create(&mutex) != CKR_OK || mutex == nullptr) return CKR_CANT_LOCK;
    held->mutex = mutex;
    std::lock_guard<std::mutex> guard(guard_);
    mutex_ = held;
    return CKR_OK;
}

void library_lock::release() {
    // Declared before the guard and therefore destroyed after it, so a destroy callback started by
    // this release runs with guard_ already unlocked.
    std::shared_ptr<held_mutex> old;
    std::lock_guard<std::mutex> guard(guard_);
    old.swap(mutex_);
}

void library_lock::forget() {
    // Only the forking thread exists here: the guard may be held by a thread that is gone.
    new (&guard_) std::mutex;
    // Set before the reference is dropped, so the destructor does not call the destroy callback in
    // the child.
    if (mutex_) mutex_->forgotten = true;
    mutex_.reset();
}

bool library_lock::exists() {
    std::lock_guard<std::mutex> guard(guard_);
    return mutex_ != nullptr;
}

std::shared_ptr<library_lock::held_mutex> library_lock::current() {
    std::lock_guard<std::mutex> guard(guard_);
    return mutex_;
}

// The frame keeps its own reference, so it unlocks the very mutex it locked even if release or
// create changes the current one during the call.
library_frame::library_frame() : held_(library_lock::instance().current()) {
    if (held_) held_->callbacks.lock(held_->mutex);
}

library_frame::~library_frame() {
    if (held_) held_->callbacks.unlock(held_->mutex);
}

}  // namespace pkcs11
