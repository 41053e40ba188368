// A host that forks workers which log:
// `fork_host DATABASE exit|linger|busy|held|midbatch|committext|busybound|exitheld CHILDREN`
// initialises the library over the database, logs lines and records, and forks CHILDREN children.
// - exit: once its writer has written those, the host logs more, which stay queued while it forks; each
//   child logs lines and records and calls exit, and an exit handler it registered logs one more line.
// - linger: as exit, but each child waits until its own writer has put its lines into the log file and
//   its records into the database, then ends with _exit.
// - busy: a thread of the host logs without pause while the children fork; each logs once and ends
//   with _exit. In the sanitizer build, whose allocator is not fork-safe, the thread pauses for each
//   fork until the logger's writer waits too (testing/child/QuietThreads.h).
// - held: once its writer has written those, another process (this program as `fork_host DATABASE hold
//   exclusive SECONDS`) holds the database exclusively; the host logs more, forks while its writer
//   waits for the database with them, logs more again and lets the hold end. Each child logs as in
//   linger. The holder ends the hold by itself after SECONDS, so a fork that waits for it ends too.
// - midbatch: as held, but the other process holds a read transaction (`hold read`), so that the
//   writer runs its batch's statements and waits to commit; the host forks once it sees the writer's
//   pending lock.
// - committext, busybound, exitheld, recordsheld, queuedbound, exitlogging, hosttext, heldflood, exitopen:
//   the host's own SQL, its records and its exit while another process holds the database or its own
//   transaction is open (see RunCommitText, RunBusyBound, RunExitHeld, RunRecordsHeld, RunQueuedBound,
//   RunExitLogging, RunHostText, RunHeldFlood and RunExitOpen); CHILDREN is 1.
// The host waits for its children under one deadline, kills those still running, prints
// "children=N hung=H failed=F busy=K slowest_fork_ms=S" (K lines of the busy thread, S the longest
// fork call) and exits. Every message starts with '#', so that the test finds them in the file and
// the tables.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child/QuietThreads.h"
#include "testing/child/ReapChildren.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "testing/wait/WaitUntil.h"
#include "tokensuite/tarn_deridodazuv.h"

namespace {

const int kEach = 5;
const std::chrono::seconds kWrittenWait{30};
// How long the other process holds the database at most (the host ends the hold earlier).
const char kHoldSeconds[] = "20";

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
  if (mode != "exit") _exit(WaitForMessages(database, who) ? 0 : 1);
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

// The other process: takes the hold, says "held", and keeps it until the host writes to it or seconds
// pass.
int Hold(const char* database, const std::string& kind, int seconds) {
  sqlite3* db = nullptr;
  const char* begin = kind == "exclusive" ? "BEGIN EXCLUSIVE;" : "BEGIN; SELECT count(*) FROM certlog;";
  if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 10000) != SQLITE_OK || sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK)
    return 1;
  if (write(1, "held\n", 5) != 5) return 1;
  // A byte ends it; the host's end (its exit) does not.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (auto left = until - std::chrono::steady_clock::now(); left > left.zero(); left = until - std::chrono::steady_clock::now()) {
    pollfd host{0, POLLIN, 0};
    char byte = 0;
    if (poll(&host, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1) > 0) {
      if (read(0, &byte, 1) == 1) break;
      std::this_thread::sleep_for(left);
    }
  }
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

