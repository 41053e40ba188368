// The file of a named mutex. Its first bytes name the mutex; the rest belongs to the protocol that
// the file's mode picks, the same for every opener: a file every user may write keeps its lock state
// in the kernel (KernelKeptLock), one of a single user in a shared block (SharedWordLock).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace kernel {

struct MutexFileHeader {
  uint32_t magic;
  uint32_t nameLength;
  char name[1024];
};

enum class MutexKind { kEveryone, kOwnUser };

// The protocol of an open file: the kernel's for one every user may write, the shared block's for
// one that its owner alone uses; false (ERROR_ACCESS_DENIED) for another user's private file.
bool MutexKindOf(const struct stat& st, MutexKind* kind);
// Writes a new file's content, its pages reserved first: false when the folder is full.
bool MakeMutexFile(int fd, const std::string& canonical, size_t size);
// Whether the file's first bytes name this mutex (read, never mapped).
bool NamesMutex(int fd, const std::string& canonical);
// A 128-bit hash of a mutex's name (two FNV-1a hashes with different bases).
void NameHash(const std::string& canonical, uint64_t out[2]);

}  // namespace kernel
}  // namespace platform
