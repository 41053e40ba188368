// A host that forks workers which log: `fork_host DATABASE exit|linger|busy CHILDREN` initialises the
// library over the database, logs lines and records, and forks CHILDREN children.
// - exit: once its writer has written those, the host logs more, which stay queued while it forks; each
//   child logs lines and records and calls exit, and an exit handler it registered logs one more line.
// - linger: as exit, but each child waits until its own writer has put its lines into the log file and
//   its records into the database, then ends with _exit.
// - busy: a thread of the host logs without pause while the children fork; each logs once and ends
//   with _exit. In the sanitizer build, whose allocator is not fork-safe, the thread pauses for each
//   fork until the logger's writer waits too (testing/child/QuietThreads.h).
// The host waits for its children under one deadline, kills those still running, prints
// "children=N hung=H failed=F busy=K" (K lines of the busy thread) and exits. Every message starts
// with '#', so that the test finds them in the file and the tables.
#include <dirent.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child/QuietThreads.h"
#include "testing/child/ReapChildren.h"
#include "testing/wait/WaitUntil.h"
#include "tokensuite/tarn_deridodazuv.h"

namespace {

const int kEach = 5;
const std::chrono::seconds kWrittenWait{30};

int g_child = -1;

void LogLinesAndRecords(const char16_t* module, const char* who) {
  for (int i = 0; i < kEach; ++i) outInfo(module, u"#%s line %d", who, i);
  for (int i = 0; i < kEach; ++i) outErrLog(u"", u"", u"1101", u"", module, u"#%s record %d", who, i);
}

void LogAtExit() { outInfo(u"Child", u"#child %d exit handler", g_child); }

std::string Folder() {
  char path[4096] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

std::string LogText() {
  std::string text, folder = Folder() + "/log";
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_type != DT_REG) continue;
      std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(dir);
  }
  return text;
}

int CountRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  int count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    count = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

// The lines of who in the file and its records in both tables.
bool SeesMessages(sqlite3* db, const std::string& who) {
  const std::string text = LogText();
  for (int i = 0; i < kEach; ++i) {
    if (text.find("#" + who + " line " + std::to_string(i) + "\n") == std::string::npos) return false;
    if (text.find("#" + who + " record " + std::to_string(i) + "\n") == std::string::npos) return false;
  }
  return CountRows(db, "SELECT count(*) FROM certlog WHERE logcontent LIKE '#" + who + " line %';") == kEach &&
         CountRows(db, "SELECT count(*) FROM t_client_err_log WHERE err_desc LIKE '#" + who + " record %';") == kEach;
}

bool WaitForMessages(const char* database, const std::string& who) {
  sqlite3* db = nullptr;
  bool seen = sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
              testwait::WaitUntil([&] { return SeesMessages(db, who); }, kWrittenWait);
  sqlite3_close(db);
  if (!seen) std::fprintf(stderr, "%s: lines or records not written\n", who.c_str());
  return seen;
}

[[noreturn]] void RunChild(const std::string& mode, const char* database, int child) {
  g_child = child;
  const std::string who = "child " + std::to_string(child);
  if (mode == "busy") {
    outInfo(u"Child", u"#%s once", who.c_str());
    _exit(0);
  }
  if (mode == "exit") std::atexit(LogAtExit);
  LogLinesAndRecords(u"Child", who.c_str());
  if (mode == "linger") _exit(WaitForMessages(database, who) ? 0 : 1);
  std::exit(0);
}

// Waits for every child under one deadline; those still running are killed and counted as hung.
void WaitForChildren(const std::vector<pid_t>& children, int* hung, int* failed) {
  for (const testchild::ChildEnd& end : testchild::ReapChildren(children, testwait::kDeadline)) {
    if (end.hung)
      ++*hung;
    else if (end.code != 0)
      ++*failed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string mode = argv[2];
  const int count = std::atoi(argv[3]);
  if ((mode != "exit" && mode != "linger" && mode != "busy") || count <= 0) return 64;
  const std::string database = argv[1];
  if (!Cert_Init(std::u16string(database.begin(), database.end()).c_str())) return 65;
  logInit(10, 10, 0);
  LogLinesAndRecords(u"Host", "parent");
  if (mode != "busy") {
    if (!WaitForMessages(argv[1], "parent")) return 66;
    LogLinesAndRecords(u"Host", "parent queued");
  }

  std::atomic<bool> stop{false};
  std::atomic<int> busy{0};
  std::mutex turn;  // taken by each line of the busy thread and each fork in the sanitizer build
  std::thread busyThread;
  if (mode == "busy") {
    busyThread = std::thread([&] {
      while (!stop) {
        std::unique_lock<std::mutex> line(turn, std::defer_lock);
        if (testchild::kAllocatorForksUnsafely) line.lock();
        outInfo(u"Busy", u"#busy line %d", busy++);
      }
    });
    testwait::WaitUntil([&] { return busy > 0; });
  }
  std::vector<pid_t> children;
  for (int child = 0; child < count; ++child) {
    std::fflush(nullptr);
    std::unique_lock<std::mutex> forking(turn, std::defer_lock);
    if (testchild::kAllocatorForksUnsafely) {
      forking.lock();
      if (!testchild::WaitForOtherThreadsToWait(testwait::kDeadline)) {
        std::fprintf(stderr, "child %d not forked: the other threads never waited\n", child);
        continue;
      }
    }
    const pid_t pid = fork();
    if (pid == 0) RunChild(mode, argv[1], child);
    if (pid > 0) children.push_back(pid);
  }
  int hung = 0, failed = count - static_cast<int>(children.size());
  WaitForChildren(children, &hung, &failed);
  stop = true;
  if (busyThread.joinable()) busyThread.join();
  std::printf("children=%d hung=%d failed=%d busy=%d\n", count, hung, failed, busy.load());
  return 0;
}
