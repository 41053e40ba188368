// The private temporary result file of the client object: its mode from the moment it exists.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "clientapi/client/LocalFile.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

// TMPDIR and the umask for a scope.
class TempFolderScope {
public:
    TempFolderScope(const std::string& folder, mode_t mask) : oldMask_(umask(mask))
    {
        const char* tmp = getenv("TMPDIR");
        hadTmp_ = tmp != nullptr;
        oldTmp_ = tmp ? tmp : "";
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TempFolderScope()
    {
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        umask(oldMask_);
    }

private:
    mode_t oldMask_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

// The events a folder watch has queued: creation and attribute changes, by file name.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_ATTRIB);
    }
    ~FolderWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // The kernel queues an event before the call that caused it returns, so this needs no wait.
    std::multiset<uint32_t> Take(const std::string& name)
    {
        alignas(inotify_event) char buffer[65536];
        std::multiset<uint32_t> masks;
        const ssize_t got = read(fd_, buffer, sizeof(buffer));
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len && name == event->name)
                masks.insert(event->mask);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return masks;
    }

private:
    int fd_;
};

TEST(LocalFileTest, TemporaryFileIsPrivateFromItsCreation)
{
    ScratchDir dir;
    TempFolderScope scope(dir.Path(), 022);
    FolderWatch watch(dir.Path());
    ASSERT_TRUE(watch.Ok());
    std::string name;
    ASSERT_TRUE(LocalFile::CreateTempFile(name));
    ASSERT_EQ(0u, name.find(dir.Path() + "/pex"));
    struct stat st;
    ASSERT_EQ(0, stat(name.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Created once and never narrowed afterwards: no attribute change follows the creation.
    const std::multiset<uint32_t> expected = {IN_CREATE};
    EXPECT_EQ(expected, watch.Take(name.substr(name.rfind('/') + 1)));
}

}  // namespace
