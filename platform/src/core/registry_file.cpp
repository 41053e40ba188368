/*
 * Derives a data path and a lock path from the hive name and moves the hive between disk and
 * memory. A load parses under a shared lock; an update keeps the exclusive lock from the read
 * through the edit to the replacement, so the edit works on current data. New contents are renamed
 * over the old file, so a reader sees one version or the other whole.
 */
#include "registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/winerror.h"

namespace platform {
namespace registry {

namespace {

std::string Folder() { return platform::ConfigRoot() + "/registry"; }

enum class ReadResult { kOk, kMissing, kFailed };

ReadResult ReadFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ReadResult::kOk;
}

bool WriteFileAtomically(const std::string& path, const std::string& data) {
  // The process and thread ids keep concurrent writers off each other's temporary file, and
  // staying in the same folder lets rename replace the target in one step.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the final name is not given to data that has yet to reach
  // the disk.
  ok = ok && fsync(fd) == 0;
  close(fd);
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

// Holds a lock file's flock for the life of the object.
class HiveLock {
 public:
  // The lock has a file of its own because a save replaces the hive file by rename, and a flock on
  // the old file would not exclude someone who opens the new one.
  HiveLock(const std::string& path, int operation) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, operation) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

LONG ParseInto(const std::string& path, RegistryHive& hive) {
  std::string text;
  switch (ReadFile(path, text)) {
    case ReadResult::kMissing:
      hive = RegistryHive();
      return ERROR_SUCCESS;
    case ReadResult::kFailed:
      return ERROR_CANTREAD;
    default:
      break;
  }
  if (text.empty()) {
    hive = RegistryHive();
    return ERROR_SUCCESS;
  }
  return hive.Parse(text) ? ERROR_SUCCESS : ERROR_BADDB;
}

}  // namespace

std::string RegistryFile::Path() const { return Folder() + "/" + name_ + ".hive"; }

LONG RegistryFile::Load(RegistryHive& hive) const {
  std::string path = Path();
  // Returning here keeps a load of an absent hive from creating its lock file.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    hive = RegistryHive();
    return ERROR_SUCCESS;
  }
  HiveLock lock(Folder() + "/" + name_ + ".lock", LOCK_SH);
  return ParseInto(path, hive);
}

LONG RegistryFile::Update(const std::function<LONG(RegistryHive&, bool& changed)>& edit) const {
  mkdir(Folder().c_str(), 0700);
  HiveLock lock(Folder() + "/" + name_ + ".lock", LOCK_EX);
  if (!lock.held()) return ERROR_CANTWRITE;
  RegistryHive hive;
  LONG rc = ParseInto(Path(), hive);
  if (rc != ERROR_SUCCESS) return rc;
  bool changed = false;
  rc = edit(hive, changed);
  // An edit that fails or reports no change leaves the file untouched; whatever it did to the hive
  // is dropped with the local copy.
  if (rc != ERROR_SUCCESS || !changed) return rc;
  return WriteFileAtomically(Path(), hive.Serialize()) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace registry
}  // namespace platform
