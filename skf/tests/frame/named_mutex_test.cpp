#include "skf/frame/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "skf/frame/vl_auto_mutex.h"
#include "skf/frame/vl_mutex.h"

namespace {

std::string unique_name(const char* what) {
    return std::string("Global\\skf_test_") + what + "_" + std::to_string(getpid());
}

class NamedMutex : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& n : names_) platform::RemoveNamedMutexObject(n);
    }
    skf::named_mutex* open(const char* what) {
        names_.push_back(unique_name(what));
        skf::named_mutex* m = skf::named_mutex_new();
        EXPECT_EQ(skf::named_mutex_open(m, names_.back().c_str()), 0);
        return m;
    }
    std::vector<std::string> names_;
};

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

TEST_F(NamedMutex, FreeReleasesEveryHold) {
    skf::named_mutex* m = open("free");
    for (int i = 0; i < 3; ++i) skf::named_mutex_lock(m, 0);
    EXPECT_EQ(m->lock_count, 3);
    skf::named_mutex_free(m);
    HANDLE other = CreateMutexA(nullptr, FALSE, names_.back().c_str());
    DWORD r = WAIT_FAILED;
    std::thread t([&] { r = WaitForSingleObject(other, 0); if (r == WAIT_OBJECT_0) ReleaseMutex(other); });
    t.join();
    EXPECT_EQ(r, WAIT_OBJECT_0);
    CloseHandle(other);
}

TEST_F(NamedMutex, AbandonedByThreadIsRecovered) {
    skf::named_mutex* m = open("abandoned");
    std::thread([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, names_.back().c_str());
        WaitForSingleObject(h, 0);
        CloseHandle(h);  // ends holding it
    }).join();
    EXPECT_EQ(skf::named_mutex_lock(m, 0), 1);
    EXPECT_EQ(skf::named_mutex_unlock(m), 0);
    skf::named_mutex_free(m);
}

TEST_F(NamedMutex, FailedScopedWaitTakesNoOtherHold) {
    names_.push_back(unique_name("scoped"));
    skf::vl_mutex holder;
    skf::vl_auto_mutex outer(holder, names_.back().c_str());
    ASSERT_TRUE(outer.held());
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
                while (ready.load() < kThreads) {
                }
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
    platform::RemoveNamedMutexObject("Global\\x" + base + "x");
    platform::RemoveNamedMutexObject("Global\\" + base + "d");
}

TEST(VlAutoMutex, GlobalPrefix) {
    char full[256];
    skf::global_mutex_name("abc", full);
    EXPECT_STREQ(full, "Global\\abc");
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
