#include "marker_segment.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "mutex_file.h"

namespace platform {
namespace kernel {
namespace {

constexpr uint32_t kMagic = 0x544B5335;  // "TKS5"
// The byte of the file that a process locks while it finds or makes the segment.
constexpr off_t kAdoptByte = 1;
// How long a process tries for that lock before it keeps its marker in the file instead.
constexpr long kAdoptWaitUs = 1000000;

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

bool LockAdoption(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kAdoptByte;
  range.l_len = 1;
  if (type == F_UNLCK) return fcntl(fd, F_OFD_SETLK, &range) == 0;
  long waitedUs = 0;
  for (long pause = 50; fcntl(fd, F_OFD_SETLK, &range) != 0; pause = std::min(pause * 2, 4000L)) {
    if (waitedUs >= kAdoptWaitUs) return false;
    usleep(static_cast<useconds_t>(pause));
    waitedUs += pause;
  }
  return true;
}

// The segment the file names, attached, when it is one that names this file back.
SegmentBlock* Named(int fd, const struct stat& st, const std::string& canonical) {
  const int id = MarkerSegment::NamedId(fd);
  if (id < 0) return nullptr;
  struct shmid_ds info {};
  if (shmctl(id, IPC_STAT, &info) != 0 || info.shm_segsz < sizeof(SegmentBlock)) return nullptr;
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
  struct stat st {};
  if (fstat(fd, &st) != 0 || !LockAdoption(fd, F_WRLCK)) return nullptr;
  SegmentBlock* block = Named(fd, st, canonical);
  if (block == nullptr) block = Made(fd, st, canonical);
  LockAdoption(fd, F_UNLCK);
  if (block == nullptr) return nullptr;
  return std::unique_ptr<MarkerSegment>(new MarkerSegment(block, &block->marker));
}

MarkerSegment::~MarkerSegment() { shmdt(address_); }

size_t MarkerSegment::MarkerOffset() { return offsetof(SegmentBlock, marker); }

}  // namespace kernel
}  // namespace platform
