#include "deridodazuv/config/ConfigDbConnection.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "deridodazuv/certdb/CppSQLite3DB.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/config/TransactionThread.h"
#include "deridodazuv/logger/Log.h"

namespace deridodazuv {

namespace {

const char kClientIdQuery[] = "SELECT client_info_id FROM t_client_info WHERE parent_id = 0";

const int kBusyCode = kBatchBusyCode;
const char kLeftOpen[] = "a thread ended inside its transaction on the configuration database: rolled back";

std::atomic<ConfigDbConnection*> g_connection{nullptr};

}  // namespace

// Made after the logger: a fork handler registered later runs earlier, and the fork waits for the
// connections before the log queues (a reader may log under its lock).
ConfigDbConnection& ConfigDbConnection::Instance() {
  static ConfigDbConnection* const connection = [] {
    Log::Instance();
    ConfigDbConnection* made = g_connection = new ConfigDbConnection;
    pthread_atfork(LockForFork, UnlockAfterFork, ForgetParentInChild);
    return made;
  }();
  return *connection;
}

// The fork waits until no statement runs: a connection in use holds file locks that SQLite counts
// per process, and a child's own connection would find them held for ever. A statement that waits for
// a database busy elsewhere gives way at once (see WaitWhileBusy).
void ConfigDbConnection::LockForFork() {
  ConfigDbConnection* connection = g_connection.load();
  {
    std::lock_guard<std::mutex> fork(connection->forkLock_);
    ++connection->forksPending_;
  }
  connection->forkChanged_.notify_all();
  connection->lock_.lock();
  connection->writerLock_.lock();
}

void ConfigDbConnection::UnlockAfterFork() {
  ConfigDbConnection* connection = g_connection.load();
  connection->writerLock_.unlock();
  connection->lock_.unlock();
  {
    std::lock_guard<std::mutex> fork(connection->forkLock_);
    --connection->forksPending_;
  }
  connection->forkChanged_.notify_all();
}

// The child runs the forking thread alone. The parent's connections are set aside, neither used nor
// closed (the child opens its own on first use), their file locks left to the parent, whose
// transaction the child does not go on with; the locks are made anew (the forking thread took them
// under the parent's thread id; a parent's thread may have waited on the fork's wake-up).
void ConfigDbConnection::ForgetParentInChild() {
  ConfigDbConnection* connection = g_connection.load();
  new (&connection->writerLock_) std::timed_mutex;
  new (&connection->lock_) std::recursive_timed_mutex;
  new (&connection->forkLock_) std::mutex;
  new (&connection->forkChanged_) std::condition_variable;
  new (&connection->ownerLock_) std::mutex;
  new (&connection->ownerChanged_) std::condition_variable;
  connection->owner_ = 0;
  connection->readersIn_ = 0;
  connection->readersWaiting_ = 0;
  connection->batch_ = kNoBatch;
  connection->forksPending_ = 0;
  connection->readersBound_ = connection->writerBound_ = nullptr;
  BusyBound::ForgetEndInChild();
  for (CppSQLite3DB** database : {&connection->database_, &connection->writerDatabase_}) {
    if (*database) {
      (*database)->forgetLocksInForkChild();
      connection->parentsDatabases_.push_back(*database);
    }
    *database = nullptr;
  }
}

int ConfigDbConnection::WaitWhileBusy(void* context, int count) {
  const BusyBound* bound = *static_cast<const BusyBound**>(context);
  ConfigDbConnection* connection = g_connection.load();
  const int pause = bound ? bound->PauseMs(count) : 0;
  std::unique_lock<std::mutex> fork(connection->forkLock_);
  const auto givesWay = [connection, context] {
    return connection->forksPending_ > 0 || connection->BatchGivesWay(context);
  };
  if (pause <= 0 || givesWay()) return 0;
  return connection->forkChanged_.wait_for(fork, std::chrono::milliseconds(pause), givesWay) ? 0 : 1;
}

bool ConfigDbConnection::BatchGivesWay(const void* bound) const {
  return bound == &writerBound_ && batch_ == kBatchWaits && readersWaiting_ > 0;
}

bool ConfigDbConnection::GaveWayToFork(int code) const { return (code & 0xff) == kBusyCode && forksPending_ > 0; }

void ConfigDbConnection::WaitForForks() {
  std::unique_lock<std::mutex> fork(forkLock_);
  forkChanged_.wait(fork, [this] { return forksPending_ == 0; });
}

void ConfigDbConnection::EnterReaders(const BusyBound& bound) {
  const uint64_t self = TransactionThread::Self();
  std::unique_lock<std::mutex> owner(ownerLock_);
  const auto free = [this, self] { return owner_ == self || (owner_ == 0 && batch_ == kNoBatch); };
  if (!free()) {
    ++readersWaiting_;
    { std::lock_guard<std::mutex> fork(forkLock_); }  // the batch's busy wait sees the caller
    forkChanged_.notify_all();
    const bool entered = ownerChanged_.wait_until(owner, bound.End(), free);
    --readersWaiting_;
    if (!entered) {
      ownerChanged_.notify_all();
      throw CppSQLite3Exception(kBusyCode, "database is locked");
    }
  }
  ++readersIn_;
}

void ConfigDbConnection::LeaveReaders() {
  std::lock_guard<std::mutex> owner(ownerLock_);
  --readersIn_;
  ownerChanged_.notify_all();
}

void ConfigDbConnection::EnterBatch(const BusyBound& bound) {
  std::unique_lock<std::mutex> owner(ownerLock_);
  if (!ownerChanged_.wait_until(owner, bound.End(),
                                [this] { return owner_ == 0 && readersIn_ == 0 && readersWaiting_ == 0; }))
    throw CppSQLite3Exception(kBusyCode, "database is locked");
  batch_ = kBatchWaits;
}

void ConfigDbConnection::SetBatch(BatchState state) {
  std::lock_guard<std::mutex> owner(ownerLock_);
  batch_ = state;
  ownerChanged_.notify_all();
}

bool ConfigDbConnection::OwnedByOther() {
  std::lock_guard<std::mutex> owner(ownerLock_);
  return owner_ != 0 && owner_ != TransactionThread::Self();
}

void ConfigDbConnection::NoteOwner() {
  const bool open = database_ && database_->inTransaction();
  if (open) TransactionThread::ArmEndHook(ThreadEnded);
  std::lock_guard<std::mutex> owner(ownerLock_);
  if (open) {
    owner_ = TransactionThread::Self();
  } else if (owner_ != 0) {
    owner_ = 0;
    ownerChanged_.notify_all();
  }
}

void ConfigDbConnection::ThreadEnded(uint64_t thread) {
  ConfigDbConnection* connection = g_connection.load();
  if (!connection) return;
  {
    std::lock_guard<std::mutex> owner(connection->ownerLock_);
    if (connection->owner_ != thread) return;
  }
  connection->EndLeftTransaction();
}

namespace {

template <typename Lock>
std::unique_lock<Lock> TakeBy(Lock& lock, const BusyBound& bound) {
  std::unique_lock<Lock> guard(lock, std::defer_lock);
  if (!guard.try_lock_until(bound.End())) throw CppSQLite3Exception(kBusyCode, "database is locked");
  return guard;
}

}  // namespace

std::unique_ptr<ConfigDbConnection::ReadersTurn> ConfigDbConnection::Take(std::recursive_timed_mutex& lock,
                                                                          const BusyBound& bound) {
  for (;;) {
    EnterReaders(bound);
    std::unique_lock<std::recursive_timed_mutex> guard;
    try {
      guard = TakeBy(lock, bound);
    } catch (...) {
      LeaveReaders();
      throw;
    }
    auto turn = std::make_unique<ReadersTurn>(this, std::move(guard));
    if (!OwnedByOther()) return turn;
  }
}

std::unique_lock<std::timed_mutex> ConfigDbConnection::Take(std::timed_mutex& lock, const BusyBound& bound) {
  return TakeBy(lock, bound);
}

template <typename Lock, typename Work>
auto ConfigDbConnection::BetweenForks(Lock& lock, const BusyBound** slot, Work work) -> decltype(work()) {
  const BusyBound bound;
  for (;;) {
    {
      const auto guard = Take(lock, bound);
      BoundInSlot installed(slot, &bound);
      try {
        return work();
      } catch (const CppSQLite3Exception& e) {
        if (!GaveWayToFork(e.errorCode())) throw;
      }
    }
    WaitForForks();
  }
}

template <typename Work>
auto ConfigDbConnection::OnReaders(Work work) -> decltype(work()) {
  return BetweenForks(lock_, &readersBound_, [this, &work] {
    try {
      auto result = work();
      NoteOwner();
      return result;
    } catch (...) {
      NoteOwner();
      throw;
    }
  });
}

bool ConfigDbConnection::SetBatchAside(bool transaction, size_t at, size_t* next) {
  if (transaction) {
    TryExec("ROLLBACK;");
  } else {
    *next = at;
  }
  return false;
}

namespace {

void CloseDatabase(CppSQLite3DB** database) {
  if (*database) {
    (*database)->close();
    delete *database;
  }
  *database = nullptr;
}

CppSQLite3DB& OpenOrThrow(CppSQLite3DB* database) {
  if (!database) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
  return *database;
}

}  // namespace

ConfigDbConnection::~ConfigDbConnection() {
  std::lock_guard<std::recursive_timed_mutex> guard(lock_);
  std::lock_guard<std::timed_mutex> writerGuard(writerLock_);
  open_ = false;
  CloseDatabase(&database_);
  CloseDatabase(&writerDatabase_);
}

CppSQLite3DB* ConfigDbConnection::OpenConnection(const std::string& path, const BusyBound** bound) {
  auto made = std::make_unique<CppSQLite3DB>();
  made->open(path.c_str());
  made->setBusyHandler(WaitWhileBusy, bound);
  return made.release();
}

// In a forked child: a connection of its own to the file its parent opened.
CppSQLite3DB* ConfigDbConnection::OpenOwn(const BusyBound** bound) {
  const std::string* path = path_.load();
  if (!open_ || !path) return nullptr;
  return OpenConnection(*path, bound);
}

CppSQLite3DB& ConfigDbConnection::Database() {
  if (!database_) database_ = OpenOwn(&readersBound_);
  return OpenOrThrow(database_);
}

CppSQLite3DB& ConfigDbConnection::WriterDatabase() {
  if (!writerDatabase_) writerDatabase_ = OpenOwn(&writerBound_);
  return OpenOrThrow(writerDatabase_);
}

bool ConfigDbConnection::Open(const std::string& path) {
  std::lock_guard<std::recursive_timed_mutex> guard(lock_);
  std::lock_guard<std::timed_mutex> writerGuard(writerLock_);
  if (open_) return false;
  std::unique_ptr<CppSQLite3DB> made(OpenConnection(path, &readersBound_));
  writerDatabase_ = OpenConnection(path, &writerBound_);
  database_ = made.release();
  path_ = new std::string(path);
  open_ = true;
  return true;
}

bool ConfigDbConnection::IsOpen() { return open_; }

// A text of several statements gives way at the statement that waits and goes on from there; when it
// waits inside a transaction it opened itself, that is rolled back and it goes on from the statement
// that opened it.
bool ConfigDbConnection::ExecDml(const std::string& sql) {
  const char* unrun = sql.c_str();
  OnReaders([this, &unrun] {
    CppSQLite3DB& database = Database();
    const bool hostsTransaction = database.inTransaction();
    try {
      return database.execDML(unrun, &unrun);
    } catch (const CppSQLite3Exception& e) {
      if (GaveWayToFork(e.errorCode()) && !hostsTransaction && database.inTransaction()) TryRollBack(database);
      throw;
    }
  });
  return true;
}

// The transaction is rolled back as when its connection closes: by its ROLLBACK, or else by closing the
// connection (the next call opens it again).
void ConfigDbConnection::EndLeftTransaction() {
  try {
    OnReaders([this] {
      CppSQLite3DB& database = Database();
      TryRollBack(database);
      if (database.inTransaction()) CloseDatabase(&database_);
      return true;
    });
  } catch (const CppSQLite3Exception& e) {
    std::fprintf(stderr, "ConfigDbConnection: %d %s\n", e.errorCode(), e.errorMessage());
  }
  std::fprintf(stderr, "ConfigDbConnection: %s\n", kLeftOpen);
  Log::Instance().OutErrLogCode(nullptr, "%s", kLeftOpen);
}

void ConfigDbConnection::TryRollBack(CppSQLite3DB& database) {
  try {
    database.execDML("ROLLBACK;");
  } catch (const CppSQLite3Exception&) {
  }
}

int ConfigDbConnection::TryExec(const char* sql) {
  try {
    WriterDatabase().execDML(sql);
    return 0;
  } catch (const CppSQLite3Exception& e) {
    return e.errorCode() == 0 ? CPPSQLITE_ERROR : e.errorCode();
  }
}

void ConfigDbConnection::RunStatement(CppSQLite3DB& database, const std::string& sql,
                                      const std::vector<std::string>& values) {
  CppSQLite3Statement statement = database.compileStatement(sql.c_str());
  for (size_t i = 0; i < values.size(); ++i) statement.bind(static_cast<int>(i + 1), values[i]);
  statement.execDML();
}

bool ConfigDbConnection::ExecStatement(const std::string& sql, const std::vector<std::string>& values) {
  OnReaders([this, &sql, &values] {
    RunStatement(Database(), sql, values);
    return true;
  });
  return true;
}

// The query's first step is its only wait: the rows reach the callback once it is past.
bool ConfigDbConnection::ExecQuery(const std::string& sql, RowCallback callback, void* context) {
  return OnReaders([this, &sql, callback, context] {
    CppSQLite3Query query = Database().execQuery(sql.c_str());
    return callback(context, query);
  });
}

std::string ConfigDbConnection::GetClientInfoId() {
  try {
    return BetweenForks(writerLock_, &writerBound_, [this] { return LookUpClientInfoId(); });
  } catch (const CppSQLite3Exception&) {
    return std::string();
  }
}

std::string ConfigDbConnection::LookUpClientInfoId() {
  if (clientInfoId_.empty()) {
    CppSQLite3Statement statement = WriterDatabase().compileStatement(kClientIdQuery);
    CppSQLite3Query query = statement.execQuery();
    if (!query.eof()) clientInfoId_ = query.getStringField("client_info_id", "");
    query.finalize();
  }
  return clientInfoId_;
}

}  // namespace deridodazuv
