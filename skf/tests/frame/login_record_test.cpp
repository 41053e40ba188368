// The machine-wide count of a token's logins: each record object is a description of its own, as
// another process's would be, in a folder of the test's own. A live login of this user or root
// counts; what another user holds never does; a clear under way holds logins back for a bounded
// time, and a fork child of any kind neither ends nor keeps its parent's entry.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "skf/frame/login_record.h"

namespace {

using skf::login_record;

constexpr uid_t kNobody = 65534;

class LoginRecord : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = "/tmp/login-record-test." + std::to_string(getpid());
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);  // other users' processes make records beside ours
    }
    void TearDown() override {
        if (DIR* dir = opendir(folder_.c_str())) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') unlink((folder_ + "/" + entry->d_name).c_str());
            closedir(dir);
        }
        EXPECT_EQ(rmdir(folder_.c_str()), 0);
    }

    std::unique_ptr<login_record> record() { return std::make_unique<login_record>(folder_); }

    // Leaves the record and tells whether the token was cleared.
    static bool clears(login_record& record, bool* read = nullptr) {
        bool cleared = false;
        const bool ok = record.leave(kSerial, [&] { cleared = true; });
        if (read) *read = ok;
        return cleared;
    }

    // A description of its own holding a lock on bytes of the file or folder, as another process may.
    static int hold(const std::string& path, short type, long long start, long long length = 1) {
        const int fd = open(path.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = start;
        range.l_len = length;
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &range), 0) << path;
        return fd;
    }

    int hold_clearing() const { return hold(folder_, F_RDLCK, login_record::clearing_byte(kSerial)); }
    std::string own_record() const { return login_record::record_path(folder_, geteuid(), kSerial); }

    // Runs `body` in a fork child as user nobody (when run as root); its exit status.
    static int as_nobody(const std::function<int()>& body) {
        pid_t child = fork();
        if (child == 0) {
            umask(077);
            if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(90);
            _exit(body());
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    }

    static constexpr const char* kSerial = "BT\x01 /..";
    std::string folder_;
};

