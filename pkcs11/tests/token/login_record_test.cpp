// The machine-wide record of a token's logins: each record object is a description of its own, as
// another process's would be. Whatever lies at the record's name or in it never makes a count
// without the lock, and the file is open to every user whatever the umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pkcs11/token/login_record.h"

namespace {

using pkcs11::login_record;

class LoginRecord : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TOKENSUITE_OBJECT_NAMESPACE", ("login-record-test." + std::to_string(getpid())).c_str(), 1);
        path_ = "/dev/shm" + login_record::name_for(kSerial);
        unlink(path_.c_str());
        rmdir(path_.c_str());
    }
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(path_.c_str());
        unsetenv("TOKENSUITE_OBJECT_NAMESPACE");
    }

    // Leaves the record and tells whether the token was cleared.
    static bool clears(login_record& record, CK_RV* rv = nullptr) {
        bool cleared = false;
        const CK_RV left = record.leave([&] { cleared = true; });
        if (rv) *rv = left;
        return cleared;
    }

    static constexpr const char* kSerial = "BT\x01 /..";
    std::string path_;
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

TEST_F(LoginRecord, EveryUserMayOpenTheRecordWhateverTheUmask) {
    const mode_t old = umask(077);
    login_record a;
    EXPECT_EQ(a.join(kSerial), CKR_OK);
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_TRUE(clears(a));
}

TEST_F(LoginRecord, GarbageInTheRecordIsNeverRead) {
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    const std::string garbage(5000, '\xff');
    ASSERT_EQ(write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    close(fd);
    login_record a, b;
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    ASSERT_EQ(b.join(kSerial), CKR_OK);
    EXPECT_FALSE(clears(a));
    EXPECT_TRUE(clears(b));
}

struct BadName {
    const char* name;
    std::function<void(const std::string&)> plant;
};

TEST_F(LoginRecord, AnotherKindOfFileAtTheNameIsAnError) {
    const BadName cases[] = {
        {"link", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("/dev/shm/no-such-record", p.c_str()), 0); }},
        {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
    };
    for (const BadName& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(path_);
        login_record a;
        EXPECT_EQ(a.join(kSerial), CKR_FUNCTION_FAILED);
        EXPECT_FALSE(a.joined());
        EXPECT_FALSE(clears(a));
        unlink(path_.c_str());
        rmdir(path_.c_str());
    }
    unlink("/dev/shm/no-such-record");
}

TEST_F(LoginRecord, ALockHeldBeyondItsBoundIsAnError) {
    login_record a;
    ASSERT_EQ(a.join(kSerial), CKR_OK);
    // Another description holds the record's lock (byte 0) throughout.
    int holder = open(path_.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &range), 0);
    login_record b;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.join(kSerial), CKR_FUNCTION_FAILED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(login_record::kLockWaitMs));
    EXPECT_FALSE(b.joined());
    // A logout without the lock ends its own login and leaves the token cleared (the safe side).
    CK_RV rv = CKR_OK;
    EXPECT_TRUE(clears(a, &rv));
    EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
    EXPECT_FALSE(a.joined());
    close(holder);
}

}  // namespace
