// The export lock when a host switches the device filter while a thread is inside an export that
// reaches a slow card: that thread's hold goes back to the mutex it took, so the old filter's mutex
// is free for another process and for the host's next export under it once the export returns.
// Through the switch of each library: the token library's and the PKCS#11 library's.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11/tests/support/pkcs11_host.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/pcsc_fake.h"
#include "skf/include/tokensuite/skf.h"
#include "testing/child/PipedChild.h"
#include "testing/token/SimToken.h"
#include "testing/wait/WaitUntil.h"

namespace {

constexpr auto kGateDeadline = std::chrono::seconds(60);
constexpr const char* kOtherWaitMs = "30000";

std::string reader(int i) { return "Runmoor Velka BrioC 0" + std::to_string(i) + " 00"; }

std::string token_profile(int i) {
    return "label = Switch Token " + std::to_string(i) + "\nserial = SW0" + std::to_string(i) +
           "\noem_text = duvudeva\n[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\n";
}

// A card whose commands stop at a gate while it is closed; the test sees the first one arrive.
class GatedCard {
public:
    explicit GatedCard(int i) { token_.load_profile_text(token_profile(i)); }

    platform::FakePcsc::CardHandler handler() {
        return [this](const std::vector<BYTE>& apdu) {
            pass();
            return token_.transmit(apdu);
        };
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    bool wait_reached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kGateDeadline, [this] { return reached_; });
    }

private:
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!closed_) return;
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kGateDeadline, [this] { return !closed_; });
    }

    sim_token::SimToken token_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool reached_ = false;
};

// Another process that has a named mutex open from its start (the platform's mutex_holder helper).
struct OtherProcess : testchild::PipedChild {
    explicit OtherProcess(const std::string& name) : PipedChild({MUTEX_HOLDER_PATH, name}) {}
};

// What a scenario needs of the fake service: plugging token i in reader i, and the gated second card.
struct Bench {
    std::shared_ptr<platform::FakePcsc> pcsc;
    GatedCard* cards[2];
    void plug(int i) {
        pcsc->AddReader(reader(i));
        pcsc->InsertCard(reader(i), cards[i]->handler());
    }
};

// False, and a failure that says what, when ok is not.
bool holds(bool ok, const char* what) {
    if (!ok) ADD_FAILURE() << what;
    return ok;
}

// One library as a host drives it.
class LibraryHost {
public:
    virtual ~LibraryHost() = default;
    // Loads the library under the filter; token 0 becomes known to it. False (and a failure) when not.
    virtual bool prepare(Bench& bench, const std::string& filter) = 0;
    // Token 1 goes in; a thread of the host or of the library lists it.
    virtual void list_second(Bench& bench) = 0;
    // True once that listing has returned.
    virtual bool listed() = 0;
    // The library's own filter switch.
    virtual void select(const std::string& filter) = 0;
    // One locking export on token 0; true when it succeeds.
    virtual bool call_first() = 0;
    virtual void finish() = 0;
};