// The holder, started without a fork of this host (no fork handler runs for it).
class Holder {
 public:
  Holder(const char* database, const char* kind, const char* holdSeconds = kHoldSeconds) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char self[] = "/proc/self/exe", hold[] = "hold";
    std::string kindText = kind, databaseText = database, seconds = holdSeconds;
    char* const argv[] = {self, databaseText.data(), hold, kindText.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toHolder_ = in[1];
    char said[5] = {};
    held_ = pid_ > 0 && read(out[0], said, sizeof(said)) == 5 && std::string(said, 5) == "held\n";
    close(out[0]);
  }
  bool held() const { return held_; }
  // Ends the hold and waits for the holder to end. A byte, not the pipe's end: children hold copies.
  // The holder may have ended the hold by itself already.
  // Waits until the hold ends by itself.
  bool WaitEnded() {
    int status = 0;
    const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ended;
  }
  bool End() {
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const ssize_t written = write(toHolder_, "\n", 1);
    close(toHolder_);
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int toHolder_ = -1;
  bool held_ = false;
};

// The writer holds its pending lock (it waits to commit): a new reader is refused at once.
bool WriterWaitsToCommit(const char* database) {
  sqlite3* db = nullptr;
  bool refused = sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, "SELECT count(*) FROM certlog;", nullptr, nullptr, nullptr) == SQLITE_BUSY;
  sqlite3_close(db);
  return refused;
}

// The writer has taken the batch of what the host logged during the hold: one of its lines is in the file.
bool WriterTookBatch() { return LogText().find("#parent queued ") != std::string::npos; }

bool IsMode(const std::string& mode) {
  for (const char* known : {"exit", "linger", "busy", "held", "midbatch", "committext", "busybound", "exitheld",
                            "recordsheld", "queuedbound", "exitlogging", "hosttext", "heldflood", "exitopen"})
    if (mode == known) return true;
  return false;
}

// In held and midbatch: the hold, taken before the host logs what its writer then waits with.
std::unique_ptr<Holder> HoldWhileWriterWaits(const char* database, const std::string& mode) {
  auto holder = std::make_unique<Holder>(database, mode == "held" ? "exclusive" : "read");
  if (!holder->held()) return nullptr;
  LogLinesAndRecords(u"Host", "parent queued");
  const bool waits = testwait::WaitUntil([&] { return mode == "held" ? WriterTookBatch() : WriterWaitsToCommit(database); });
  if (!waits) std::fprintf(stderr, "the writer never waited for the held database\n");
  return waits ? std::move(holder) : nullptr;
}

// Logs more, ends the hold and waits until what the host logged during it is written.
bool EndHold(Holder* holder, const char* database) {
  LogLinesAndRecords(u"Host", "parent after");
  return holder->End() && WaitForMessages(database, "parent queued") && WaitForMessages(database, "parent after");
}


// The rows of the host's own SQL that meet a fork while another process holds the database.

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs SQL through the library's configuration database; 0, or the code it threw.
int RunSql(const char* sql) {
  try {
    return SqliteDbCfg().execDml(sql) ? 0 : -1;
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "%s: %d %s\n", sql, e.errorCode(), e.errorMessage());
    return e.errorCode() == 0 ? -1 : e.errorCode();
  }
}

// The rows another connection sees with the value, once it may read.
int RowsOf(const char* database, const std::string& value) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 10000) == SQLITE_OK)
    count = CountRows(db, "SELECT count(*) FROM t_client_info WHERE client_info_id = '" + value + "';");
  sqlite3_close(db);
  return count;
}

// A thread of the host that runs one text: what it got, when it returned, and the rows of its value
// that another connection sees right after.
class Caller {
 public:
  void Start(const char* database, const char* sql, const char* value) {
    thread_ = std::thread([=] {
      tid_ = gettid();
      startMs_ = NowMs();
      code_ = RunSql(sql);
      returnedMs_ = NowMs();
      rows_ = value ? RowsOf(database, value) : 0;
      done_ = true;
    });
  }
  bool Waits() const {
    return tid_ != 0 && testchild::quiet_detail::WaitsOutside(
                            testchild::quiet_detail::ReadProcFile("/proc/self/task/" + std::to_string(tid_) + "/syscall"), {});
  }
  bool Done() const { return done_; }
  void Join() { thread_.join(); }
  // "name_code=C name_early=E name_rows=R": E is 1 when it returned before holdEndMs.
  void Print(const char* name, long long holdEndMs) const {
    std::printf("%s_code=%d %s_early=%d %s_rows=%d ", name, code_, name, returnedMs_ < holdEndMs ? 1 : 0, name, rows_);
  }
  long long TookMs() const { return returnedMs_ - startMs_; }
  int Code() const { return code_; }