TEST_F(LoginRecord, TheLastLiveLoginClears) {
    auto a = record(), b = record();
    ASSERT_TRUE(a->join(kSerial));
    ASSERT_TRUE(b->join(kSerial));
    EXPECT_FALSE(clears(*b));
    EXPECT_FALSE(b->joined());
    EXPECT_TRUE(clears(*a));
    // A release of a process that never joined clears while no one is counted, and only then.
    ASSERT_TRUE(a->join(kSerial));
    EXPECT_FALSE(clears(*b)) << "a release beside a live login cleared";
    EXPECT_TRUE(clears(*a));
    EXPECT_TRUE(clears(*b));
    // A login ended by the end of its holder (here: its descriptors closed) no longer counts.
    auto gone = record();
    ASSERT_TRUE(gone->join(kSerial));
    ASSERT_TRUE(a->join(kSerial));
    gone->forget();
    EXPECT_TRUE(clears(*a));
    struct stat st {};
    ASSERT_EQ(stat(own_record().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, geteuid() == 0 ? 0644u : 0600u) << "root's record is readable, others' private";
}

// The object namespace names objects only: processes with different values share one count.
TEST_F(LoginRecord, SerialsCountApartNamespacesDoNot) {
    auto a = record(), other_serial = record(), other_namespace = record();
    ASSERT_TRUE(a->join(kSerial));
    ASSERT_TRUE(other_serial->join("BT\x01 /.,"));
    EXPECT_TRUE(other_serial->leave("BT\x01 /.,", [] {}));
    setenv("TOKENSUITE_OBJECT_NAMESPACE", "another run", 1);
    ASSERT_TRUE(other_namespace->join(kSerial));
    unsetenv("TOKENSUITE_OBJECT_NAMESPACE");
    EXPECT_FALSE(clears(*other_namespace));
    EXPECT_TRUE(clears(*a));
    EXPECT_NE(login_record::clearing_byte(kSerial), login_record::clearing_byte("BT\x01 /.,"));
    EXPECT_EQ(static_cast<unsigned long long>(login_record::clearing_byte(kSerial)) >> 48, 0x7473u);
}

// Only write locks on the slots of a trusted record count: read locks, which any reader of the
// record may take (on root's), and locks beside the slots count no one.
TEST_F(LoginRecord, OnlyWriteLocksOnSlotsCount) {
    auto a = record();
    ASSERT_TRUE(a->join(kSerial));
    ASSERT_TRUE(clears(*a));  // the record exists
    const struct {
        const char* name;
        short type;
        long long start, length;
        bool counts;
    } cases[] = {
        {"a read lock on half the slots", F_RDLCK, 1, login_record::kSlots / 2, false},
        {"a write lock beyond the slots", F_WRLCK, login_record::kSlots + 1, 100, false},
        {"a write lock on a slot", F_WRLCK, 7, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int other = hold(own_record(), c.type, c.start, c.length);
        ASSERT_TRUE(a->join(kSerial));
        EXPECT_EQ(clears(*a), !c.counts);
        close(other);
    }
}

// Another user's login never keeps the token verified after this user's last logout; that user
// trusts this one's count only when this one is root.
TEST_F(LoginRecord, AnotherUsersLoginDoesNotKeepTheTokenVerified) {
    ASSERT_EQ(geteuid(), 0u) << "needs root: a process of another user";
    int joined[2], done[2];
    ASSERT_EQ(pipe(joined), 0);
    ASSERT_EQ(pipe(done), 0);
    auto a = record();
    ASSERT_TRUE(a->join(kSerial));
    pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
        login_record b(folder_);
        char result = b.join(kSerial) ? 'y' : 'n', byte = 0;
        if (write(joined[1], &result, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(3);
        _exit(clears(b) ? 1 : 0);  // root's process is still counted
    }
    char result = 0;
    ASSERT_EQ(read(joined[0], &result, 1), 1);
    EXPECT_EQ(result, 'y') << "nobody's process is counted in a record of its own";
    EXPECT_TRUE(clears(*a)) << "nobody's login kept the token verified after root's last logout";
    ASSERT_TRUE(a->join(kSerial));
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody's last logout cleared under root's login";
    EXPECT_TRUE(clears(*a));
    for (int fd : {joined[0], joined[1], done[0], done[1]}) close(fd);
}

// A file another user plants at a user's record name is never used as that user's record: the login
// fails at once, and a planted root record counts no one.
TEST_F(LoginRecord, APlantedRecordIsRefused) {
    const std::string own = own_record();
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"FIFO", [&] { ASSERT_EQ(mkfifo(own.c_str(), 0666), 0); }},
        {"link", [&] { ASSERT_EQ(symlink("/etc/passwd", own.c_str()), 0); }},
        {"folder", [&] { ASSERT_EQ(mkdir(own.c_str(), 0777), 0); }},
        {"another user's file", [&] {
             ASSERT_EQ(geteuid(), 0u) << "needs root: a process of another user";
             EXPECT_EQ(as_nobody([&] { return close(open(own.c_str(), O_CREAT | O_WRONLY, 0666)); }), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        auto a = record();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(a->join(kSerial));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(a->joined());
        unlink(own.c_str());
        rmdir(own.c_str());
    }
}

// Another user's hard link of a file on which the process holds record locks (the shared lock file of
// the named objects, which every user may write), at root's record name before root's first login:
// the record is refused unopened, and the process's locks on the file stay.
TEST_F(LoginRecord, AHardLinkAtTheRecordNameIsRefusedAndNoLockIsLost) {
    ASSERT_EQ(geteuid(), 0u) << "needs root: root's record";
    constexpr off_t kHeldByte = 5;
    const std::string locked = folder_ + "/locked";
    const int fd = open(locked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = kHeldByte;
    range.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_SETLK, &range), 0);
    ASSERT_EQ(link(locked.c_str(), own_record().c_str()), 0);
    {
        auto a = record();
        EXPECT_FALSE(a->join(kSerial)) << "the linked file was taken for root's record";
        clears(*a);
    }
    // A child sees the lock as another process's.
    const pid_t child = fork();
    if (child == 0) {
        struct flock probe = range;
        _exit(fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process's lock on the linked file was dropped";
    close(fd);
}

TEST_F(LoginRecord, AForkChildNeitherEndsNorKeepsItsParentsLogin) {
    auto parent = record(), other = record();
    ASSERT_TRUE(parent->join(kSerial));
    pid_t child = fork();
    if (child == 0) {
        parent->forget();
        _exit(parent->joined() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(other->join(kSerial));
    EXPECT_FALSE(clears(*other)) << "the child's forget ended the parent's login";
    ASSERT_TRUE(other->join(kSerial));
    EXPECT_FALSE(clears(*parent));
    EXPECT_TRUE(clears(*other));
}

// A child made without fork handlers keeps the parent's descriptions until it calls in: it is told
// apart all the same, and its leave neither clears nor ends the parent's login.
TEST_F(LoginRecord, AChildWithoutForkHandlersNeitherEndsNorKeepsItsParentsLogin) {
    auto parent = record(), other = record();
    ASSERT_TRUE(parent->join(kSerial));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = _Fork();
    if (child == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        if (parent->joined()) _exit(1);
        bool cleared = false;
        if (!parent->leave(kSerial, [&] { cleared = true; }) || cleared) _exit(2);
        _exit(0);
    }
    close(go[0]);
    ASSERT_TRUE(other->join(kSerial));
    EXPECT_FALSE(clears(*other)) << "the parent's login counts";
    ASSERT_TRUE(parent->join(kSerial));
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(other->join(kSerial));
    EXPECT_FALSE(clears(*other)) << "the child's leave ended the parent's login";
    EXPECT_TRUE(clears(*parent));
    close(go[1]);
}

TEST_F(LoginRecord, ALoginWaitsForAClearUnderWay) {
    const int clearing = hold_clearing();
    auto a = record();
    auto joined = std::async(std::launch::async, [&] { return a->join(kSerial); });
    EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    close(clearing);
    EXPECT_TRUE(joined.get());
    EXPECT_TRUE(clears(*a));
}

TEST_F(LoginRecord, AClearHeldBeyondItsBoundIsAnError) {
    const int clearing = hold_clearing();
    auto a = record(), b = record();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(a->join(kSerial));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(login_record::kClearWaitMs));
    EXPECT_FALSE(a->joined());
    close(clearing);
    // The failed login's slot is not kept; a logout while another's clear is under way clears too.
    ASSERT_TRUE(b->join(kSerial));
    const int other_clear = hold_clearing();
    bool read = false;
    EXPECT_TRUE(clears(*b, &read));
    EXPECT_TRUE(read);
    close(other_clear);
}

}  // namespace