// The token library: a host thread lists the devices with SKF_EnumDev and stays idle afterwards.
class SkfHost : public LibraryHost {
public:
    bool prepare(Bench& bench, const std::string& filter) override {
        library_ = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!holds(library_ != nullptr, "the token library does not load")) return false;
        enum_dev_ = reinterpret_cast<decltype(&SKF_EnumDev)>(dlsym(library_, "SKF_EnumDev"));
        connect_ = reinterpret_cast<decltype(&SKF_ConnectDev)>(dlsym(library_, "SKF_ConnectDev"));
        disconnect_ = reinterpret_cast<decltype(&SKF_DisConnectDev)>(dlsym(library_, "SKF_DisConnectDev"));
        dev_info_ = reinterpret_cast<decltype(&SKF_GetDevInfo)>(dlsym(library_, "SKF_GetDevInfo"));
        set_filter_ = reinterpret_cast<decltype(&VLF_SetEnumDeviceString)>(dlsym(library_, "VLF_SetEnumDeviceString"));
        if (!holds(enum_dev_ && connect_ && disconnect_ && dev_info_ && set_filter_, "an export is missing"))
            return false;
        select(filter);
        bench.plug(0);
        char names[256] = {};
        ULONG size = sizeof(names);
        if (!holds(enum_dev_(TRUE, names, &size) == SAR_OK, "SKF_EnumDev fails")) return false;
        return holds(connect_(names, &device_) == SAR_OK, "SKF_ConnectDev fails");
    }
    void list_second(Bench& bench) override {
        bench.plug(1);
        lister_ = std::thread([this] {
            char names[256] = {};
            ULONG size = sizeof(names);
            enum_dev_(TRUE, names, &size);
            listed_ = true;
            // The thread stays: a mutex it still held would not be given up as abandoned.
            std::unique_lock<std::mutex> lock(mutex_);
            released_.wait_for(lock, kGateDeadline * 2, [this] { return release_; });
        });
    }
    bool listed() override { return listed_; }
    void select(const std::string& filter) override { set_filter_(filter.c_str(), nullptr); }
    bool call_first() override {
        DEVINFO info;
        return dev_info_(device_, &info) == SAR_OK;
    }
    void finish() override {
        if (lister_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                release_ = true;
                released_.notify_all();
            }
            lister_.join();
        }
        if (device_) disconnect_(device_);
        device_ = nullptr;
    }

private:
    void* library_ = nullptr;
    decltype(&SKF_EnumDev) enum_dev_ = nullptr;
    decltype(&SKF_ConnectDev) connect_ = nullptr;
    decltype(&SKF_DisConnectDev) disconnect_ = nullptr;
    decltype(&SKF_GetDevInfo) dev_info_ = nullptr;
    decltype(&VLF_SetEnumDeviceString) set_filter_ = nullptr;
    DEVHANDLE device_ = nullptr;
    std::thread lister_;
    std::atomic<bool> listed_{false};
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// The PKCS#11 library: its slot-event worker lists a token that comes in, outside the library lock.
class Pkcs11LibraryHost : public LibraryHost {
public:
    bool prepare(Bench& bench, const std::string& filter) override {
        host_.load();
        if (!holds(host_.f != nullptr, "the PKCS#11 library does not load")) return false;
        if (!holds(host_.f->C_Initialize(nullptr) == CKR_OK, "C_Initialize fails")) return false;
        initialised_ = true;
        select(filter);
        bench.plug(0);
        if (!holds(testwait::WaitUntil([this] { return host_.slots(CK_TRUE).size() == 1; }), "no slot for the token"))
            return false;
        slot_ = host_.slots(CK_TRUE)[0];
        if (!holds(call_first(), "C_GetTokenInfo fails")) return false;
        return holds(bench.pcsc->WaitForBlockedWaits(1, 60000), "the slot-event worker does not wait");
    }
    void list_second(Bench& bench) override { bench.plug(1); }
    // The worker reports the new token once its listing has returned.
    bool listed() override {
        CK_SLOT_ID slot = 0;
        return host_.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK;
    }
    void select(const std::string& filter) override {
        auto text = reinterpret_cast<CK_CHAR_PTR>(const_cast<char*>(filter.c_str()));
        EXPECT_EQ(host_.m->M_SetEnumString(text, nullptr, nullptr), CKR_OK);
    }
    bool call_first() override {
        CK_TOKEN_INFO info;
        return host_.f->C_GetTokenInfo(slot_, &info) == CKR_OK;
    }
    void finish() override {
        if (initialised_) host_.f->C_Finalize(nullptr);
        initialised_ = false;
    }

private:
    p11test::Pkcs11Host host_;
    CK_SLOT_ID slot_ = 0;
    bool initialised_ = false;
};

// Runs its function when the scope ends, unless it was cleared.
struct Ending {
    std::function<void()> run;
    ~Ending() {
        if (run) run();
    }
};

struct SwitchCase {
    const char* name;
    std::function<std::unique_ptr<LibraryHost>()> make;
};