 private:
  std::thread thread_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  long long startMs_ = 0, returnedMs_ = 0;
  int code_ = -1, rows_ = -1;
};

// In the sanitizer build the allocator forks unsafely: the fork waits until the other threads wait.
void QuietenForFork() {
  if (testchild::kAllocatorForksUnsafely && !testchild::WaitForOtherThreadsToWait(testwait::kDeadline))
    std::fprintf(stderr, "the other threads never waited\n");
}

// The child of committext: its own write and lines, there once the hold is over.
[[noreturn]] void RunCommitChild(const char* database) {
  const int code = RunSql("INSERT INTO t_client_info VALUES ('#child row', 9);");
  LogLinesAndRecords(u"Child", "child 0");
  const bool landed = code == 0 && WaitForMessages(database, "child 0");
  std::printf("child_landed_ms=%lld\n", NowMs());
  std::fflush(stdout);
  _exit(landed ? 0 : 1);
}

// committext: another process holds a read transaction; a thread's text waits at its COMMIT, two more
// threads wait to run their own, and the host forks. The hold ends kHoldAfterForkMs after the fork.
int RunCommitText(const char* database) {
  const long long kHoldAfterForkMs = 2000;
  Holder holder(database, "read", "120");
  if (!holder.held()) return 67;
  Caller text, own, plain;
  text.Start(database, "BEGIN; INSERT INTO t_client_info VALUES ('#text 1', 9); "
                       "INSERT INTO t_client_info VALUES ('#text 2', 9); COMMIT;", "#text 1");
  if (!testwait::WaitUntil([&] { return WriterWaitsToCommit(database); })) return 69;
  own.Start(database, "BEGIN; INSERT INTO t_client_info VALUES ('#thread b', 9); COMMIT;", "#thread b");
  plain.Start(database, "INSERT INTO t_client_info VALUES ('#thread c', 9);", "#thread c");
  if (!testwait::WaitUntil([&] { return own.Waits() && plain.Waits(); })) return 69;
  QuietenForFork();
  std::fflush(nullptr);
  const long long forkStartMs = NowMs();
  const pid_t child = fork();
  if (child == 0) RunCommitChild(database);
  const long long forkMs = NowMs() - forkStartMs;
  testwait::WaitUntil([&] { return NowMs() - forkStartMs >= kHoldAfterForkMs; });
  const long long holdEndMs = NowMs();
  const bool ended = holder.End();
  for (Caller* caller : {&text, &own, &plain}) caller->Join();
  std::vector<pid_t> children;
  if (child > 0) children.push_back(child);
  int hung = 0, failed = child > 0 ? 0 : 1;
  WaitForChildren(children, &hung, &failed);
  std::printf("fork_ms=%lld ", forkMs);
  text.Print("text", holdEndMs);
  own.Print("thread_b", holdEndMs);
  plain.Print("thread_c", holdEndMs);
  std::printf("child_failed=%d hold_end_ms=%lld\n", hung + failed, holdEndMs);
  return ended ? 0 : 68;
}

// busybound: another process holds the database exclusively for up to kHoldMs; a thread's statement
// waits for it while the host forks every kForkEveryMs.
int RunBusyBound(const char* database) {
  const long long kHoldMs = 100000, kForkEveryMs = 10000;
  Holder holder(database, "exclusive", "150");
  if (!holder.held()) return 67;
  const long long startMs = NowMs();
  Caller statement;
  statement.Start(database, "INSERT INTO t_client_info VALUES ('#bound', 9);", nullptr);
  int forks = 0;
  for (long long nextMs = startMs + kForkEveryMs; !statement.Done() && NowMs() - startMs < kHoldMs; nextMs += kForkEveryMs) {
    if (testwait::WaitUntil([&] { return statement.Done() || NowMs() >= nextMs; }, std::chrono::milliseconds(kHoldMs)) &&
        statement.Done())
      break;
    QuietenForFork();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) waitpid(child, nullptr, 0);
    ++forks;
  }
  testwait::WaitUntil([&] { return statement.Done() || NowMs() - startMs >= kHoldMs; }, std::chrono::milliseconds(kHoldMs));
  const bool ended = holder.End();
  statement.Join();
  std::printf("bound_code=%d bound_ms=%lld forks=%d\n", statement.Code(), statement.TookMs(), forks);
  return ended ? 0 : 68;
}

