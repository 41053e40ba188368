/*
 * Runs Windows-style threads on detached pthreads. CreateThread and the new thread share one
 * ThreadObject, which is also what the returned handle refers to. CreateThread blocks until
 * ThreadMain has published the thread id, then adds the handle. When the routine returns,
 * ThreadMain stores the exit code and marks the object finished, which wakes the waiters.
 */
#include <pthread.h>
#include <unistd.h>

#include <climits>

#include "kernel_object.h"
#include "../named/process_ids.h"

namespace platform {
namespace kernel {
namespace {

// Taking a finished thread changes nothing, so it stays signalled for every later wait.
class ThreadObject : public KernelObject {
 public:
  Take TryTake() override { return finished_ ? Take::kYes : Take::kNo; }
  bool Ready() override { return finished_; }

  // State below is guarded by KernelLock().
  bool finished_ = false;
  bool started_ = false;
  // GetExitCodeThread reports this value until the routine has returned.
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD threadId_ = 0;
};

// Allocated by CreateThread and freed by ThreadMain once the routine returns, or by CreateThread
// itself when no thread could be started.
struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

void* ThreadMain(void* argument) {
  StartBlock* block = static_cast<StartBlock*>(argument);
  // This reference keeps the object alive after the block is deleted, whatever happens to the
  // handle.
  std::shared_ptr<ThreadObject> thread = block->thread;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    thread->threadId_ = GetCurrentThreadId();
    thread->started_ = true;
    NotifyKernelWaiters();
  }
  DWORD code = block->routine(block->parameter);
  delete block;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    // The code and the flag change under one hold of the lock, so whoever sees finished_ under it
    // also sees the final exit code.
    thread->exitCode_ = code;
    thread->finished_ = true;
    NotifyKernelWaiters();
  }
  return nullptr;
}

}  // namespace
}  // namespace kernel
}  // namespace platform

using platform::kernel::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  // Stack reservation is the one flag accepted; others, such as a suspended start, are refused
  // instead of being ignored.
  if (!lpStartAddress || (dwCreationFlags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
    SetLastError(lpStartAddress ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  auto* block = new platform::kernel::StartBlock{thread, lpStartAddress, lpParameter};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one joins the thread; its end is learnt through finished_.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so small requests are raised
  // to it. Zero keeps the default size.
  if (dwStackSize != 0) pthread_attr_setstacksize(&attr, dwStackSize < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? static_cast<SIZE_T>(PTHREAD_STACK_MIN) : dwStackSize);
  pthread_t id;
  int rc = pthread_create(&id, &attr, platform::kernel::ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The thread id is known once the thread runs.
  {
    // Changes to other kernel objects end the wait too, hence the loop on started_. The routine
    // may already be running, or even finished, when CreateThread returns.
    std::unique_lock<std::mutex> lock(platform::kernel::KernelLock());
    while (!thread->started_) platform::kernel::WaitKernelChange(lock, 100);
    if (lpThreadId) *lpThreadId = thread->threadId_;
  }
  return platform::kernel::AddHandle(thread);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = platform::kernel::FindHandleAs<ThreadObject>(hThread);
  if (!thread || !lpExitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(platform::kernel::KernelLock());
  *lpExitCode = thread->exitCode_;
  return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(platform::kernel::CurrentTid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(platform::kernel::CurrentPid()); }
