#include "deridodazuv/logger/Log.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/base/Flavour.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/config/BusyBound.h"
#include "deridodazuv/config/ConfigDbConnection.h"
#include "deridodazuv/logger/LogPaths.h"
#include "deridodazuv/logger/RowId.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/kernel.h"
#include "platform/module.h"
#include "platform/paths.h"

namespace deridodazuv {

namespace {

const size_t kLineRoom = 131072;
const size_t kContentRoom = 4096;
const size_t kBatchRoom = 0x100000;
// What the queues hold together at most, the writer's batch included.
const size_t kQueueBytes = size_t(64) << 20;
const size_t kInPlaceText = 15;  // the longest text a std::string holds without the heap
const size_t kAllocatorHeader = 16;
const std::chrono::milliseconds kWriterPause(1000);
// How long the exit waits for the writer's pass beyond the database's busy bound.
const std::chrono::milliseconds kExitFlushWait(5000);
const int kBusyCode = 5;  // SQLITE_BUSY, the low byte of its extended codes

struct LevelRow {
  const char* text;
  WORD colour;
};
const LevelRow kLevels[] = {
    {"", 0x0F}, {"[Fatal]", 0x0C}, {"[Error]", 0x0C}, {"[Warning]", 0x0E}, {"[Debug]", 0x0F}, {"[Info ]", 0x0A},
};
const WORD kPlainColour = 0x0F;

const LevelRow& LevelOf(uint32_t level) { return level < 6 ? kLevels[level] : kLevels[0]; }

const char kCertLogSql[] =
    "insert into certlog (logtime, loglevel,logmoudle,logcontent) values (?, ?, ?, ?);";
const char kErrLogSql[] =
    "insert into t_client_err_log (client_err_id, err_code,err_desc,func_code_id,client_info_id,create_time) "
    "values (?, ?, ?, ?, ?, ?);";
const char kOperateLogSql[] =
    "insert into t_client_operate_log (client_operate_id, operate_type,client_info_id,create_time,operate_desc) "
    "values (?, ?, ?, ?, ?);";

std::string NowText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

// The message cut to 4 095 bytes.
std::string Content(const char* format, va_list args) {
  if (!format) return std::string();
  char content[kContentRoom];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(content, sizeof(content), format, copy);
  va_end(copy);
  return n < 0 ? std::string() : std::string(content);
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// The heap a text of this size takes, its allocator's header included.
size_t HeapOfText(size_t size) { return size > kInPlaceText ? size + 1 + kAllocatorHeader : 0; }

// What a queued line or record takes: its slot twice over (a queue's room grows by doubling) and its heap.
size_t FootprintOf(const std::string& line) { return 2 * sizeof(std::string) + HeapOfText(line.size()); }

size_t FootprintOf(const LogStatement& statement) {
  size_t bytes = 2 * sizeof(LogStatement) + HeapOfText(statement.sql.size()) + kAllocatorHeader +
                 statement.values.size() * sizeof(std::string);
  for (const std::string& value : statement.values) bytes += HeapOfText(value.size());
  return bytes;
}

size_t QueuedBytesOf(const std::vector<std::string>& lines) {
  size_t bytes = 0;
  for (const std::string& line : lines) bytes += FootprintOf(line);
  return bytes;
}

size_t QueuedBytesOf(const std::vector<LogStatement>& statements) {
  size_t bytes = 0;
  for (const LogStatement& statement : statements) bytes += statement.queuedBytes;
  return bytes;
}

// Gives the bytes of what the writer took back to the budget as it is done with them, save those it
// queues again.
class GiveBack {
 public:
  GiveBack(QueueBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
  ~GiveBack() { budget_->Give(bytes_); }
  void Keep(size_t bytes) { bytes_ -= bytes; }
  GiveBack(const GiveBack&) = delete;
  GiveBack& operator=(const GiveBack&) = delete;

 private:
  QueueBudget* budget_;
  size_t bytes_;
};

std::atomic<Log*> g_made{nullptr};

// The logger's only work at process exit (an unload runs none: the libraries are resident).
__attribute__((destructor)) void FlushLogAtExit() {
  if (Log* made = g_made.load()) made->FlushAtExit();
}

}  // namespace

Log& Log::Instance() {
  static Log* const instance = [] {
    Log* made = g_made = new Log();
    pthread_atfork(LockQueuesForFork, UnlockQueuesAfterFork, ForgetParentInChild);
    made->StartWriterOnce();
    return made;
  }();
  return *instance;
}

Log::Log() : budget_(kQueueBytes), batch_(kBatchRoom) {}

// The queue locks are held only to add or take lines: the fork waits for them, so that the child's
// copies of the queues are whole.
void Log::LockQueuesForFork() {
  Log* log = g_made.load();
  log->fileQueueLock_.Lock();
  log->sqlQueueLock_.Lock();
}

void Log::UnlockQueuesAfterFork() {
  Log* log = g_made.load();
  log->sqlQueueLock_.Unlock();
  log->fileQueueLock_.Unlock();
}

// The child runs the forking thread alone. What was queued is the parent's to write. The locks are
// made anew (the forking thread took the queue locks under the parent's thread id). The parent's
// writer did not cross the fork: its thread, pass lock, wake-up and stream are dropped, neither
// released nor closed, and the child's first message starts a writer and a file of its own.
void Log::ForgetParentInChild() {
  Log* log = g_made.load();
  log->fileQueue_.clear();
  log->sqlQueue_.clear();
  log->sqlClosed_ = false;
  log->budget_.ForgetInChild();
  new (&log->fileQueueLock_) CriticalSection_Mutex;
  new (&log->sqlQueueLock_) CriticalSection_Mutex;
  new (&log->passLock_) std::timed_mutex;
  new (&log->stateLock_) std::mutex;
  new (&log->wake_) std::condition_variable;
  new (&log->writer_) std::thread;
  log->wakeRequested_ = false;
  log->writerStarted_ = false;
  log->file_ = nullptr;
}

void Log::StartWriterOnce() {
  if (writerStarted_.load()) return;
  std::lock_guard<std::mutex> state(stateLock_);
  if (writerStarted_ || stopRequested_) return;
  writer_ = std::thread([this] { WriterThread(); });
  writerStarted_ = true;
}

void Log::SetSwitches(uint32_t databaseLevel, uint32_t fileLevel, uint32_t consoleLevel) {
  databaseLevel_ = databaseLevel;
  fileLevel_ = fileLevel;
  consoleLevel_ = consoleLevel;
  enabled_ = databaseLevel != 0 || fileLevel != 0 || consoleLevel != 0;
  stdoutHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
  stderrHandle_ = GetStdHandle(STD_ERROR_HANDLE);
}

std::string Log::FormatLine(uint32_t level, const char* module, const char* format, va_list args) {
  std::string line = NowText() + " ";
  if (level > 0) line += std::string(LevelOf(level).text) + " ";
  if (module && *module) line += std::string(module) + " ";
  if (line.size() >= kLineRoom - 1) {
    line.resize(kLineRoom - 1);  // a full line has no room for the message or the newline
    return line;
  }
  if (format) {
    std::vector<char> room(kLineRoom - line.size());
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(room.data(), room.size(), format, copy);
    va_end(copy);
    if (n > 0) line += room.data();
  }
  if (line.size() + 1 < kLineRoom) line += "\n";
  return line;
}

LogStatement Log::MakeCertLogSql(uint32_t level, const char* module, const char* format, va_list args) {
  if constexpr (!kFlavour.databaseSink) return LogStatement();
  return LogStatement{kCertLogSql, {NowText(), LevelOf(level).text, OrEmpty(module), Content(format, args)}};
}

LogStatement Log::MakeErrLogSql(const char* rowId, const char* clientId, const char* errCode, const char* funcCode,
                                const char* format, va_list args) {
  if constexpr (!kFlavour.databaseSink) {
    return LogStatement();
  } else {
    std::string id = rowId && *rowId ? rowId : MakeRowId();
    bool ownClient = clientId && *clientId;
    return LogStatement{kErrLogSql,
                        {id, OrEmpty(errCode), Content(format, args), OrEmpty(funcCode), OrEmpty(clientId), NowText()},
                        ownClient ? -1 : 4};
  }
}

LogStatement Log::MakeOperateLogSql(const char* code, const char* format, va_list args) {
  if constexpr (!kFlavour.databaseSink) {
    return LogStatement();
  } else {
    return LogStatement{kOperateLogSql, {MakeRowId(), OrEmpty(code), std::string(), NowText(), Content(format, args)}, 2};
  }
}

void Log::PutConsoleAndFile(const std::string& line, uint32_t level) {
  if (consoleLevel_ >= level) {
    SetConsoleTextAttribute(stdoutHandle_, LevelOf(level).colour);
    std::fputs(line.c_str(), stderr);
    SetConsoleTextAttribute(stdoutHandle_, kPlainColour);
  }
  if (fileLevel_ >= level) {
    bool queued = false;
    {
      ScopedLock guard(fileQueueLock_);
      if (budget_.Take(FootprintOf(line), false)) {
        fileQueue_.push_back(line);
        queued = true;
      }
    }
    if (!queued) {
      budget_.Summarise(false);
      return;
    }
    StartWriterOnce();
  }
}

// A record that can no longer be queued because the exit's last pass is taken is named on standard
// error instead; one the queues' bound refuses is counted for the summary.
void Log::PutSql(uint32_t level, LogStatement statement) {
  if (statement.empty() || databaseLevel_ < level) return;
  statement.queuedBytes = FootprintOf(statement);
  bool closed = false, queued = false;
  {
    ScopedLock guard(sqlQueueLock_);
    closed = sqlClosed_;
    if (!closed && budget_.Take(statement.queuedBytes, true)) {
      sqlQueue_.push_back(std::move(statement));
      queued = true;
    }
  }
  if (closed) {
    NameUnwritten(statement, "not queued");
    return;
  }
  if (!queued) {
    budget_.Summarise(false);
    return;
  }
  StartWriterOnce();
}

void Log::NameUnwritten(const LogStatement& statement, const char* why) {
  std::string text = "Log: record " + std::string(why) + ":";
  for (const std::string& value : statement.values) text += " [" + value + "]";
  text += "\n";
  std::fputs(text.c_str(), stderr);
}

void Log::OutLevel(uint32_t level, const WCHAR* module, const WCHAR* format, va_list args) {
  std::string narrowModule = AnsiOrEmpty(module), narrowFormat = AnsiOrEmpty(format);
  const char* m = AbsentIfEmpty(narrowModule);
  const char* f = AbsentIfEmpty(narrowFormat);
  PutConsoleAndFile(FormatLine(level, m, f, args), level);
  PutSql(level, MakeCertLogSql(level, m, f, args));
}

void Log::OutErrLog(const char* rowId, const char* clientId, const char* errCode, const char* funcCode,
                    const char* module, const char* format, va_list args) {
  PutConsoleAndFile(FormatLine(2, module, format, args), 2);
  PutSql(2, MakeErrLogSql(rowId, clientId, errCode, funcCode, format, args));
}

void Log::OutErrLogCode(const char* code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutErrLog(nullptr, nullptr, code, nullptr, nullptr, format, args);
  va_end(args);
}

void Log::OutOperateLog(const char* code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PutConsoleAndFile(FormatLine(5, nullptr, format, args), 5);
  PutSql(2, MakeOperateLogSql(code, format, args));
  va_end(args);
}

void Log::OutInfo(const char* module, const char* format, ...) {
  if (!enabled_) return;
  va_list args;
  va_start(args, format);
  try {
    PutConsoleAndFile(FormatLine(5, module, format, args), 5);
    PutSql(5, MakeCertLogSql(5, module, format, args));
  } catch (...) {
  }
  va_end(args);
}

bool Log::DatabaseOpen() {
  if constexpr (kFlavour.databaseSink) return ConfigDbConnection::Instance().IsOpen();
  return false;
}

void Log::WriterThread() {
  std::unique_lock<std::mutex> state(stateLock_);
  while (!stopRequested_) {
    state.unlock();
    bool passed = true;
    try {
      std::lock_guard<std::timed_mutex> pass(passLock_);
      FlushFileQueue("log");
      if (DatabaseOpen()) FlushSqlQueue();
    } catch (...) {
      passed = false;
    }
    budget_.Summarise(false);
    state.lock();
    if (passed && !stopRequested_ && !wakeRequested_) {
      wake_.wait_for(state, kWriterPause, [this] { return stopRequested_ || wakeRequested_; });
    }
    wakeRequested_ = false;
  }
}

void Log::WakeWriter() {
  std::lock_guard<std::mutex> state(stateLock_);
  wakeRequested_ = true;
  wake_.notify_all();
}

void Log::FlushFileQueue(const char* prefix) {
  std::vector<std::string> lines;
  {
    ScopedLock guard(fileQueueLock_);
    if (fileQueue_.empty()) return;
    lines.swap(fileQueue_);
  }
  const GiveBack written(&budget_, QueuedBytesOf(lines));
  size_t fill = 0;
  for (const std::string& line : lines) {
    if (line.size() > kBatchRoom) continue;
    if (fill + line.size() > kBatchRoom) {
      WriteBatch(batch_.data(), fill, prefix);
      fill = 0;
    }
    std::memcpy(batch_.data() + fill, line.data(), line.size());
    fill += line.size();
  }
  if (fill > 0) WriteBatch(batch_.data(), fill, prefix);
  if (file_) std::fflush(file_);
}

// Each statement runs on its own: one the database refuses is named and the rest still run. One that
// waited for the database to its busy bound goes back to the queue's head for the next pass, unless
// the queue is closed: then it is named too.
void Log::FlushSqlQueue() {
  std::vector<LogStatement> statements;
  bool closed = false;
  {
    ScopedLock guard(sqlQueueLock_);
    if (sqlQueue_.empty()) return;
    statements.swap(sqlQueue_);
    closed = sqlClosed_;
  }
  GiveBack done(&budget_, QueuedBytesOf(statements));
  if constexpr (kFlavour.databaseSink) {
    FillClientIds(&statements);
    std::vector<bool> again(statements.size(), false);
    ConfigDbConnection::Instance().ExecBatch(statements, [&](size_t at, const CppSQLite3Exception& e) {
      if ((e.errorCode() & 0xff) == kBusyCode && !closed) {
        again[at] = true;
        return;
      }
      std::fprintf(stderr, "Log::FlushSqlQueue: record refused (%d): %s\n", e.errorCode(), e.errorMessage());
      NameUnwritten(statements[at], "refused");
    });
    std::vector<LogStatement> kept;
    for (size_t i = 0; i < statements.size(); ++i)
      if (again[i]) kept.push_back(std::move(statements[i]));
    if (kept.empty()) return;
    {
      ScopedLock guard(sqlQueueLock_);
      if (!sqlClosed_) {
        done.Keep(QueuedBytesOf(kept));
        sqlQueue_.insert(sqlQueue_.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        return;
      }
    }
    for (const LogStatement& statement : kept) NameUnwritten(statement, "not written");
  }
}

// The client id is looked up here, on the writer's thread, so that callers never wait for the database.
void Log::FillClientIds(std::vector<LogStatement>* statements) {
  std::string clientId;
  bool looked = false;
  for (LogStatement& statement : *statements) {
    if (statement.clientIdAt < 0 || static_cast<size_t>(statement.clientIdAt) >= statement.values.size()) continue;
    if (!looked) {
      if constexpr (kFlavour.databaseSink) clientId = ConfigDbConnection::Instance().GetClientInfoId();
      looked = true;
    }
    statement.values[statement.clientIdAt] = clientId;
  }
}

void Log::WriteBatch(const char* bytes, size_t count, const char* prefix) {
  if (!file_) {
    RenewLogFile("Log");
    if (!file_) return;
  } else {
    off_t position = ftello(file_);
    if (position >= 0 && static_cast<uint64_t>(position) >= maxFileSize_) RenewLogFile(prefix);
    if (!file_) return;
  }
  std::fwrite(bytes, 1, count, file_);
}

void Log::RenewLogFile(const char* prefix) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char name[200];
  std::snprintf(name, sizeof(name), "%s%d-%d-%d_%02d%02d%02d.log", prefix, now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  std::string path = LogFilePath(name);
  MakeDirectories(DirPart(path));
  if (file_) std::fclose(file_);
  file_ = std::fopen(HostPathOfAnsi(path).c_str(), "ab+");
  // Unbuffered: each batch goes out in one write, whole beside the lines of other processes that
  // append to the same file, and a forked child holds none of its parent's bytes to write at its exit.
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
  if (!file_) std::fprintf(stderr, "%s: Error opening '%s'\n", "Log::RenewLogFile", path.c_str());
}

std::string Log::LogFilePath(const std::string& name) {
  WCHAR module[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  if (length == 0) return CurrentDirPath("log/" + name);
  return DirPart(WideToAnsi(std::u16string(module, length))) + "log/" + name;
}

void Log::SetMaxFileSize(uint64_t bytes) { maxFileSize_ = bytes; }

// The rows queued at exit reach the database within one busy bound: the writer's pass and this flush
// wait for a database another process holds until the same deadline. From this flush on the queue is
// closed: what the database still refuses then, and every record logged later, is named on standard
// error.
void Log::FlushAtExit() {
  std::chrono::milliseconds wait = kExitFlushWait;
  if constexpr (kFlavour.databaseSink) {
    BusyBound::EndAllBy(BusyBound::Clock::now() + BusyBound::kLimit);
    wait += BusyBound::kLimit;
  }
  // Not released: a writer that comes for its next pass stays parked until the process ends.
  const bool passed = passLock_.try_lock_for(wait);
  {
    ScopedLock guard(sqlQueueLock_);
    sqlClosed_ = true;
  }
  if (!passed) {
    ReportUnwrittenAtExit();
    return;
  }
  try {
    FlushFileQueue("log");
    if (DatabaseOpen()) FlushSqlQueue();
  } catch (...) {
  }
  NameQueuedRecords();
  budget_.Summarise(true);
}

void Log::NameQueuedRecords() {
  std::vector<LogStatement> statements;
  {
    ScopedLock guard(sqlQueueLock_);
    statements.swap(sqlQueue_);
  }
  const GiveBack named(&budget_, QueuedBytesOf(statements));
  for (const LogStatement& statement : statements) NameUnwritten(statement, "not written");
}

void Log::ReportUnwrittenAtExit() {
  size_t lines = 0;
  {
    ScopedLock guard(fileQueueLock_);
    lines = fileQueue_.size();
  }
  if (lines > 0) std::fprintf(stderr, "Log::FlushAtExit: the writer did not finish; %zu lines not written\n", lines);
  NameQueuedRecords();
  budget_.Summarise(true);
}

void Log::Shutdown() {
  {
    std::lock_guard<std::mutex> state(stateLock_);
    if (stopRequested_) return;
    stopRequested_ = true;
    wake_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
  {
    ScopedLock guard(sqlQueueLock_);
    sqlClosed_ = true;
  }
  try {
    FlushFileQueue("log");
    if (DatabaseOpen()) FlushSqlQueue();
  } catch (...) {
  }
  NameQueuedRecords();
  budget_.Summarise(true);
  if (file_) std::fclose(file_);
  file_ = nullptr;
  ScopedLock guard(fileQueueLock_);
  budget_.Give(QueuedBytesOf(fileQueue_));
  fileQueue_.clear();
}

}  // namespace deridodazuv
