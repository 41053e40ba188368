/*
 * Exercises a named mutex in two layers: the raw record, whose lock and unlock calls return the
 * number of holds, and the scoped holder, which keeps one record and its name for reuse between
 * scopes. Whether a mutex is really free is asked from outside, through a second handle that
 * CreateMutexA opens on the same name. Ownership belongs to a thread, so several probes run in a
 * thread of their own: the owner could simply take a held mutex again. Object names carry the
 * process id, and the tests remove the objects when they end.
 */
#include "skf/frame/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "skf/frame/vl_auto_mutex.h"
#include "skf/frame/vl_mutex.h"
#include "testing/wait/WaitUntil.h"

namespace {

// The prefix is already in place, so the scoped classes leave the name as it is and a plain
// CreateMutexA call reaches the same object. Within one run only the given word tells names apart.
std::string unique_name(const char* what) {
    return std::string("Global\\skf_test_") + what + "_" + std::to_string(getpid());
}

class NamedMutex : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so no object outlives its test.
    void TearDown() override {
        for (const std::string& n : names_) platform::RemoveNamedMutexObject(n);
    }
    // The name is noted before the open, so cleanup covers it even if the open fails. The caller
    // owns the record and ends it with named_mutex_free.
    skf::named_mutex* open(const char* what) {
        names_.push_back(unique_name(what));
        skf::named_mutex* m = skf::named_mutex_new();
        EXPECT_EQ(skf::named_mutex_open(m, names_.back().c_str()), 0);
        return m;
    }
    std::vector<std::string> names_;
};

// A lock on a record without a mutex answers 0, which is neither a hold (1 or more) nor a failed
// wait (-1). Callers that test for a positive count therefore never take it for a hold.
TEST_F(NamedMutex, UnopenedAndNullRecords) {
    skf::named_mutex* m = skf::named_mutex_new();
    EXPECT_EQ(skf::named_mutex_lock(m, 0), 0);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0);
    EXPECT_EQ(skf::named_mutex_lock(nullptr, 0), 0);
    EXPECT_EQ(skf::named_mutex_open(nullptr, "x"), 0);
    EXPECT_EQ(skf::named_mutex_free(nullptr), 0);
    EXPECT_EQ(skf::named_mutex_free(m), 0);
}

TEST_F(NamedMutex, RecursiveHoldsCountUpAndDown) {
    skf::named_mutex* m = open("recursive");
    EXPECT_EQ(skf::named_mutex_lock(m, 0), 1);
    EXPECT_EQ(skf::named_mutex_lock(m, 0), 2);
    EXPECT_EQ(skf::named_mutex_unlock(m), 1);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0) << "a surplus release does nothing";
    EXPECT_EQ(m->lock_count, 0);
    // Free for another handle on the same name.
    HANDLE other = CreateMutexA(nullptr, FALSE, names_.back().c_str());
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    ReleaseMutex(other);
    CloseHandle(other);
    skf::named_mutex_free(m);
}

// A recursive mutex needs one release for each take, so after three locks a free that released
// just once would leave two holds behind.
TEST_F(NamedMutex, FreeReleasesEveryHold) {
    skf::named_mutex* m = open("free");
    for (int i = 0; i < 3; ++i) skf::named_mutex_lock(m, 0);
    EXPECT_EQ(m->lock_count, 3);
    skf::named_mutex_free(m);
    HANDLE other = CreateMutexA(nullptr, FALSE, names_.back().c_str());
    // Starts as a failure, so a probe that never ran cannot pass for a free mutex.
    DWORD r = WAIT_FAILED;
    std::thread t([&] { r = WaitForSingleObject(other, 0); if (r == WAIT_OBJECT_0) ReleaseMutex(other); });
    t.join();
    EXPECT_EQ(r, WAIT_OBJECT_0);
    CloseHandle(other);
}

TEST_F(NamedMutex, AbandonedByThreadIsRecovered) {
    skf::named_mutex* m = open("abandoned");
    // The join makes sure the owner has ended before the lock below. The handle in m, opened
    // earlier, keeps the object alive when the thread closes its own.
    std::thread([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, names_.back().c_str());
        WaitForSingleObject(h, 0);
        CloseHandle(h);  // ends holding it
    }).join();
    // An abandoned mutex counts as an ordinary first hold, not as an error.
    EXPECT_EQ(skf::named_mutex_lock(m, 0), 1);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0);
    skf::named_mutex_free(m);
}

