/*
 * Writes and checks the header that ties a file to a mutex's name, and picks the protocol from the
 * file's mode. MakeMutexFile stores magic, name length and name; NamesMutex reads them back and
 * wants all three to match. NameHash gives the fixed-size form of the name that marker segments
 * and the shared lock file use.
 */
#include "mutex_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace platform {
namespace kernel {
namespace {

constexpr uint32_t kMagic = 0x544B4D34;  // "TKM4"

bool WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t written = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

uint64_t Fnv1a(const std::string& text, uint64_t basis) {
  uint64_t hash = basis;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

}  // namespace

void NameHash(const std::string& canonical, uint64_t out[2]) {
  out[0] = Fnv1a(canonical, 0xCBF29CE484222325ULL);
  out[1] = Fnv1a(canonical, 0x84222325CBF29CE4ULL);
}

// The kind is set even when the answer is false: another user's file of mode 0600 gives kOwnUser
// and false.
bool MutexKindOf(const struct stat& st, MutexKind* kind) {
  if ((st.st_mode & S_IWOTH) != 0) {
    *kind = MutexKind::kEveryone;
    return true;
  }
  *kind = MutexKind::kOwnUser;
  return st.st_uid == geteuid();
}

bool MakeMutexFile(int fd, const std::string& canonical, size_t size) {
  if (size < sizeof(MutexFileHeader) || canonical.size() > sizeof(MutexFileHeader::name)) return false;
  // posix_fallocate returns its error and does not set errno, so the code is copied there.
  int reserved = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (reserved != 0) {
    errno = reserved;
    return false;
  }
  // Zeroed, so what lies behind the header starts clear: a segment identifier of 0 reads as none.
  std::unique_ptr<char[]> content(new char[size]());
  MutexFileHeader header {};
  header.magic = kMagic;
  header.nameLength = static_cast<uint32_t>(canonical.size());
  std::memcpy(header.name, canonical.data(), canonical.size());
  std::memcpy(content.get(), &header, sizeof(header));
  return WriteAll(fd, content.get(), size);
}

bool NamesMutex(int fd, const std::string& canonical) {
  MutexFileHeader header {};
  return pread(fd, &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header)) && header.magic == kMagic &&
         header.nameLength == canonical.size() && std::memcmp(header.name, canonical.data(), canonical.size()) == 0;
}

}  // namespace kernel
}  // namespace platform