// Logs three lines and exits once the writer has taken them: they are in the file, and the writer waits
// with them for the database.
[[noreturn]] void LogAndExit(const char16_t* module, const char* who) {
  for (int i = 0; i < 3; ++i) outInfo(module, u"#%s exit line %d", who, i);
  const std::string last = "#" + std::string(who) + " exit line 2\n";
  if (!testwait::WaitUntil([&] { return LogText().find(last) != std::string::npos; }))
    std::fprintf(stderr, "%s: the writer never took the lines\n", who);
  std::exit(0);
}

// exitheld: another process holds the database exclusively for 20 s; the host forks a child, and both
// log and exit while their writers wait for the database. The hold outlasts both.
int RunExitHeld(const char* database) {
  auto* holder = new Holder(database, "exclusive", kHoldSeconds);  // kept: the hold goes on after the exit
  if (!holder->held()) return 67;
  std::fflush(nullptr);
  if (fork() == 0) LogAndExit(u"Child", "child");
  LogAndExit(u"Host", "parent");
}

// recordsheld: another process holds the database exclusively for 90 s, longer than a busy bound; five
// records logged at its start land once it is over.
int RunRecordsHeld(const char* database) {
  Holder holder(database, "exclusive", "90");
  if (!holder.held()) return 67;
  for (int i = 0; i < kEach; ++i) outErrLog(u"", u"", u"1101", u"", u"Host", u"#held record %d", i);
  if (!holder.WaitEnded()) return 68;
  sqlite3* db = nullptr;
  int landed = -1;
  if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    const std::string count = "SELECT count(*) FROM t_client_err_log WHERE err_desc LIKE '#held record %';";
    testwait::WaitUntil([&] { return (landed = CountRows(db, count)) >= kEach; }, kWrittenWait);
  }
  sqlite3_close(db);
  std::printf("records_landed=%d\n", landed);
  return 0;
}

// queuedbound: another process holds the database exclusively for up to 200 s; three threads of the host
// each make one write, queued behind each other for the connection.
int RunQueuedBound(const char* database) {
  Holder holder(database, "exclusive", "200");
  if (!holder.held()) return 67;
  Caller writes[3];
  const char* texts[] = {"INSERT INTO t_client_info VALUES ('#queued 0', 9);",
                         "INSERT INTO t_client_info VALUES ('#queued 1', 9);",
                         "INSERT INTO t_client_info VALUES ('#queued 2', 9);"};
  for (int i = 0; i < 3; ++i) writes[i].Start(database, texts[i], nullptr);
  testwait::WaitUntil([&] { return writes[0].Done() && writes[1].Done() && writes[2].Done(); }, std::chrono::seconds(230));
  const bool ended = holder.End();
  for (int i = 0; i < 3; ++i) {
    writes[i].Join();
    std::printf("queued%d_code=%d queued%d_ms=%lld ", i, writes[i].Code(), i, writes[i].TookMs());
  }
  std::printf("\n");
  return ended ? 0 : 68;
}

