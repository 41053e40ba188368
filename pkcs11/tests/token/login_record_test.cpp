// The machine-wide count of a token's logins: each record object is a description of its own, as
// another process's would be. Only the serial's own bytes of the folder count, a clear under way
// holds logins back for a bounded time, and a fork child of any kind neither ends nor keeps its
// parent's entry.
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

#include "pkcs11/token/login_record.h"

namespace {

using pkcs11::login_record;

class LoginRecord : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TOKENSUITE_OBJECT_NAMESPACE", ("login-record-test." + std::to_string(getpid())).c_str(), 1);
        count_ = login_record::count_byte(kSerial);
    }
    void TearDown() override { unsetenv("TOKENSUITE_OBJECT_NAMESPACE"); }

    // Leaves the record and tells whether the token was cleared.
    static bool clears(login_record& record, CK_RV* rv = nullptr) {
        bool cleared = false;
        const CK_RV left = record.leave([&] { cleared = true; });
        if (rv) *rv = left;
        return cleared;
    }

    // A description of the folder of its own holding a read lock on bytes, as another program's
    // process (of any user) may.
    static int hold(long long start, long long length = 1) {
        const int fd = open(login_record::kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        range.l_start = start;
        range.l_len = length;
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &range), 0);
        return fd;
    }

    // Whether a description holds a lock on the byte.
    static bool held(long long start) {
        const int fd = open(login_record::kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = start;
        range.l_len = 1;
        EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &range), 0);
        close(fd);
        return range.l_type != F_UNLCK;
    }

    static constexpr const char* kSerial = "BT\x01 /..";
    long long count_ = 0;
};

TEST_F(LoginRecord, TheLastLiveLoginClears) {
    login_record a, b;
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    ASSERT_EQ(b.join(kSerial), CKR_OK);
    EXPECT_FALSE(clears(b));
    EXPECT_FALSE(b.joined());
    EXPECT_FALSE(clears(b)) << "a record not joined clears nothing";
    EXPECT_TRUE(clears(a));
    // A login ended by the end of its holder (here: its last descriptor closed) no longer counts.
    auto gone = std::make_unique<login_record>();
    ASSERT_EQ(gone->join(kSerial), CKR_OK);
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    gone.reset();
    EXPECT_TRUE(clears(a));
}

TEST_F(LoginRecord, SerialsAndNamespacesCountApart) {
    login_record a, other_serial, other_namespace;
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    ASSERT_EQ(other_serial.join("BT\x01 /.,"), CKR_OK);
    setenv("TOKENSUITE_OBJECT_NAMESPACE", "another run", 1);
    EXPECT_NE(login_record::count_byte(kSerial), count_);
    ASSERT_EQ(other_namespace.join(kSerial), CKR_OK);
    EXPECT_TRUE(clears(other_namespace));
    EXPECT_TRUE(clears(other_serial));
    EXPECT_TRUE(clears(a));
    // Bytes of their own range, far from other programs' locks; the clearing byte follows.
    EXPECT_EQ(static_cast<unsigned long long>(count_) >> 48, 0x7473u);
    EXPECT_EQ(count_ % 2, 0);
}

