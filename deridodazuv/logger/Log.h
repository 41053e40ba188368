// The process-wide logger: one text line per message to the console and a size-limited file beside
// the host program, and one record per message to the configuration database. Callers only format
// and queue; one writer thread empties the queues about once a second, and the process's exit writes
// out what they still hold. The queues hold 64 MiB at most together, the writer's batch included; a
// line or record past that is refused and counted, and the counts are named on standard error in one
// line a second. A record the database keeps refusing as busy stays queued while the process lives;
// one it refuses otherwise, or that the exit cannot write, is named on standard error. A forked child
// drops what its parent queued and starts a writer of its own on its first message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deridodazuv/logger/CriticalSection_Mutex.h"
#include "deridodazuv/logger/QueueBudget.h"
#include "platform/types.h"

namespace deridodazuv {

// One database statement with its values, bound as texts when it runs.
struct LogStatement {
  std::string sql;
  std::vector<std::string> values;
  // The value the writer fills with the database's client id; none when negative.
  int clientIdAt = -1;
  // The bytes the queue's budget counts for it while it is queued or in the writer's batch.
  size_t queuedBytes = 0;
  bool empty() const { return sql.empty(); }
};

class Log {
 public:
  static Log& Instance();

  // The thresholds (a message of level L reaches a sink whose level is at least L); enabled when
  // any is non-zero. Takes fresh console handles.
  void SetSwitches(uint32_t databaseLevel, uint32_t fileLevel, uint32_t consoleLevel);

  // Level 0 (plain) to 5 (Info); module and format UTF-16, empty or null passed on as absent.
  void OutLevel(uint32_t level, const WCHAR* module, const WCHAR* format, va_list args);
  // An error record and its level-2 line (narrow texts).
  void OutErrLog(const char* rowId, const char* clientId, const char* errCode, const char* funcCode,
                 const char* module, const char* format, va_list args);
  void OutErrLogCode(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void OutOperateLog(const char* code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A level-5 line with a certlog record, only while enabled; never throws.
  void OutInfo(const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

  std::string FormatLine(uint32_t level, const char* module, const char* format, va_list args);
  LogStatement MakeCertLogSql(uint32_t level, const char* module, const char* format, va_list args);
  LogStatement MakeErrLogSql(const char* rowId, const char* clientId, const char* errCode, const char* funcCode,
                             const char* format, va_list args);
  LogStatement MakeOperateLogSql(const char* code, const char* format, va_list args);
  void PutConsoleAndFile(const std::string& line, uint32_t level);
  void PutSql(uint32_t level, LogStatement statement);

  // Stops and joins the writer, writes what is queued and closes the file; records logged later are
  // named on standard error.
  void Shutdown();
  // At process exit, beside threads that may still log: waits a bounded time for the writer's pass (a
  // database another process holds: one busy bound from the exit), writes what the queues hold and
  // keeps the writer out from then on. Every record queued before is written once or named on standard
  // error, and so is every record logged later. Stops, closes and frees nothing.
  void FlushAtExit();
  // Lowers the size at which a new log file is started (tests).
  void SetMaxFileSize(uint64_t bytes);
  // Wakes the writer for a pass now (tests).
  void WakeWriter();

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

 private:
  Log();
  static void LockQueuesForFork();
  static void UnlockQueuesAfterFork();
  static void ForgetParentInChild();
  void StartWriterOnce();
  void ReportUnwrittenAtExit();
  // Names the records still queued on standard error and empties the queue.
  void NameQueuedRecords();
  static void NameUnwritten(const LogStatement& statement, const char* why);
  void WriterThread();
  void FlushFileQueue(const char* prefix);
  void FlushSqlQueue();
  static void FillClientIds(std::vector<LogStatement>* statements);
  void WriteBatch(const char* bytes, size_t count, const char* prefix);
  void RenewLogFile(const char* prefix);
  std::string LogFilePath(const std::string& name);
  bool DatabaseOpen();

  std::atomic<bool> enabled_{false};
  bool stopRequested_ = false;  // under stateLock_
  std::atomic<uint32_t> consoleLevel_{6}, fileLevel_{6}, databaseLevel_{6};
  std::atomic<uint64_t> maxFileSize_{0x10000000};
  QueueBudget budget_;
  std::vector<char> batch_;
  CriticalSection_Mutex fileQueueLock_;
  CriticalSection_Mutex sqlQueueLock_;
  std::vector<std::string> fileQueue_;
  std::vector<LogStatement> sqlQueue_;
  bool sqlClosed_ = false;  // under sqlQueueLock_: no record is queued any more
  std::atomic<HANDLE> stdoutHandle_{nullptr};
  std::atomic<HANDLE> stderrHandle_{nullptr};
  std::FILE* file_ = nullptr;
  // Held by each pass of the writer and by the flush at exit: the file and the batch are theirs.
  std::timed_mutex passLock_;
  // Guards the switches and wakes the writer.
  std::mutex stateLock_;
  std::condition_variable wake_;
  bool wakeRequested_ = false;
  std::atomic<bool> writerStarted_{false};
  std::thread writer_;
};

}  // namespace deridodazuv