// What the process holds is given back before a wait for another's hold, never for a free mutex or a
// try without a wait.
TEST_F(NamedMutex, TheHookRunsOnlyBeforeAWait) {
    // Static, so that the hook can reach it without a capture.
    static std::atomic<int> runs{0};
    skf::named_mutex_before_wait([] { runs.fetch_add(1); });
    skf::named_mutex* m = open("before_wait");
    // Waiting is allowed here, but the mutex is free, so the hook has no reason to run.
    EXPECT_EQ(skf::named_mutex_lock(m, 1000), 1);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0);
    EXPECT_EQ(runs.load(), 0) << "free";

    std::mutex lock;
    std::condition_variable changed;
    bool held = false, done = false;
    std::thread holder([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, names_.back().c_str());
        WaitForSingleObject(h, INFINITE);
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        // Waiting gives up the lock, which lets the main thread see held while this thread still
        // owns the mutex.
        changed.wait(guard, [&] { return done; });
        ReleaseMutex(h);
        CloseHandle(h);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    EXPECT_EQ(skf::named_mutex_lock(m, 0), -1);
    EXPECT_EQ(runs.load(), 0) << "a try";
    EXPECT_EQ(skf::named_mutex_lock(m, 50), -1);
    EXPECT_EQ(runs.load(), 1) << "a wait that times out";
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        changed.notify_all();
    }
    // The holder may or may not have released by now, so the hook may run once more; the count is
    // not checked after this.
    EXPECT_EQ(skf::named_mutex_lock(m, INFINITE), 1);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0);
    holder.join();
    // The hook is set without naming a record, so it is taken out here before other tests lock.
    skf::named_mutex_before_wait(nullptr);
    skf::named_mutex_free(m);
}

TEST_F(NamedMutex, FailedScopedWaitTakesNoOtherHold) {
    names_.push_back(unique_name("scoped"));
    skf::vl_mutex holder;
    skf::vl_auto_mutex outer(holder, names_.back().c_str());
    ASSERT_TRUE(outer.held());
    // Needs a second thread: on this one the inner scope would succeed by recursion. Its failed
    // try must not touch the shared count, which stays at 1 for the outer scope.
    std::thread([&] {
        skf::vl_auto_mutex inner(holder, names_.back().c_str(), 0);
        EXPECT_FALSE(inner.held());
    }).join();
    EXPECT_EQ(holder.record->lock_count, 1);
}

