/*
 * Offers the Windows process list on top of /proc. CreateToolhelp32Snapshot reads each process
 * once into a SnapshotObject, and the First and Next calls then walk that stored list through Fill
 * without going back to /proc. The list therefore shows the processes as they were when it was
 * made, and some may have ended since. ProcessNameRunning uses the same calls to search by name.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "../core/kernel_object.h"
#include "../core/kernel_text.h"
#include "platform/codepage.h"
#include "platform/tlhelp32.h"

namespace platform {
namespace system {
namespace {

// The entries are complete before the handle is handed out and do not change afterwards; the lock
// protects next, the position shared by callers that use the same handle.
class SnapshotObject : public kernel::KernelObject {
 public:
  kernel::Take TryTake() override { return kernel::Take::kNo; }
  bool Ready() override { return false; }

  std::mutex lock;
  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tries three sources, from most to least exact. The exe link can be unreadable for other users'
// processes and is absent for kernel threads, whose cmdline is empty too, which leaves comm. That
// comes last because the kernel cuts it to 15 characters.
std::string ProcessName(const std::string& folder) {
  char link[4096];
  ssize_t length = readlink((folder + "/exe").c_str(), link, sizeof link - 1);
  if (length > 0) {
    std::string path(link, static_cast<size_t>(length));
    // Linux adds this suffix to the link once the program's file has been removed or replaced, as
    // in "/usr/bin/app (deleted)", which gives "app".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return BaseName(path);
  }
  std::ifstream cmdline(folder + "/cmdline", std::ios::binary);
  std::string first;
  // Arguments in cmdline are separated by null bytes, so reading up to the first one gives the
  // program as it was invoked.
  if (std::getline(cmdline, first, '\0') && !first.empty()) return BaseName(first);
  std::ifstream comm(folder + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool StatFields(const std::string& folder, DWORD* parent, DWORD* threads) {
  std::ifstream in(folder + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name in parentheses may contain spaces and ')', so the fields are counted from the
  // last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::vector<std::string> fields;
  // Skips ") ", so fields[0] is the state, the third field of the line. Index n is then field n +
  // 3: fields[1] is field 4, the parent pid, and fields[17] is field 20, the thread count.
  size_t pos = close + 2;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  if (fields.size() < 18) return false;
  *parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  *threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  return true;
}

bool Fill(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  auto object = kernel::FindHandleAs<SnapshotObject>(snapshot);
  if (!object) return SetLastError(ERROR_INVALID_HANDLE), false;
  // The caller must set dwSize before the call; a smaller structure is refused, since the whole
  // entry is copied into it.
  if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) return SetLastError(ERROR_BAD_LENGTH), false;
  std::lock_guard<std::mutex> guard(object->lock);
  if (first) object->next = 0;
  // The position stays at the end of the list, so further Next calls keep failing in the same way
  // until First resets it.
  if (object->next >= object->entries.size()) return SetLastError(ERROR_NO_MORE_FILES), false;
  // The copy overwrites the whole structure, so the caller's own dwSize is saved and put back.
  DWORD size = entry->dwSize;
  *entry = object->entries[object->next++];
  entry->dwSize = size;
  return true;
}

}  // namespace
}  // namespace system

bool ProcessOwnerId(DWORD pid, DWORD* uid) {
  struct stat info;
  // The owner of the /proc/<pid> directory is taken as the user of the process; once the process
  // has ended, stat fails and so does this.
  if (!uid || stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return false;
  *uid = info.st_uid;
  return true;
}

bool ProcessNameRunning(const std::string& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  // The step reads one more entry after a match before the condition ends the loop; the answer is
  // already in found by then.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = WideToMultiByte(CP_ACP, entry.szExeFile) == name;
  CloseHandle(snapshot);
  return found;
}

}  // namespace platform

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  if (!(dwFlags & TH32CS_SNAPPROCESS)) return SetLastError(ERROR_NOT_SUPPORTED), INVALID_HANDLE_VALUE;
  try {
    auto snapshot = std::make_shared<platform::system::SnapshotObject>();
    DIR* proc = opendir("/proc");
    if (!proc) return SetLastError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    while (dirent* item = readdir(proc)) {
      char* end = nullptr;
      unsigned long pid = std::strtoul(item->d_name, &end, 10);
      // Keeps only names that are numbers throughout: "1234" is parsed to its end, while "self" or
      // "meminfo" stops strtoul at the first letter.
      if (!end || *end || pid == 0 || pid > 0xFFFFFFFFul) continue;
      std::string folder = std::string("/proc/") + item->d_name;
      PROCESSENTRY32W entry{};
      entry.dwSize = sizeof entry;
      entry.th32ProcessID = static_cast<DWORD>(pid);
      // A process may end between the directory read and this one; it is left out and the listing
      // goes on.
      if (!platform::system::StatFields(folder, &entry.th32ParentProcessID, &entry.cntThreads)) continue;
      std::u16string name = platform::text::Utf8ToUtf16(platform::system::ProcessName(folder));
      // At most MAX_PATH - 1 characters are copied into the zeroed entry, which leaves the
      // terminator in place.
      if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
      std::memcpy(entry.szExeFile, name.data(), name.size() * sizeof(char16_t));
      entry.pcPriClassBase = 8;
      snapshot->entries.push_back(entry);
    }
    closedir(proc);
    return platform::kernel::AddHandle(snapshot);
  } catch (...) {
    return SetLastError(ERROR_NOT_ENOUGH_MEMORY), INVALID_HANDLE_VALUE;
  }
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
  return platform::system::Fill(hSnapshot, lppe, true) ? TRUE : FALSE;
}

BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
  return platform::system::Fill(hSnapshot, lppe, false) ? TRUE : FALSE;
}
