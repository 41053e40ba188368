// Forking hosts of both token libraries: the parent uses the token, one of its threads is busy with
// it (or none), and tens of children forked meanwhile each initialise anew, enumerate and sign under
// a deadline. Afterwards the handle the parent made before the forks still signs as before.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pkcs11/tests/e2e_fork/basic_token_suite.h"
#include "pkcs11/tests/e2e_fork/forked_children.h"
#include "pkcs11/tests/e2e_fork/pkcs11_fork_host.h"
#include "pkcs11/tests/e2e_fork/skf_fork_host.h"
#include "testing/child/QuietThreads.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/wait/WaitUntil.h"

namespace {

using forktest::ForkHost;

enum class Library { kPkcs11, kSkf };
enum class Busy { kIdle, kEnumerating, kWaiting, kSigning };

struct Row {
    const char* name;
    Library library;
    Busy busy;
};

// The sanitizer's allocator has no fork handling: a child forked while another thread is inside it
// waits on its locks. There the busy thread's turns and the forks take turns (a wait excepted).
using testchild::kAllocatorForksUnsafely;

constexpr int kChildren = 24;
// In the sanitizer build one child at a time, so that the parent's threads that serve the children
// (the simulated token's, the device notifier's) wait at each fork.
constexpr int kChildrenAtOnce = kAllocatorForksUnsafely ? 1 : 4;
constexpr std::chrono::seconds kChildLimit{30};

std::unique_ptr<ForkHost> make_host(Library library) {
    if (library == Library::kPkcs11) {
        static void* module = dlopen(PKCS11_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        return std::make_unique<forktest::Pkcs11ForkHost>(module);
    }
    static void* module = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    return std::make_unique<forktest::SkfForkHost>(module);
}

// The parent's thread that keeps using the library while the children are forked.
class BusyThread {
public:
    BusyThread(ForkHost& host, Busy busy) : host_(host), busy_(busy) {
        if (busy_ != Busy::kIdle) thread_ = std::thread([this] { run(); });
    }

    // Ends the thread (a wait through the host's cancel, again until it ends); false when it did not
    // end in time, and then it is left to the process.
    bool stop() {
        if (!thread_.joinable()) return true;
        stop_ = true;
        const bool ended = testwait::WaitUntil([&] {
            if (busy_ == Busy::kWaiting && !ended_) host_.cancel_wait();
            return ended_.load();
        });
        ended ? thread_.join() : thread_.detach();
        return ended;
    }

    // What a fork holds so that it falls between two turns; null when forks may fall inside one.
    std::mutex* fork_guard() {
        return kAllocatorForksUnsafely && busy_ != Busy::kIdle && busy_ != Busy::kWaiting ? &turn_lock_ : nullptr;
    }

    int turns() const { return turns_; }
    int faults() const { return faults_; }
    std::string first_fault() {
        std::lock_guard<std::mutex> guard(mutex_);
        return first_fault_;
    }

private:
    void run() {
        while (!stop_) {
            std::unique_lock<std::mutex> hold;
            if (fork_guard()) hold = std::unique_lock<std::mutex>(turn_lock_);
            const std::string fault = turn();
            if (hold) hold.unlock();
            if (stop_) break;
            ++turns_;
            if (!fault.empty() && faults_++ == 0) {
                std::lock_guard<std::mutex> guard(mutex_);
                first_fault_ = fault;
            }
            // Room for the children's calls between two of this thread's.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ended_ = true;
    }

    std::string turn() {
        switch (busy_) {
            case Busy::kEnumerating: return host_.enumerate_once();
            case Busy::kWaiting: return host_.wait_for_event();
            case Busy::kSigning: return host_.sign_once();
            case Busy::kIdle: break;
        }
        return "";
    }

    ForkHost& host_;
    const Busy busy_;
    std::mutex turn_lock_;  // held by a turn, when forks must fall between turns
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> turns_{0};
    std::atomic<int> faults_{0};
    std::mutex mutex_;
    std::string first_fault_;
};

// One pcscd with the issued token for the program.
class ForkingHosts : public forktest::BasicTokenSuite<::testing::TestWithParam<Row>> {};

TEST_P(ForkingHosts, ChildrenUseTheTokenAndTheParentSignsAsBefore) {
    const Row& row = GetParam();
    std::unique_ptr<ForkHost> host = make_host(row.library);
    struct Finish {
        ForkHost& host;
        ~Finish() { host.finish(); }
    } finish{*host};
    ASSERT_EQ(host->prepare(reader_->reader_name(0)), "");

    BusyThread busy(*host, row.busy);
    const forktest::ChildCounts children =
        forktest::ForkedChildren::run(kChildren, kChildrenAtOnce, kChildLimit, [&] { return host->child(); },
                                      busy.fork_guard());
    EXPECT_EQ(children.hung, 0) << "children still running at their deadline";
    EXPECT_EQ(children.failed, 0) << "children that failed (their output says why)";
    EXPECT_EQ(children.ended_well, kChildren);

    EXPECT_EQ(host->sign_with_first_handle(), "");
    if (row.busy != Busy::kWaiting) {
        EXPECT_EQ(busy.faults(), 0) << "of " << busy.turns() << " turns of the parent's thread; the first: "
                                    << busy.first_fault();
    }
    EXPECT_TRUE(busy.stop()) << "the parent's busy thread did not end";
}

const Row kRows[] = {
    {"Pkcs11ParentIdle", Library::kPkcs11, Busy::kIdle},
    {"Pkcs11ParentEnumerating", Library::kPkcs11, Busy::kEnumerating},
    {"Pkcs11ParentWaitingForEvents", Library::kPkcs11, Busy::kWaiting},
    {"Pkcs11ParentSigning", Library::kPkcs11, Busy::kSigning},
    {"SkfParentIdle", Library::kSkf, Busy::kIdle},
    {"SkfParentEnumerating", Library::kSkf, Busy::kEnumerating},
    {"SkfParentWaitingForEvents", Library::kSkf, Busy::kWaiting},
    {"SkfParentSigning", Library::kSkf, Busy::kSigning},
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Pkcs11, ForkingHosts, ::testing::ValuesIn(kRows, kRows + 4), row_name);
INSTANTIATE_TEST_SUITE_P(Skf, ForkingHosts, ::testing::ValuesIn(kRows + 4, kRows + 8), row_name);

}  // namespace
