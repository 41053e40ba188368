/*
 * Exercises events, threads, mutexes, multi-object waits, critical sections and interlocked
 * operations through the Win32-style calls, inside one process. Most cases create objects, wait
 * with a timeout of zero to read their state, change that state, and look again. Such a probe is
 * not neutral: a successful wait resets an auto-reset event and takes a mutex, so the order of the
 * checks matters. Where a second thread is needed, events put it into a known state before the
 * main thread checks anything.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/process.h"

namespace {

// Closes its handle at the end of the scope and converts to HANDLE, so it can be passed straight
// to the calls. A null from a failed create is not closed. Cases that close a handle themselves
// keep a plain HANDLE instead.
struct Handle {
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  operator HANDLE() const { return h; }
  HANDLE h;
};

// Takes the address of a HANDLE, not the handle, so that variable must live until the thread has
// read it. The thread stays alive until the event is set, then ends with exit code 42.
DWORD WINAPI WaitThenReturn(LPVOID parameter) {
  auto* event = static_cast<HANDLE*>(parameter);
  WaitForSingleObject(*event, INFINITE);
  return 42;
}

DWORD WINAPI ReportId(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  return 7;
}

}  // namespace

TEST(Event, AutoResetReleasesOneWaitPerSet) {
  // Auto-reset and signalled from the start: the first wait succeeds and resets it, so the second
  // times out.
  Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  ASSERT_NE(event.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(SetEvent(event));  // a second set while signalled counts once
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

// A manual-reset event makes the start order irrelevant: a thread that begins its wait after the
// set still finds the event signalled.
TEST(Event, SetWakesEveryWaiterOfAManualEvent) {
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  SetEvent(event);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(Event, NameSharesTheEventInsideTheProcess) {
  // A create tells through the last error whether the name was new, so the error is read before
  // another call can change it. The narrow and the wide spelling must lead to the same object.
  Handle first(CreateEventA(nullptr, TRUE, FALSE, "suite-event"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  Handle second(CreateEventW(nullptr, TRUE, FALSE, u"suite-event"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
}

TEST(Thread, HandleIsSignalledWhenTheThreadEndsWithItsExitCode) {
  Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE goHandle = go.h;
  DWORD id = 0;
  Handle thread(CreateThread(nullptr, 0, WaitThenReturn, &goHandle, 0, &id));
  ASSERT_NE(thread.h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // The thread cannot have ended yet, because its event is still unset; this makes the check free
  // of a race.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
}

TEST(Thread, ReportsTheIdTheThreadSees) {
  DWORD seen = 0, reported = 0;
  Handle thread(CreateThread(nullptr, 64 * 1024, ReportId, &seen, 0, &reported));
  // Once the wait returns the thread has ended, so what it wrote to the local variable can be
  // read.
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(seen, reported);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(WaitForMultipleObjects, AnyReturnsTheLowestSignalledIndex) {
  Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE handles[] = {a, b, c};
  // Slot 0 is unsignalled while slots 1 and 2 are signalled, so the answer is index 1. The wait
  // must leave the auto-reset event in slot 2 alone, which the next wait proves by returning index
  // 2.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);  // c was auto-reset
}

TEST(WaitForMultipleObjects, AnyWakesOnAThreadEnding) {
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Handle thread(CreateThread(nullptr, 0, WaitThenReturn, &never, 0, nullptr));
  HANDLE handles[] = {stop, thread};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
  // Ends the thread, which signals its handle in slot 1; the event in slot 0 stays unset
  // throughout.
  SetEvent(never);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  CloseHandle(never);
}

TEST(WaitForMultipleObjects, AllTakesNothingUntilEverythingIsSignalled) {
  Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  HANDLE handles[] = {event, mutex};
  // Another thread holds the mutex: the wait fails and leaves the auto-reset event signalled.
  Handle held(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // A mutex belongs to a thread, so another thread has to hold it to make the wait fail. It sets
  // its event only after taking the mutex, so the main thread never tests too early.
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
  });
  WaitForSingleObject(held, INFINITE);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(release);
  owner.join();
  // Succeeds only if the failed wait left the event signalled; had it consumed the event, this
  // call would wait without end.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
  // Both were taken: the event reset, the mutex owned by this thread.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // Only the owner can release a mutex, so success here shows that the wait gave it to this
  // thread.
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(WaitForMultipleObjects, RejectsBadArguments) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The same handle twice is refused for a wait for all, even with a timeout of zero.
  HANDLE twice[] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE bogus[] = {event, reinterpret_cast<HANDLE>(0x7777)};
  EXPECT_EQ(WaitForMultipleObjects(2, bogus, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A count of zero is refused as well, whatever the array holds.
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
}

TEST(Handles, CloseTwiceAndWaitOnClosedFail) {
  // A plain HANDLE, since the case closes it by hand and then goes on using the stale value.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_FALSE(ReleaseMutex(event));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// A handle that a thread has just found is not found after its close, by this thread or another,
// while the object lives on through another handle of its name.
TEST(Handles, AHandleFoundJustBeforeItsCloseIsNotFoundAfter) {
  // The wait before the close makes this thread look the handle up once, so a remembered result
  // would show up in the wait after it. The second create finds the existing name and yields a
  // different handle to the same event.
  for (bool closedByAnotherThread : {false, true}) {
    SCOPED_TRACE(closedByAnotherThread ? "closed by another thread" : "closed by the finder");
    HANDLE kept = CreateEventW(nullptr, TRUE, TRUE, u"Local\\handles-found-then-closed");
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, u"Local\\handles-found-then-closed");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(closed, kept);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_OBJECT_0);
    // The join completes the other thread's close before this thread tries the handle again.
    if (closedByAnotherThread) std::thread([&] { EXPECT_TRUE(CloseHandle(closed)); }).join();
    else EXPECT_TRUE(CloseHandle(closed));
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(closed));
    // The event is manual-reset and was created signalled, so the surviving handle still reports
    // it signalled.
    EXPECT_EQ(WaitForSingleObject(kept, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(kept));
  }
}

TEST(TimedWait, EventWaitsRunOnVirtualTime) {
  // Must be in place before the first tick is read, so that all waits and both readings use the
  // same clock.
  platform::ScopedVirtualClock clock;
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE handles[] = {event};
  DWORD before = GetTickCount();
  for (int round = 0; round < 10; ++round) EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 30000), WAIT_TIMEOUT);
  // Ten waits of 1000 ms and one of 30000 ms give 40000 ms. The unsigned difference stays right
  // even if the tick count wraps between the readings.
  EXPECT_GE(GetTickCount() - before, 40000u);
}

// Two enters need two leaves, so another thread is refused after the first leave and admitted
// after the second. That thread must leave the section itself, since ownership is per thread.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  BOOL other = TRUE;
  std::thread([&] { other = TryEnterCriticalSection(&section); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&section);
  std::thread([&] { other = TryEnterCriticalSection(&section); }).join();
  EXPECT_FALSE(other);  // still held once
  LeaveCriticalSection(&section);
  std::thread([&] {
    other = TryEnterCriticalSection(&section);
    if (other) LeaveCriticalSection(&section);
  }).join();
  EXPECT_TRUE(other);

  // A plain long, guarded only by the section: an exclusion failure can lose increments and leave
  // the sum below 4 * 10000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

// Increment and decrement return the new value; exchange, exchange-add and compare-exchange return
// the old one. Exchange-add on 9 with 3 thus returns 9 and leaves 12.
TEST(Interlocked, ReturnValuesAsOnWindows) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(value, 12);
  // The new value comes before the comparand: 12 is compared with 7, so 1 is not stored.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  LONG shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&shared);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, 40000);
}
