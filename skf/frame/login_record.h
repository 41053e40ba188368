// This process's entry in the machine-wide count of the processes logged in to one token (by its
// serial number), shared by both token libraries: a logout clears the token's security state only
// when no other trusted live process is still logged in to it.
//
// Each user has a record file per token in the object folder, owned by that user (mode 0600; root's
// 0644): a counted process holds a write lock on a slot byte of its own user's record, opened for
// writing, which only that user (and root) may do; the system drops the lock when the process ends.
// Counts are read with a read-lock probe, which sees write locks only, so read locks that others
// may take on a readable record count no one. A process trusts its own user's record and root's:
// what another user holds never keeps the token verified, and another user's last logout may clear
// this user's login. A login and a last logout are ordered by the serial's clearing byte of the
// folder itself: a logout holds a read lock on it from before it looks for other counts until its
// clear is sent, and a login takes its slot first and then waits until no lock is on that byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace skf {

class login_record {
public:
    static constexpr int kClearWaitMs = 5000;
    static constexpr long long kSlots = 4096;

    // The serial's clearing byte of the folder, in a range of its own.
    static long long clearing_byte(const std::string& serial);
    // The record file of the user's logins to the token with the serial.
    static std::string record_path(const std::string& folder, uint32_t uid, const std::string& serial);

    // `folder`: another folder for tests (default: the object folder).
    explicit login_record(std::string folder = std::string());
    // Ends this process's entry without a clear (a parent's entry is only forgotten).
    ~login_record();
    login_record(const login_record&) = delete;
    login_record& operator=(const login_record&) = delete;

    // Counts this process as logged in to the token (kept while counted): false when the record
    // cannot be opened, is not this user's, or a clear is still under way after kClearWaitMs.
    bool join(const std::string& serial);
    // Ends this process's entry (when it has one); `last` runs while no other trusted live process is
    // counted. When the clearing byte cannot be locked or the counts not read, `last` runs all the
    // same (the token is left locked) and the answer is false. In a fork child of any kind the
    // inherited entry is only forgotten and nothing runs.
    bool leave(const std::string& serial, const std::function<void()>& last);
    bool joined() const;
    // In a fork child: the inherited descriptors are closed without a lock change, so the parent
    // keeps its entry and the child never keeps it alive.
    void forget();

private:
    bool wait_for_clears();
    // Whether a trusted live process other than this one is counted; a record that cannot be read
    // counts no one.
    bool others_counted(const std::string& serial);

    std::string folder_;
    int folder_fd_ = -1;
    int record_fd_ = -1;
    long long clearing_ = 0;
    long long slot_ = 0;
    uint64_t holder_ = 0;  // CurrentProcessIdentity() of the process that counted
};

}  // namespace skf
