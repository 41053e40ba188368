/*
 * Creates one temporary folder per process on first request and publishes its path through the
 * environment. Later calls only return the stored path, and an exit handler deletes the whole
 * tree.
 */
#include "common/temp_root.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

std::string g_root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

void RemoveRoot() {
  // FTW_DEPTH visits children before their folder, since remove() fails on a folder that still has
  // entries. FTW_PHYS keeps the walk from following symbolic links out of the tree.
  if (!g_root.empty()) nftw(g_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& TempRoot() {
  if (g_root.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tokensuite-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
      std::perror("mkdtemp");
      std::abort();
    }
    g_root = pattern;
    mkdir((g_root + "/Windows").c_str(), 0700);
    mkdir((g_root + "/registry").c_str(), 0700);
    setenv("TOKENSUITE_ROOT", g_root.c_str(), 1);
    std::atexit(RemoveRoot);
  }
  return g_root;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    // A short write continues at p + done; an error leaves done below size, so the result is
    // false.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace fuzz
