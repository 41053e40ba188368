// The frame of the library: C_Initialize's argument rules, C_Finalize, C_GetInfo's record, the
// checks made before initialisation, the library lock held by another process, and a child
// after fork().
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel.h"
#include "pkcs11/tests/support/fake_reader_fixture.h"

namespace {

using p11test::shared_host;

// The handle is just a non-null marker. It is not dereferenced here, because no_op, which stands
// in for the other callbacks, ignores its argument.
CK_RV create_ok(CK_VOID_PTR_PTR m) {
    *m = reinterpret_cast<void*>(1);
    return CKR_OK;
}
// Returns an error other than the one the test expects: the "create fails" case wants
// CKR_CANT_LOCK, so the callback's own code must not come through C_Initialize unchanged.
CK_RV create_fails(CK_VOID_PTR_PTR) { return CKR_HOST_MEMORY; }
CK_RV no_op(CK_VOID_PTR) { return CKR_OK; }

struct InitCase {
    const char* name;
    CK_CREATEMUTEX create;
    CK_DESTROYMUTEX destroy;
    CK_LOCKMUTEX lock;
    CK_UNLOCKMUTEX unlock;
    CK_FLAGS flags;
    bool reserved;
    CK_RV expected;
};

TEST(EntryPoints, InitializeArgumentRules) {
    // The callbacks go together: two or three of the four are refused, while none (with OS
    // locking) or all four are accepted. The last case passes this check and fails later, when the
    // library tries to make a mutex.
    const InitCase cases[] = {
        {"create and lock only", create_ok, nullptr, no_op, nullptr, 0, false, CKR_ARGUMENTS_BAD},
        {"three of four", create_ok, no_op, no_op, nullptr, 0, false, CKR_ARGUMENTS_BAD},
        {"reserved set", nullptr, nullptr, nullptr, nullptr, 0, true, CKR_ARGUMENTS_BAD},
        {"none, OS locking", nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, false, CKR_OK},
        {"all four", create_ok, no_op, no_op, no_op, 0, false, CKR_OK},
        {"create fails", create_fails, no_op, no_op, no_op, 0, false, CKR_CANT_LOCK},
    };
    CK_FUNCTION_LIST* f = shared_host().f;
    for (const InitCase& c : cases) {
        // The reserved field needs some non-null pointer, and the address of args serves, since it
        // may be taken inside its own initializer.
        CK_C_INITIALIZE_ARGS args{c.create, c.destroy, c.lock, c.unlock, c.flags, c.reserved ? &args : nullptr};
        EXPECT_EQ(f->C_Initialize(&args), c.expected) << c.name;
        if (c.expected == CKR_OK) {
            // The second call shows that the first one took effect. The finalise after it returns
            // the library to the uninitialised state the next case starts from.
            EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED) << c.name;
            EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK) << c.name;
        } else {
            // A refused C_Initialize must leave nothing half set up. If it did, the next case
            // would get CKR_CRYPTOKI_ALREADY_INITIALIZED instead of its own result.
            CK_INFO info;
            EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED) << c.name;
        }
    }
    // The library is uninitialised here, as the last case failed, so the first result shows that
    // the reserved argument is checked before the state.
    int reserved = 0;
    EXPECT_EQ(f->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// The order of calls is the test: some functions answer differently before the first C_Initialize
// than after a C_Finalize. It returns void because ASSERT macros need that, and its failures reach
// the parent through the exit code.
void information_record_and_checks_before_initialisation() {
    CK_FUNCTION_LIST* f = shared_host().f;
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(f->C_OpenSession(0, 0, nullptr, nullptr, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_GetFunctionStatus(1), CKR_FUNCTION_NOT_PARALLEL);
    EXPECT_EQ(f->C_CancelFunction(1), CKR_FUNCTION_NOT_PARALLEL);
    CK_SLOT_INFO slot;
    EXPECT_EQ(f->C_GetSlotInfo(5, &slot), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // Each of these three calls mends one argument and so reaches the next check: first the serial
    // flag, then the null handle pointer, then slot 77, which does not exist.
    EXPECT_EQ(f->C_OpenSession(0, 0, nullptr, nullptr, nullptr), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_OpenSession(77, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(f->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    CK_INFO info;
    ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 20);
    EXPECT_EQ(info.libraryVersion.major, 2);
    EXPECT_EQ(info.libraryVersion.minor, 0);
    EXPECT_EQ(info.flags, 0u);
    // Both text fields are 32 bytes filled up with zero bytes, not blanks: 18 characters and 14
    // zeros here, 22 and 10 in the description.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32),
              std::string("Runmoor Technology") + std::string(14, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32),
              std::string("Runmor PKCS11# Library") + std::string(10, '\0'));
    // No session is open, yet the answers differ: C_VerifyRecover is refused as unsupported
    // without regard to the handle, while C_SignRecover looks at the handle first.
    EXPECT_EQ(f->C_VerifyRecover(1, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f->C_SignRecover(12345, nullptr, 0, nullptr, nullptr), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(shared_host().m->M_GetExtFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    CK_SLOT_ID slot_id = 0;
    EXPECT_EQ(f->C_WaitForSlotEvent(2, &slot_id, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    // After finalisation the calls that answered before the first initialisation are not
    // initialised; the enumeration settings for the next initialisation still take.
    EXPECT_EQ(f->C_GetFunctionStatus(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_GetSlotInfo(5, &slot), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_CloseAllSessions(0), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_CloseSession(1), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(shared_host().m->M_SetEnumString(nullptr, nullptr, nullptr), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_GetSlotInfo(5, &slot), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// In a fresh process: a library as a host has just loaded it, never initialised.
TEST(EntryPoints, InformationRecordAndChecksBeforeInitialisation) {
    // The threadsafe style runs the test binary again for the child. The fast style would only
    // fork, and the child would inherit whatever state earlier tests had left in the library.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            information_record_and_checks_before_initialisation();
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A second process holds the library's named mutex; C_GetInfo waits until it lets go or dies.
TEST(EntryPoints, LockHeldByAnotherProcessBlocksUntilReleasedOrDead) {
    CK_FUNCTION_LIST* f = shared_host().f;
    for (bool dies : {false, true}) {
        // The child writes to ready once it owns the mutex, and the parent writes to go when the
        // child may let go. This fixes the order of events without relying on timing.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The name has to be the one the library itself uses, or the two processes would not
            // contend. Exit codes 2 to 4 tell which step failed in the child.
            HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\BrioPkcs11Mutex_duvudeva");
            if (m == nullptr || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) _exit(2);
            char c = 'L';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            if (read(go[0], &c, 1) != 1) _exit(4);
            // In the second pass the child exits while it still owns the mutex, so the waiting
            // C_GetInfo has to accept a lock whose owner has died and still return CKR_OK.
            if (!dies) ReleaseMutex(m);
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        // This succeeds while the other process holds the mutex, so initialisation does not wait
        // for it; C_GetInfo does.
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        // done is read while the thread may still be running and so is atomic. rv is a plain
        // variable because it is read only after join().
        std::atomic<bool> done{false};
        CK_RV rv = CKR_GENERAL_ERROR;
        std::thread caller([&] {
            CK_INFO info;
            rv = f->C_GetInfo(&info);
            done = true;
        });
        // Gives the thread time to reach the lock. A call that did not wait would normally finish
        // well within 300 ms and set done.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << (dies ? "dies" : "releases");
        ASSERT_EQ(write(go[1], &c, 1), 1);
        caller.join();
        EXPECT_EQ(rv, CKR_OK);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    }
}

class ForkTest : public p11test::FakeReaderTest {};

// A child after fork() initialises the library itself and uses the token.
TEST_F(ForkTest, ChildInitialisesAndUsesTheLibrary) {
    plug(0);
    ASSERT_EQ(h.slots(CK_TRUE).size(), 1u);
    CK_SESSION_HANDLE parent_session = h.open(0);
    // The parent forks as a single thread (its worker stopped), as the allocator of a sanitizer
    // build needs; its session and token records stay in its memory.
    ASSERT_EQ(h.f->C_Finalize(nullptr), CKR_OK);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code, since gtest failures recorded here would not
        // reach the parent. The first failing step sets code and the !code guards skip the rest.
        int code = 0;
        if (h.f->C_Initialize(nullptr) != CKR_OK) code = 10;
        CK_SESSION_INFO info;
        // The parent's handle must mean nothing in the child, although fork() copied the memory
        // that held its session record.
        if (!code && h.f->C_GetSessionInfo(parent_session, &info) != CKR_SESSION_HANDLE_INVALID) code = 11;
        CK_ULONG count = 0;
        if (!code && (h.f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1)) code = 12;
        CK_SESSION_HANDLE s = 0;
        if (!code && h.f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) code = 13;
        if (!code && h.login(s, CKU_USER, "123456") != CKR_OK) code = 14;
        CK_BYTE random[8];
        if (!code && h.f->C_GenerateRandom(s, random, sizeof(random)) != CKR_OK) code = 15;
        if (!code && h.f->C_Finalize(nullptr) != CKR_OK) code = 16;
        _exit(code);
    }
    int status = 0;
    pid_t done = 0;
    // Polls for at most about 30 seconds (600 times 50 ms), so a child stuck on an inherited lock
    // fails the test instead of hanging it.
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(h.f->C_Initialize(nullptr), CKR_OK);
    // In the parent the session opened before C_Finalize is still there after the new C_Initialize
    // and closes normally, unlike in the child.
    EXPECT_EQ(h.f->C_CloseSession(parent_session), CKR_OK);
}

}  // namespace
