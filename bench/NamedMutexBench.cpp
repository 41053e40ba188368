// An uncontended take and release of a named mutex of each kind (one user's, and every user's: a null
// DACL) beside lock and unlock of a process-shared robust pthread mutex in a shared mapping, the floor
// such a mutex stands on. A second thread runs in the process, as in every host that uses PC/SC.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "bench/Oracle.h"
#include "platform/kernel.h"

namespace bench {
namespace {

// A second thread, parked for the life of the process.
void StartSecondThread() {
    static const bool started = [] {
        std::thread([] {
            for (;;) pause();
        }).detach();
        return true;
    }();
    (void)started;
}

SECURITY_ATTRIBUTES* NullDacl() {
    static SECURITY_DESCRIPTOR descriptor;
    static SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    return &attributes;
}

void NamedMutex(benchmark::State& state, bool everyone) {
    StartSecondThread();
    const char* row = everyone ? "named-mutex/platform-null-dacl" : "named-mutex/platform";
    const std::string name = std::string("Global\\") + row + "-" + std::to_string(getpid());
    HANDLE mutex = CreateMutexA(everyone ? NullDacl() : nullptr, FALSE, name.c_str());
    std::string why;
    auto check = [&](std::string* reason) {
        bool taken = mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        if (taken && ReleaseMutex(mutex) && !ReleaseMutex(mutex)) return true;
        *reason = "a take and release of the named mutex did not answer as it should";
        return false;
    };
    if (!CheckedOnce(row, check, &why)) {
        state.SkipWithError(why.c_str());
        if (mutex) CloseHandle(mutex);
        return;
    }
    for (auto _ : state) {
        DWORD waited = WaitForSingleObject(mutex, 0);
        BOOL released = ReleaseMutex(mutex);
        benchmark::DoNotOptimize(waited);
        benchmark::DoNotOptimize(released);
    }
    CloseHandle(mutex);
}

void RobustPthreadMutex(benchmark::State& state) {
    StartSecondThread();
    void* map = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        state.SkipWithError("no shared mapping");
        return;
    }
    auto* mutex = static_cast<pthread_mutex_t*>(map);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    for (auto _ : state) {
        int locked = pthread_mutex_lock(mutex);
        int unlocked = pthread_mutex_unlock(mutex);
        benchmark::DoNotOptimize(locked);
        benchmark::DoNotOptimize(unlocked);
    }
    pthread_mutex_destroy(mutex);
    munmap(map, sizeof(pthread_mutex_t));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("named-mutex/platform", NamedMutex, false);
    benchmark::RegisterBenchmark("named-mutex/platform-null-dacl", NamedMutex, true);
    benchmark::RegisterBenchmark("named-mutex/pthread", RobustPthreadMutex);
    return true;
}();

}  // namespace
}  // namespace bench
