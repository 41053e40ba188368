#include "skf/frame/export_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "skf/device/device_exports.h"
#include "skf/frame/enum_strings.h"
#include "skf/frame/sar_error.h"
#include "testing/child/PipedChild.h"

namespace {

std::string helper_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string self(buf, n > 0 ? n : 0);
    return self.substr(0, self.rfind('/')) + "/skf_lock_holder";
}

// The helper program in a mode, on a filter.
struct child : testchild::PipedChild {
    child(const char* mode, const std::string& filter) : PipedChild({helper_path(), mode, filter}) {}
    explicit child(const std::vector<std::string>& argv) : PipedChild(argv) {}
    int finish() { return PipedChild::finish("go"); }
};

class ExportLock : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh name per test: a removed mutex object stays behind for handles still open.
        static int serial = 0;
        filter_ = "SkfTest" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ",Not Used,vid_055c&pid_e917";
        skf::set_enum_device_string(filter_.c_str(), nullptr);
    }
    void TearDown() override {
        platform::RemoveNamedMutexObject("Global\\" + filter_);
        skf::set_enum_device_string(skf::kLoadDeviceFilter, skf::kLoadOemName);
    }
    bool can_take_now() {
        skf::vl_auto_mutex probe(skf::export_lock(), skf::device_filter_string(), 0);
        return probe.held();
    }
    std::string filter_;
};

TEST_F(ExportLock, NamedAfterTheFilterString) {
    skf::export_guard guard;
    EXPECT_STREQ(skf::export_lock().name, filter_.c_str());
    HANDLE h = CreateMutexA(nullptr, FALSE, ("Global\\" + filter_).c_str());
    ASSERT_NE(h, nullptr);
    CloseHandle(h);
}

TEST_F(ExportLock, NestedExportsDoNotBlock) {
    skf::export_guard outer;
    {
        skf::export_guard inner;
        EXPECT_EQ(skf::export_lock().record->lock_count, 2);
    }
    EXPECT_EQ(skf::export_lock().record->lock_count, 1);
}

TEST_F(ExportLock, SerialisesTwoProcesses) {
    child holder("hold", filter_);
    ASSERT_EQ(holder.line(), "locked");
    EXPECT_FALSE(can_take_now()) << "another process holds the export lock";
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_TRUE(can_take_now());

    // And the other way round.
    skf::export_guard guard;
    child prober("try", filter_);
    EXPECT_EQ(prober.line(), "busy");
}

TEST_F(ExportLock, AbandonedByAnotherProcessIsRecovered) {
    child holder("abandon", filter_);
    ASSERT_EQ(holder.line(), "locked");
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_TRUE(can_take_now());
}

// An export whose lock cannot be opened (a link planted at the mutex object's name) answers an error
// and does nothing, instead of running without the lock.
TEST_F(ExportLock, ExportFailsWhenItsLockCannotBeOpened) {
    const std::string object = platform::NamedMutexObjectPath("Global\\" + filter_);
    ASSERT_EQ(symlink("/dev/shm/tokensuite-no-such-object", object.c_str()), 0);
    uint32_t state = 7;
    EXPECT_EQ(skf::get_dev_state(nullptr, &state), static_cast<uint32_t>(SAR_FAIL));
    EXPECT_EQ(state, 7u) << "the export ran";
    {
        skf::export_guard guard;
        EXPECT_FALSE(guard.held());
    }
    unlink(object.c_str());
}

// The export mutex that root's process made (null DACL) serves another user's process: that process
// takes it once root's export has ended.
TEST_F(ExportLock, MutexMadeByRootServesAnotherUser) {
    ASSERT_EQ(geteuid(), 0u) << "needs root to run a process of another user";
    child* other = nullptr;
    {
        skf::export_guard guard;
        ASSERT_TRUE(guard.held());
        other = new child({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", helper_path(),
                           "hold", filter_});
    }
    std::unique_ptr<child> owner(other);
    EXPECT_EQ(owner->line(), "locked");
    EXPECT_EQ(owner->finish(), 0);
}

}  // namespace