// Threads that take a fresh holder at the same moment share one record: none frees another's, each
// holds the mutex once, and once every scope has ended the mutex is free.
TEST_F(NamedMutex, FirstScopesFromThreadsAtOnceLeaveItFree) {
    constexpr int kThreads = 8;
    // Each round has a new name and a new holder, so the race to open the first record is run 40
    // times.
    for (int round = 0; round < 40; ++round) {
        names_.push_back(unique_name(("first" + std::to_string(round)).c_str()));
        const std::string name = names_.back();
        skf::vl_mutex holder;
        std::atomic<int> ready{0};
        std::atomic<int> held{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&] {
                ready.fetch_add(1);
                // Spins until all eight threads have arrived, so that they reach the scope as
                // close together as possible.
                while (ready.load() < kThreads) {
                }
                // The threads get the mutex one after another, so the wait has to outlast the
                // seven other scopes.
                skf::vl_auto_mutex scope(holder, name.c_str(), 30000);
                if (scope.held()) held.fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(held.load(), kThreads) << "round " << round;
        HANDLE other = CreateMutexA(nullptr, FALSE, name.c_str());
        DWORD r = WAIT_FAILED;
        std::thread([&] {
            r = WaitForSingleObject(other, 0);
            if (r == WAIT_OBJECT_0) ReleaseMutex(other);
        }).join();
        CloseHandle(other);
        ASSERT_EQ(r, WAIT_OBJECT_0) << "round " << round << ": a scope's hold outlived it";
    }
}

// With base B the holder first keeps xBx. A request for B is found inside that name and reuses the
// record; Bd is not found there, so the holder moves to a new mutex.
TEST(VlAutoMutex, NameReuseAndReplacement) {
    const std::string base = "skf_test_name_" + std::to_string(getpid());
    skf::vl_mutex holder;
    {
        skf::vl_auto_mutex a(holder, ("x" + base + "x").c_str());
        EXPECT_TRUE(a.held());
    }
    skf::named_mutex* first = holder.record;
    {
        skf::vl_auto_mutex b(holder, base.c_str());  // occurs inside the kept name: reused
        EXPECT_EQ(holder.record, first);
        EXPECT_EQ(std::string(holder.name), "x" + base + "x");
    }
    {
        skf::vl_auto_mutex c(holder, (base + "d").c_str());
        EXPECT_EQ(std::string(holder.name), base + "d");
        EXPECT_TRUE(c.held());
    }
    // Scopes put the prefix before a bare name, so removal has to spell it out. B never got an
    // object of its own.
    platform::RemoveNamedMutexObject("Global\\x" + base + "x");
    platform::RemoveNamedMutexObject("Global\\" + base + "d");
}

// A scope keeps the mutex it took when another thread's scope takes the holder under a new name:
// its release goes to that mutex, a scope that waits for the old name meanwhile still gets it, and
// afterwards the mutex is free for others while both threads still live.
TEST(VlAutoMutex, ScopesKeepTheirMutexWhenTheNameChanges) {
    const std::string old_name = unique_name("switch_old");
    const std::string new_name = unique_name("switch_new");
    // Open from before the switch, as another process that uses the name keeps it.
    HANDLE other = CreateMutexA(nullptr, FALSE, old_name.c_str());
    ASSERT_NE(other, nullptr);
    skf::vl_mutex holder;
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;  // 1 the first scope holds, 2 the name has changed, 3 the threads may end
    // Bounded, so a lost step ends in a failed test and not in a hang.
    auto wait_stage = [&](int wanted) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return stage >= wanted; });
    };
    auto set_stage = [&](int value) {
        std::lock_guard<std::mutex> lock(m);
        stage = value;
        cv.notify_all();
    };
    std::thread first([&] {
        {
            skf::vl_auto_mutex scope(holder, old_name.c_str());
            set_stage(1);
            wait_stage(2);
        }
        wait_stage(3);
    });
    EXPECT_TRUE(wait_stage(1));
    std::atomic<bool> second_began{false};
    bool second_held = false;
    std::thread second([&] {
        {
            // Set before the scope because its constructor blocks while the first thread holds the
            // mutex.
            second_began = true;
            skf::vl_auto_mutex scope(holder, old_name.c_str(), 30000);
            second_held = scope.held();
        }
        wait_stage(3);
    });
    EXPECT_TRUE(testwait::WaitUntil([&] { return second_began.load(); }));
    {
        skf::vl_auto_mutex scope(holder, new_name.c_str());
        EXPECT_TRUE(scope.held());
    }
    set_stage(2);
    // Both threads are still alive here, held back until stage 3. A hold that was not released
    // therefore shows as a timeout; had the threads ended, it would be handed over as abandoned.
    DWORD r = WaitForSingleObject(other, 30000);
    EXPECT_EQ(r, WAIT_OBJECT_0) << "the old name's mutex stays held after its scopes ended";
    if (r == WAIT_OBJECT_0) ReleaseMutex(other);
    set_stage(3);
    first.join();
    second.join();
    EXPECT_TRUE(second_held);
    CloseHandle(other);
    platform::RemoveNamedMutexObject(old_name);
    platform::RemoveNamedMutexObject(new_name);
}

TEST(VlAutoMutex, GlobalPrefix) {
    char full[256];
    skf::global_mutex_name("abc", full);
    EXPECT_STREQ(full, "Global\\abc");
    // The prefix counts wherever it occurs in the name, not just at its start.
    skf::global_mutex_name("x Global\\abc", full);
    EXPECT_STREQ(full, "x Global\\abc");
}

TEST(FindSubstring, Positions) {
    const char* text = "xabcx";
    EXPECT_EQ(skf::find_substring(text, "abc"), text + 1);
    EXPECT_EQ(skf::find_substring(text, "abd"), nullptr);
    EXPECT_EQ(skf::find_substring(nullptr, "a"), nullptr);
}

}  // namespace