// exitlogging: another process holds the database exclusively for 20 s; three threads log a record every
// 2 ms and count in progress.bin each call that returned, while the main thread calls exit.
int RunExitLogging(const char* database) {
  const int kThreads = 3;
  const int progressFile = open("progress.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int errors = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (progressFile < 0 || errors < 0 || ftruncate(progressFile, sizeof(long long) * kThreads) != 0 || dup2(errors, 2) != 2)
    return 69;
  void* mapped = mmap(nullptr, sizeof(long long) * kThreads, PROT_READ | PROT_WRITE, MAP_SHARED, progressFile, 0);
  if (mapped == MAP_FAILED) return 69;
  auto* progress = static_cast<std::atomic<long long>*>(mapped);
  for (int t = 0; t < kThreads; ++t) progress[t] = -1;
  auto* holder = new Holder(database, "exclusive", kHoldSeconds);  // kept: the hold goes on after the exit
  if (!holder->held()) return 67;
  for (int t = 0; t < kThreads; ++t) {
    std::thread([t, progress] {
      for (long long n = 0;; ++n) {
        outInfo(u"Host", u"#t%d %lld.", t, n);
        progress[t] = n;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }).detach();
  }
  testwait::WaitUntil([&] { return LogText().find("#t2 100.") != std::string::npos; });
  std::exit(0);
}

// hosttext: the host opens a transaction in one call, writes in later calls and forks meanwhile; the
// child writes a row of its own, outside the parent's transaction, once the parent has committed.
int RunHostText(const char* database) {
  const int begun = RunSql("BEGIN;");
  const int first = RunSql("INSERT INTO t_client_info VALUES ('#host 1', 9);");
  QuietenForFork();
  std::fflush(nullptr);
  const long long forkStartMs = NowMs();
  const pid_t child = fork();
  if (child == 0) {
    const int code = RunSql("INSERT INTO t_client_info VALUES ('#host child', 9);");
    _exit(code == 0 && RowsOf(database, "#host child") == 1 ? 0 : 1);
  }
  const long long forkMs = NowMs() - forkStartMs;
  const int second = RunSql("INSERT INTO t_client_info VALUES ('#host 2', 9);");
  const int seenBefore = RowsOf(database, "#host 1");
  const int committed = RunSql("COMMIT;");
  std::vector<pid_t> children;
  if (child > 0) children.push_back(child);
  int hung = 0, failed = child > 0 ? 0 : 1;
  WaitForChildren(children, &hung, &failed);
  std::printf("fork_ms=%lld begin_code=%d first_code=%d second_code=%d commit_code=%d seen_before=%d child_failed=%d\n",
              forkMs, begun, first, second, committed, seenBefore, hung + failed);
  return 0;
}

// exitopen: the main thread opens a transaction, writes in it, logs three records and calls exit with
// the transaction still open; standard error goes to stderr.txt.
[[noreturn]] void RunExitOpen() {
  const int errors = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errors < 0 || dup2(errors, 2) != 2) _exit(69);
  std::printf("begin_code=%d ", RunSql("BEGIN;"));
  std::printf("insert_code=%d\n", RunSql("INSERT INTO t_client_info VALUES ('#exit open', 9);"));
  std::fflush(stdout);
  for (int i = 0; i < 3; ++i) outInfo(u"Host", u"#exit open record %d", i);
  std::exit(0);
}

long long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

struct ErrorLines {
  long long refusedRecords = 0, summaries = 0, named = 0;
};

// The summary lines of refused records in the file, and the lines that name a record each.
ErrorLines ReadErrorLines(const char* path) {
  ErrorLines counted;
  std::ifstream errors(path);
  for (std::string line; std::getline(errors, line);) {
    unsigned long long records = 0, lines = 0;
    if (std::sscanf(line.c_str(), "Log: %llu records and %llu file lines refused", &records, &lines) == 2) {
      counted.refusedRecords += static_cast<long long>(records);
      ++counted.summaries;
    } else if (line.rfind("Log: record ", 0) == 0) {
      ++counted.named;
    }
  }
  return counted;
}

// heldflood: another process holds the database exclusively for 60 s while four threads log as fast as
// they can, and the host samples its resident memory. Once the hold is over it waits until each record
// logged is in the database or counted in a summary line of its standard error (stderr.txt).
int RunHeldFlood(const char* database) {
  const int kThreads = 4;
  const std::chrono::seconds kHold{60};
  const int errors = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errors < 0 || dup2(errors, 2) != 2) return 69;
  const long long baseKb = ResidentKb();
  Holder holder(database, "exclusive", "120");
  if (!holder.held()) return 67;
  std::atomic<bool> stop{false};
  std::atomic<long long> logged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &stop, &logged] {
      for (long long n = 0; !stop; ++n, ++logged) outInfo(u"Flood", u"#flood %d %lld.", t, n);
    });
  }
  long long peakKb = baseKb;
  for (const auto end = std::chrono::steady_clock::now() + kHold; std::chrono::steady_clock::now() < end;) {
    peakKb = std::max(peakKb, ResidentKb());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  peakKb = std::max(peakKb, ResidentKb());
  const bool ended = holder.End();
  sqlite3* db = nullptr;
  long long landed = -1, distinct = -1;
  ErrorLines lines;
  if (sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 10000) == SQLITE_OK) {
    testwait::WaitUntil([&] {
      lines = ReadErrorLines("stderr.txt");
      landed = CountRows(db, "SELECT count(*) FROM certlog WHERE logcontent LIKE '#flood %';");
      return landed + lines.refusedRecords >= logged;
    }, std::chrono::seconds(120));
    distinct = CountRows(db, "SELECT count(DISTINCT logcontent) FROM certlog WHERE logcontent LIKE '#flood %';");
  }
  sqlite3_close(db);
  std::printf("base_kb=%lld peak_kb=%lld logged=%lld landed=%lld distinct=%lld refused=%lld summaries=%lld named=%lld\n",
              baseKb, peakKb, logged.load(), landed, distinct, lines.refusedRecords, lines.summaries, lines.named);
  return ended ? 0 : 68;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[2]) == "hold") return Hold(argv[1], argv[3], std::atoi(argv[4]));
  if (argc != 4) return 64;
  const std::string mode = argv[2];
  const int count = std::atoi(argv[3]);
  if (!IsMode(mode) || count <= 0) return 64;
  const std::string database = argv[1];
  if (!Cert_Init(std::u16string(database.begin(), database.end()).c_str())) return 65;
  logInit(10, 10, 0);
  LogLinesAndRecords(u"Host", "parent");
  std::unique_ptr<Holder> holder;
  if (mode != "busy") {
    if (!WaitForMessages(argv[1], "parent")) return 66;
    if (mode == "committext") return RunCommitText(argv[1]);
    if (mode == "busybound") return RunBusyBound(argv[1]);
    if (mode == "exitheld") return RunExitHeld(argv[1]);
    if (mode == "recordsheld") return RunRecordsHeld(argv[1]);
    if (mode == "queuedbound") return RunQueuedBound(argv[1]);
    if (mode == "exitlogging") return RunExitLogging(argv[1]);
    if (mode == "hosttext") return RunHostText(argv[1]);
    if (mode == "heldflood") return RunHeldFlood(argv[1]);
    if (mode == "exitopen") RunExitOpen();
    if (mode == "held" || mode == "midbatch") {
      holder = HoldWhileWriterWaits(argv[1], mode);
      if (!holder) return 67;
    } else {
      LogLinesAndRecords(u"Host", "parent queued");
    }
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
  std::chrono::steady_clock::duration slowest{};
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
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) RunChild(mode, argv[1], child);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    if (pid > 0) children.push_back(pid);
  }
  const bool ended = !holder || EndHold(holder.get(), argv[1]);
  int hung = 0, failed = count - static_cast<int>(children.size());
  WaitForChildren(children, &hung, &failed);
  stop = true;
  if (busyThread.joinable()) busyThread.join();
  std::printf("children=%d hung=%d failed=%d busy=%d slowest_fork_ms=%lld\n", count, hung, failed, busy.load(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  return ended ? 0 : 68;
}