class FilterSwitch : public ::testing::Test {
protected:
    // Every named object of this program lives in a namespace of its own.
    static void SetUpTestSuite() {
        setenv("TOKENSUITE_OBJECT_NAMESPACE", ("filterswitch." + std::to_string(getpid())).c_str(), 1);
    }

    // A filter that lists the fake readers; tag makes its mutex name distinct.
    static std::string filter(const std::string& tag) { return "Runmoor Velka BrioC," + tag + ",gmpcsc"; }
    static bool held_elsewhere(HANDLE mutex) {
        DWORD r = WaitForSingleObject(mutex, 0);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(mutex);
        return r == WAIT_TIMEOUT;
    }

    // One switch: a listing that waits at the second token under the old filter, the switch and an
    // export from another thread, then the old filter's mutex from another process and from the host.
    void run(const SwitchCase& c, int serial) {
        const std::string old_filter = filter("old" + std::to_string(serial));
        const std::string new_filter = filter("new" + std::to_string(serial));
        auto pcsc = std::make_shared<platform::FakePcsc>();
        platform::ScopedPcscApi scope(pcsc);
        GatedCard first(0), second(1);
        Bench bench{pcsc, {&first, &second}};
        std::unique_ptr<LibraryHost> host = c.make();
        // Ends the library's work before the cards and the fake service go, on every path.
        Ending ending{[&] {
            second.open();
            host->finish();
        }};
        // Another process that uses the old filter has its mutex open all along.
        OtherProcess other("Global\\" + old_filter);
        ASSERT_EQ(other.line(), "ready");

        ASSERT_TRUE(host->prepare(bench, old_filter));
        second.close();
        host->list_second(bench);
        ASSERT_TRUE(second.wait_reached()) << "the listing did not reach the second token";

        // Another thread switches the filter and calls an export, while the listing waits for the card.
        HANDLE new_mutex = CreateMutexA(nullptr, FALSE, ("Global\\" + new_filter).c_str());
        ASSERT_NE(new_mutex, nullptr);
        std::atomic<bool> called{false};
        bool call_ok = false;
        std::thread caller([&] {
            host->select(new_filter);
            call_ok = host->call_first();
            called = true;
        });
        EXPECT_TRUE(testwait::WaitUntil([&] { return called || held_elsewhere(new_mutex); }))
            << "the call under the new filter did not take its lock";
        second.open();
        caller.join();
        CloseHandle(new_mutex);
        EXPECT_TRUE(call_ok);
        ASSERT_TRUE(testwait::WaitUntil([&] { return host->listed(); })) << "the listing did not return";

        // The old filter's mutex is free for the other process once the listing has returned.
        ASSERT_EQ(other.ask(std::string("lock ") + kOtherWaitMs), "locked")
            << "the old filter's mutex stays held by the listing's thread";
        EXPECT_EQ(other.ask("release"), "released");

        // And the host's next export under the old filter does not wait.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        LibraryHost* raw = host.get();
        std::thread next([raw, done, ok, old_filter] {
            raw->select(old_filter);
            *ok = raw->call_first();
            *done = true;
        });
        if (!testwait::WaitUntil([&] { return done->load(); })) {
            // The thread stays blocked inside the library: it keeps the host, which is not ended.
            next.detach();
            host.release();
            ending.run = nullptr;
            FAIL() << "the next export under the old filter waits";
        }
        next.join();
        EXPECT_TRUE(*ok);
    }

    platform::ScopedVirtualClock clock;
};

TEST_F(FilterSwitch, AHoldGoesBackToTheMutexItWasTakenOn) {
    const SwitchCase cases[] = {
        {"VLF_SetEnumDeviceString", [] { return std::unique_ptr<LibraryHost>(new SkfHost); }},
        {"M_SetEnumString", [] { return std::unique_ptr<LibraryHost>(new Pkcs11LibraryHost); }},
    };
    int serial = 0;
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        run(c, ++serial);
    }
}

}  // namespace
