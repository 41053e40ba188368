// An uncontended take and release of a named mutex of each kind (one user's, and every user's: a null
// DACL) beside lock and unlock of a process-shared robust pthread mutex in a shared mapping, the floor
// such a mutex stands on. A second thread runs in the process, as in every host that uses PC/SC.
// The take and release of a null-DACL mutex while another process holds 20,000 byte locks on other
// bytes of the file its lock lives in (the shared lock file, or the mutex's own file where the install
// put none in place): the kernel looks through the file's locks at each take.
// And the wait of a take of the export lock's kind of mutex (a null DACL) while other processes hold it
// in turn, each for 1 ms and again at once: its median and 99th percentile.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

constexpr int kForeignByteLocks = 20000;
const char kSharedLockFile[] = "/run/lock/tokensuite.locks";

// Holds write locks on every other byte from `first` (never the mutex's: its byte in the shared lock
// file is a 62-bit hash, byte 0 in its own file) until its parent ends; ready gets a byte when they
// are all held, or the pipe's close when they are not.
pid_t ByteLocker(const std::string& path, off_t first, int ready) {
    const pid_t child = fork();
    if (child != 0) return child;
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool held = fd >= 0;
    for (int i = 0; held && i < kForeignByteLocks; ++i) {
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = first + 2 * static_cast<off_t>(i);  // apart, so that they stay separate locks
        range.l_len = 1;
        held = fcntl(fd, F_SETLK, &range) == 0;
    }
    if (held) (void)!write(ready, "1", 1);
    close(ready);
    for (;;) {
        if (getppid() == 1) _exit(0);
        sleep(1);
    }
}

void NullDaclBesideByteLocks(benchmark::State& state) {
    StartSecondThread();
    const std::string name = "Global\\named-mutex/beside-byte-locks-" + std::to_string(getpid());
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
    struct stat table {};
    const bool shared = stat(kSharedLockFile, &table) == 0 && table.st_uid == 0 && (table.st_mode & 07777) == 0622;
    int ready[2];
    if (!mutex || pipe2(ready, O_CLOEXEC) != 0) {
        state.SkipWithError("no mutex or no pipe");
        return;
    }
    const pid_t locker = ByteLocker(shared ? kSharedLockFile : platform::NamedMutexObjectPath(name),
                                    static_cast<off_t>(1) << 20, ready[1]);
    close(ready[1]);
    char byte = 0;
    const bool held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!held || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0 || !ReleaseMutex(mutex)) {
        state.SkipWithError("the byte locks were not held, or the take did not answer as it should");
    } else {
        for (auto _ : state) {
            DWORD waited = WaitForSingleObject(mutex, 0);
            BOOL released = ReleaseMutex(mutex);
            benchmark::DoNotOptimize(waited);
            benchmark::DoNotOptimize(released);
        }
        state.counters["foreign_locks"] = kForeignByteLocks;
        state.counters["shared_lock_file"] = shared ? 1 : 0;
    }
    kill(locker, SIGKILL);
    waitpid(locker, nullptr, 0);
    CloseHandle(mutex);
}

constexpr int kContenders = 7;  // beside the waiter: eight processes, as eight SKF and PKCS#11 hosts
constexpr DWORD kContendedWaitMs = 3000;

// Takes, holds 1 ms, gives back and takes again at once until told to stop.
pid_t Contender(const std::string& name, std::atomic<bool>* stop) {
    const pid_t child = fork();
    if (child != 0) return child;
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
    while (mutex && !stop->load()) {
        DWORD waited = WaitForSingleObject(mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) break;
        struct timespec hold {0, 1000000};
        nanosleep(&hold, nullptr);
        ReleaseMutex(mutex);
    }
    _exit(0);
}

void ContendedWait(benchmark::State& state) {
    const std::string name = "Global\\named-mutex/contended-" + std::to_string(getpid());
    HANDLE mutex = CreateMutexA(NullDacl(), FALSE, name.c_str());
    void* map = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (!mutex || map == MAP_FAILED) {
        state.SkipWithError("no mutex or no shared mapping");
        return;
    }
    auto* stop = new (map) std::atomic<bool>(false);
    std::vector<pid_t> contenders;
    for (int i = 0; i < kContenders; ++i) contenders.push_back(Contender(name, stop));
    std::vector<double> waitedMs;
    int timeouts = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DWORD waited = WaitForSingleObject(mutex, kContendedWaitMs);
        waitedMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
        else ++timeouts;
    }
    stop->store(true);
    for (pid_t contender : contenders) waitpid(contender, nullptr, 0);
    munmap(map, sizeof(std::atomic<bool>));
    CloseHandle(mutex);
    std::sort(waitedMs.begin(), waitedMs.end());
    if (waitedMs.empty()) return;
    state.counters["median_ms"] = waitedMs[waitedMs.size() / 2];
    state.counters["p99_ms"] = waitedMs[std::min(waitedMs.size() - 1, waitedMs.size() * 99 / 100)];
    state.counters["timeouts"] = timeouts;
}

const bool registered = [] {
    benchmark::RegisterBenchmark("named-mutex/platform", NamedMutex, false);
    benchmark::RegisterBenchmark("named-mutex/platform-null-dacl", NamedMutex, true);
    benchmark::RegisterBenchmark("named-mutex/pthread", RobustPthreadMutex);
    benchmark::RegisterBenchmark("named-mutex/null-dacl-beside-byte-locks", NullDaclBesideByteLocks);
    benchmark::RegisterBenchmark("named-mutex/contended-wait", ContendedWait)->Iterations(200)->UseRealTime();
    return true;
}();

}  // namespace
}  // namespace bench
