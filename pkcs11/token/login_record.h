// This process's entry in the machine-wide count of the processes logged in to one token (by its
// serial number), so that a logout clears the token's security state only when no other live
// process is still logged in to it.
//
// The count lives on the folder /dev/shm itself, which nothing removes or re-points: each logged-in
// process holds an open-file-description read lock on the serial's count byte of the folder, which
// the system drops when the process ends, whatever its user, pid or pid namespace. A folder takes no
// write locks, so a login and a last logout are ordered by a second byte: a logout holds a read lock
// on the clearing byte from before it looks for other counts until its clear is sent, and a login
// takes its count first and then waits until no lock is on the clearing byte. Either the logout sees
// the login, or the login's PIN goes after the clear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

class login_record {
public:
    static constexpr int kClearWaitMs = 5000;
    static constexpr const char* kFolder = "/dev/shm";

    // The serial's count byte (its clearing byte follows it): a hash of the serial and of a
    // TOKENSUITE_OBJECT_NAMESPACE value, so that processes with different values (test runs) never
    // count together, in a range of its own.
    static long long count_byte(const std::string& serial);

    // `folder`: another folder for tests.
    explicit login_record(const char* folder = kFolder) : folder_(folder) {}
    // Ends this process's entry without a clear (a parent's entry is only forgotten).
    ~login_record();
    login_record(const login_record&) = delete;
    login_record& operator=(const login_record&) = delete;

    // Counts this process as logged in to the token with the serial (kept while counted): CKR_OK, or
    // CKR_FUNCTION_FAILED when the folder cannot be opened or locked, or a clear is still under way
    // after kClearWaitMs.
    CK_RV join(const std::string& serial);
    // Ends this process's entry; `last` runs while no other live process is counted. When the
    // clearing byte cannot be locked or the count not read, the entry ends all the same, `last`
    // runs (the token is left locked) and the answer is CKR_FUNCTION_FAILED. Nothing happens when
    // not counted (in a fork child of any kind: the inherited entry is forgotten).
    CK_RV leave(const std::function<void()>& last);
    bool joined() const;
    // In a fork child: the inherited descriptor is closed without a lock change, so the parent keeps
    // its entry and the child never keeps it alive.
    void forget();

private:
    bool wait_for_clears();
    // Both bytes unlocked and the descriptor closed.
    void end_locks();

    const char* folder_;
    int fd_ = -1;
    long long count_ = 0;  // the count byte while counted
    uint64_t holder_ = 0;  // CurrentProcessIdentity() of the process that counted
};

}  // namespace pkcs11
