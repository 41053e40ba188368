/*
 * Walks the open descriptors in /proc/self/fd and picks the sockets whose peer address is the
 * service's path, then either lists them or swaps them for unconnected ones. The swap goes through
 * one process stamp, from the fork handler and from DropInherited alike, so the first to come in a
 * child does it and later calls find it done.
 */
#include "service_connections.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The record layout of getdents64, read directly because opendir would allocate, and a child may
// inherit the allocator's lock held. The name runs on past its one declared byte.
struct DirectoryEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

const char* ServicePath() {
  const char* custom = std::getenv("PCSCLITE_CSOCK_NAME");
  return custom && *custom ? custom : "/run/pcscd/pcscd.comm";
}

int DescriptorNumber(const char* name) {
  if (name[0] < '0' || name[0] > '9') return -1;
  long value = 0;
  for (const char* c = name; *c; ++c) {
    // Tested before the multiplication, the bound keeps the result within int: at most 16777216 *
    // 10 + 9 = 167772169.
    if (*c < '0' || *c > '9' || value > 1 << 24) return -1;
    value = value * 10 + (*c - '0');
  }
  return static_cast<int>(value);
}

bool ConnectedTo(int fd, const char* path) {
  sockaddr_un peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) return false;
  return std::strncmp(peer.sun_path, path, sizeof(peer.sun_path)) == 0;
}

void Unplug(int fd) {
  const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (unconnected < 0) return;
  // dup3 closes the old copy and fills its number in one step, so no other open can take the
  // number in between.
  dup3(unconnected, fd, O_CLOEXEC);
  close(unconnected);
}

}  // namespace

ProcessStamp& ServiceConnections::Stamp() {
  // Made, and the fork handler registered, with the first PC/SC call; never freed.
  static ProcessStamp* stamp = [] {
    pthread_atfork(nullptr, nullptr, [] { Stamp().Check(DropAll); });
    return new ProcessStamp;
  }();
  return *stamp;
}

void ServiceConnections::DropInherited() noexcept { Stamp().Check(DropAll); }

// Async-signal-safe: system calls and stack memory only.
template <class Visit>
static void ForEachConnection(Visit visit) noexcept {
  const char* path = ServicePath();
  const int directory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  alignas(8) char buffer[2048];
  for (;;) {
    const long read = syscall(SYS_getdents64, directory, buffer, sizeof(buffer));
    if (read <= 0) break;
    for (long at = 0; at < read;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      at += entry->length;
      const int fd = DescriptorNumber(entry->name);
      if (fd >= 0 && fd != directory && ConnectedTo(fd, path)) visit(fd);
    }
  }
  close(directory);
}

void ServiceConnections::DropAll() noexcept { ForEachConnection(Unplug); }

int ServiceConnections::List(int* out, int room) noexcept {
  int count = 0;
  ForEachConnection([&](int fd) {
    // Counting goes on past room, so a caller can tell that the list was cut: three connections
    // with room for two return 3.
    if (count < room) out[count] = fd;
    ++count;
  });
  return count;
}

bool ServiceConnections::IsConnection(int fd) noexcept { return ConnectedTo(fd, ServicePath()); }

}  // namespace platform
