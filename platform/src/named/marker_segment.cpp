#include "marker_segment.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

#include "mutex_file.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint32_t kMagic = 0x544B5336;  // "TKS6"

struct SegmentBlock {
  uint32_t magic;
  uint32_t reserved;
  uint64_t device;
  uint64_t inode;
  uint64_t nameHash[2];
  std::atomic<uint32_t> marker;
};

void Describe(SegmentBlock* block, const struct stat& st, const std::string& canonical) {
  block->magic = kMagic;
  block->device = static_cast<uint64_t>(st.st_dev);
  block->inode = static_cast<uint64_t>(st.st_ino);
  NameHash(canonical, block->nameHash);
}

bool Describes(const SegmentBlock& block, const struct stat& st, const std::string& canonical) {
  SegmentBlock expected {};
  Describe(&expected, st, canonical);
  return block.magic == expected.magic && block.device == expected.device && block.inode == expected.inode &&
         block.nameHash[0] == expected.nameHash[0] && block.nameHash[1] == expected.nameHash[1];
}

// Whether the segment can be the file's own, told from its description alone, before it is attached:
// made and owned by the file's owner (the file's maker made it), of exactly a block's size, open to
// every user and marked removed, as Made leaves it. Any other segment that a file names (another
// program's, of any size or kind) is never attached.
bool MadeForFile(int id, const struct stat& st) {
  struct shmid_ds info {};
  return shmctl(id, IPC_STAT, &info) == 0 && info.shm_segsz == sizeof(SegmentBlock) &&
         info.shm_perm.cuid == st.st_uid && info.shm_perm.uid == st.st_uid &&
         (info.shm_perm.mode & 0777) == 0666 && (info.shm_perm.mode & SHM_DEST) != 0;
}

// The segment the file names, attached, when it is one that names this file back.
SegmentBlock* Named(int fd, const struct stat& st, const std::string& canonical) {
  const int id = MarkerSegment::NamedId(fd);
  if (id < 0 || !MadeForFile(id, st)) return nullptr;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) return nullptr;
  auto* block = static_cast<SegmentBlock*>(address);
  if (Describes(*block, st, canonical)) return block;
  shmdt(address);
  return nullptr;
}

// A new segment for the file, named in it; marked removed, so that it goes with its last process.
SegmentBlock* Made(int fd, const struct stat& st, const std::string& canonical) {
  const int id = shmget(IPC_PRIVATE, sizeof(SegmentBlock), IPC_CREAT | 0666);
  if (id < 0) return nullptr;
  void* address = shmat(id, nullptr, 0);
  shmctl(id, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return nullptr;
  auto* block = static_cast<SegmentBlock*>(address);
  Describe(block, st, canonical);
  const int64_t stored = static_cast<int64_t>(id) + 1;
  if (pwrite(fd, &stored, sizeof(stored), static_cast<off_t>(MarkerSegment::IdOffset())) == sizeof(stored))
    return block;
  shmdt(address);
  return nullptr;
}

using Finder = SegmentBlock* (*)(int fd, const struct stat& st, const std::string& canonical);

SegmentBlock* Find(int fd, const std::string& canonical, Finder find) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? find(fd, st, canonical) : nullptr;
}

}  // namespace

size_t MarkerSegment::IdOffset() { return sizeof(MutexFileHeader) + sizeof(int64_t); }

int MarkerSegment::NamedId(int fd) {
  int64_t stored = 0;
  if (pread(fd, &stored, sizeof(stored), static_cast<off_t>(IdOffset())) != sizeof(stored) || stored <= 0 ||
      stored > INT32_MAX)
    return -1;
  return static_cast<int>(stored - 1);
}

std::unique_ptr<MarkerSegment> MarkerSegment::Attach(int fd, const std::string& canonical) {
  return Over(Find(fd, canonical, Named));
}

std::unique_ptr<MarkerSegment> MarkerSegment::Make(int fd, const std::string& canonical) {
  return Over(Find(fd, canonical, Made));
}

std::unique_ptr<MarkerSegment> MarkerSegment::Over(void* block) {
  if (block == nullptr) return nullptr;
  auto* marker = &static_cast<SegmentBlock*>(block)->marker;
  return std::unique_ptr<MarkerSegment>(new MarkerSegment(block, marker));
}

MarkerSegment::~MarkerSegment() { shmdt(address_); }

size_t MarkerSegment::MarkerOffset() { return offsetof(SegmentBlock, marker); }

}  // namespace kernel
}  // namespace platform