// Locks on the folder at other bytes (another program's, or a neighbouring serial's) count no one;
// a lock on the count byte is a live login whoever holds it.
TEST_F(LoginRecord, OnlyTheCountByteCounts) {
    const struct {
        const char* name;
        long long start, length;
        bool counts;
    } cases[] = {
        {"the bytes below", count_ - 1000, 1000, false},
        {"the bytes above the clearing byte", count_ + 2, 1000, false},
        {"the start of the folder", 0, 4096, false},
        {"the count byte", count_, 1, true},
        {"a range ending on it", count_ - 5, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int other = hold(c.start, c.length);
        login_record a;
        ASSERT_EQ(a.join(kSerial), CKR_OK);
        EXPECT_EQ(clears(a), !c.counts);
        close(other);
    }
}

TEST_F(LoginRecord, AForkChildNeitherEndsNorKeepsItsParentsLogin) {
    login_record parent, other;
    ASSERT_EQ(parent.join(kSerial), CKR_OK);
    pid_t child = fork();
    if (child == 0) {
        parent.forget();
        _exit(parent.joined() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(other.join(kSerial), CKR_OK);
    EXPECT_FALSE(clears(other)) << "the child's forget ended the parent's login";
    ASSERT_EQ(other.join(kSerial), CKR_OK);
    EXPECT_FALSE(clears(parent));
    EXPECT_TRUE(clears(other));
}

// A child made without fork handlers keeps the parent's description until it calls in: it is told
// apart all the same, and the parent's logout ends both of its bytes.
TEST_F(LoginRecord, AChildWithoutForkHandlersNeitherEndsNorKeepsItsParentsLogin) {
    login_record parent, other;
    ASSERT_EQ(parent.join(kSerial), CKR_OK);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = _Fork();
    if (child == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        if (parent.joined()) _exit(1);
        bool cleared = false;
        if (parent.leave([&] { cleared = true; }) != CKR_OK || cleared) _exit(2);
        _exit(0);
    }
    close(go[0]);
    ASSERT_EQ(other.join(kSerial), CKR_OK);
    EXPECT_FALSE(clears(other)) << "the parent's login counts";
    EXPECT_TRUE(clears(parent)) << "the child's copy of the description keeps the parent counted";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(other.join(kSerial), CKR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(login_record::kClearWaitMs))
        << "the parent's clearing byte is still held through the child";
    ASSERT_EQ(parent.join(kSerial), CKR_OK);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(clears(other)) << "the child's leave ended the parent's login";
    EXPECT_TRUE(clears(parent));
    close(go[1]);
}

TEST_F(LoginRecord, AnotherUsersLoginCounts) {
    login_record a;
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    int joined[2], done[2];
    ASSERT_EQ(pipe(joined), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        // As user nobody when run as root (with a narrow umask), else as this user.
        umask(077);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        login_record b;
        const char result = b.join(kSerial) == CKR_OK ? 'y' : 'n';
        char byte = 0;
        if (write(joined[1], &result, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(3);
        bool cleared = false;
        b.leave([&] { cleared = true; });
        _exit(cleared ? 0 : 1);
    }
    char result = 0;
    ASSERT_EQ(read(joined[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    EXPECT_FALSE(clears(a)) << "the other user's login does not count";
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's last logout did not clear";
    for (int fd : {joined[0], joined[1], done[0], done[1]}) close(fd);
}

TEST_F(LoginRecord, AFolderThatCannotBeOpenedIsAnError) {
    const std::string base = "/tmp/login-record-test." + std::to_string(getpid());
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"missing", [](const std::string&) {}},
        {"file", [](const std::string& p) { close(open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"dangling link", [&](const std::string& p) { ASSERT_EQ(symlink((base + ".none").c_str(), p.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(base);
        login_record a(base.c_str());
        EXPECT_EQ(a.join(kSerial), CKR_FUNCTION_FAILED);
        EXPECT_FALSE(a.joined());
        EXPECT_FALSE(clears(a));
        unlink(base.c_str());
    }
}

TEST_F(LoginRecord, ALoginWaitsForAClearUnderWay) {
    const int clearing = hold(count_ + 1);
    login_record a;
    auto joined = std::async(std::launch::async, [&] { return a.join(kSerial); });
    EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The login's count is taken before it waits: a last logout now sees it.
    EXPECT_TRUE(held(count_));
    close(clearing);
    EXPECT_EQ(joined.get(), CKR_OK);
    EXPECT_TRUE(clears(a));
}

TEST_F(LoginRecord, AClearHeldBeyondItsBoundIsAnError) {
    const int clearing = hold(count_ + 1);
    login_record a;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.join(kSerial), CKR_FUNCTION_FAILED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(login_record::kClearWaitMs));
    EXPECT_FALSE(a.joined());
    EXPECT_FALSE(held(count_)) << "the failed login's count stays";
    // A logout while another's clear is under way ends its login and clears as well.
    close(clearing);
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    const int other_clear = hold(count_ + 1);
    CK_RV rv = CKR_GENERAL_ERROR;
    EXPECT_TRUE(clears(a, &rv));
    EXPECT_EQ(rv, CKR_OK);
    close(other_clear);
}

}  // namespace
