/*
 * Stores each mark as an empty file whose existence is the whole state. Nothing is cached:
 * marking, testing and settling each build the path anew from the current effective user and ask
 * the file system.
 */
#include "skf/frame/owed_clear.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guarded_open.h"
#include "platform/object_folder.h"
#include "skf/frame/login_record.h"

namespace skf {
namespace {

constexpr unsigned kRootUid = 0;

// A regular file of the user's at the path, never a link or another user's file.
bool stands(const std::string& path, unsigned uid) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid;
}

}  // namespace

owed_clear::owed_clear(std::string folder)
    : folder_(folder.empty() ? platform::kernel::ObjectFolder() : std::move(folder)) {}

// The key enters the name only as the hash that record_path makes, so the mark for user 1000 ends
// in ".1000.", 16 hex digits and ".clear".
std::string owed_clear::path(unsigned uid, const std::string& key) const {
    return login_record::record_path(folder_, uid, key) + ".clear";
}

void owed_clear::mark(const std::string& key) {
    // A failed open is not reported; the mark is then simply absent. Opening an existing mark
    // again leaves it as it is.
    const int fd = platform::kernel::GuardedOpen(path(geteuid(), key), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
}

bool owed_clear::marked(const std::string& key) const {
    const unsigned uid = geteuid();
    return stands(path(uid, key), uid) || (uid != kRootUid && stands(path(kRootUid, key), kRootUid));
}

void owed_clear::settle(const std::string& key) {
    const unsigned uid = geteuid();
    const std::string own = path(uid, key);
    // Root's mark is not touched here, so for another user marked() can stay true after this call.
    if (stands(own, uid)) unlink(own.c_str());
}

}  // namespace skf
