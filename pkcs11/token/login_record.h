// This process's entry in the machine-wide record of the processes logged in to one token (by its
// serial number), so that a logout clears the token's security state only when no other live
// process is still logged in to it.
//
// The record is a shared-memory file that every user's process may open (mode 0666); its content is
// never read. A logged-in process holds an open-file-description lock on a byte of its own: the
// system drops it when the process ends, whatever its pid or pid namespace, so a dead process never
// counts. Byte 0 is the record's lock: a login takes its byte under it, and a logout looks for other
// entries and clears the token under it, so no login falls between the look and the clear.
#pragma once

#include <functional>
#include <string>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

class login_record {
public:
    static constexpr int kLockWaitMs = 5000;
    static constexpr long long kEntries = 65536;

    // The record's shared-memory name for a serial: the serial in hex, and a TOKENSUITE_OBJECT_NAMESPACE
    // value as a hash, so that processes with different values (test runs) never share a record.
    static std::string name_for(const std::string& serial);

    login_record() = default;
    // Closes the descriptor: the system drops the entry with its last holder.
    ~login_record();
    login_record(const login_record&) = delete;
    login_record& operator=(const login_record&) = delete;

    // Counts this process as logged in to the token with the serial (kept while counted): CKR_OK, or
    // CKR_FUNCTION_FAILED when the record cannot be opened (a link or another kind of file at its
    // name) or its lock not taken in time.
    CK_RV join(const std::string& serial);
    // Ends this process's entry; `last` runs under the record's lock when no other live process is
    // counted. When the lock cannot be taken the entry ends all the same, `last` runs (the token is
    // left locked) and the answer is CKR_FUNCTION_FAILED. Nothing happens when not counted.
    CK_RV leave(const std::function<void()>& last);
    bool joined() const { return entry_ > 0; }
    // In a fork child: the inherited descriptor is closed without a lock change, so the parent keeps
    // its entry and the child never keeps it alive.
    void forget();

private:
    bool open_record(const std::string& serial);
    bool lock_record();
    void unlock(long long start);
    bool others_counted();

    int fd_ = -1;
    std::string serial_;    // the serial the open record belongs to
    long long entry_ = 0;  // this process's byte while counted, else 0
};

}  // namespace pkcs11
