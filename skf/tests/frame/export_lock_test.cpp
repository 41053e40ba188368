#include "skf/frame/export_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/kernel.h"
#include "skf/frame/enum_strings.h"

namespace {

std::string helper_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string self(buf, n > 0 ? n : 0);
    return self.substr(0, self.rfind('/')) + "/skf_lock_holder";
}

// The helper program with a pipe to its stdin and one from its stdout.
class child {
public:
    child(const char* mode, const std::string& filter) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        std::string path = helper_path();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(path.c_str(), path.c_str(), mode, filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~child() {
        if (to_) fclose(to_);
        if (from_) fclose(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string line() {
        char buf[64] = {};
        if (!fgets(buf, sizeof(buf), from_)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int finish() {
        fputs("go\n", to_);
        fflush(to_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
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

}  // namespace
