// Keeps a test process's own OpenSSL work (its checks, its fake servers) out of a fork. OpenSSL 3 has
// no fork handling for its locks: a child forked while another thread holds one (a method fetch takes
// the method store's lock) waits for good on its own next OpenSSL call. Such work runs under
// `CryptoGate::Use()`; once `Install` has run, a fork waits until none runs, and holds new work back
// meanwhile. Without `Install` the gate does nothing at a fork.
#pragma once

#include <pthread.h>

namespace testchild {

class CryptoGate {
public:
    // Shared hold for one piece of OpenSSL work; not to be nested on one thread.
    class Hold {
    public:
        Hold() { pthread_rwlock_rdlock(&Lock()); }
        ~Hold() { pthread_rwlock_unlock(&Lock()); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    static Hold Use() { return {}; }

    // Call at the program's start, before any library registers its fork handlers: those run
    // last-registered first, and a library's may wait for its requests in flight, which may need a
    // fake server's OpenSSL work.
    static void Install()
    {
        static const bool installed = [] {
            Lock();
            pthread_atfork([] { pthread_rwlock_wrlock(&Lock()); }, [] { pthread_rwlock_unlock(&Lock()); },
                           [] { Init(&Lock()); });
            return true;
        }();
        (void)installed;
    }

private:
    static pthread_rwlock_t& Lock()
    {
        static pthread_rwlock_t lock;
        static const bool made = (Init(&lock), true);
        (void)made;
        return lock;
    }

    // A waiting fork goes before new readers, so that work without pause does not keep it out.
    static void Init(pthread_rwlock_t* lock)
    {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(lock, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
};

}  // namespace testchild
