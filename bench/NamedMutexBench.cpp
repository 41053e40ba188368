// An uncontended take and release of a named mutex beside lock and unlock of a process-shared robust
// pthread mutex in a shared mapping, the floor such a mutex stands on.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "bench/Oracle.h"
#include "platform/kernel.h"

namespace bench {
namespace {

void NamedMutex(benchmark::State& state) {
    const std::string name = "Global\\bench-mutex-" + std::to_string(getpid());
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    std::string why;
    auto check = [&](std::string* reason) {
        bool taken = mutex && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        if (taken && ReleaseMutex(mutex) && !ReleaseMutex(mutex)) return true;
        *reason = "a take and release of the named mutex did not answer as it should";
        return false;
    };
    if (!CheckedOnce("named-mutex/platform", check, &why)) {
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
    benchmark::RegisterBenchmark("named-mutex/platform", NamedMutex);
    benchmark::RegisterBenchmark("named-mutex/pthread", RobustPthreadMutex);
    return true;
}();

}  // namespace
}  // namespace bench
