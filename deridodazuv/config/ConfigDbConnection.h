// The process's one open configuration database, shared by the configuration readers and the
// logger's writer thread. The readers' statements and queries run on one connection under one lock;
// the writer's batches and the client-id lookup run on a second connection of the same file under a
// lock of their own, so that the writer's wait for a busy database holds no lock a caller takes.
// A failed statement leaves the transaction as SQLite leaves it. A transaction a caller leaves open on
// the readers' connection is that thread's until it ends it or ends: other threads' calls, the writer's
// batches included, wait for its end and never run inside it; one its thread leaves open as it ends is
// rolled back then and named on standard error and in the log. A batch of the writer holds the file's
// write lock from its start (a caller's read transaction could not take it while the batch holds it):
// no caller's call starts on the readers' connection while a batch holds it, and a batch that still
// waits for the lock gives way to a caller that comes.
// A fork waits only for statements that run: a wait for a database another process keeps busy gives
// way to a pending fork and runs again once the fork is done (a transaction the waiting call opened
// itself is rolled back first). A call's busy bound counts from its start, across the forks it gives
// way to. A forked child never uses its parent's connections, nor goes on with their transactions: it
// opens its own on first use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/config/BusyBound.h"

class CppSQLite3DB;
class CppSQLite3Query;

namespace deridodazuv {

class ConfigDbConnection {
 public:
  typedef bool (*RowCallback)(void* context, CppSQLite3Query& query);

  // Made on first use; it lives until the process ends.
  static ConfigDbConnection& Instance();

  // False when a database is held already. A wrapper failure is thrown as CppSQLite3Exception and
  // leaves nothing behind, so a later call may open another path.
  bool Open(const std::string& path);
  // Takes no lock.
  bool IsOpen();
  // Runs the host's SQL text. Before an open: CppSQLite3Exception with 1000. A text that gives way to a
  // fork inside a transaction it opened has it rolled back and runs again from the statement that opened
  // it; otherwise from the statement that gave way. A transaction it leaves open is its thread's.
  bool ExecDml(const std::string& sql);
  // Runs one statement with its values bound as texts, in order.
  bool ExecStatement(const std::string& sql, const std::vector<std::string>& values);
  // Runs each statement of a batch in one transaction on the writer's connection, which takes the
  // file's write lock at its start, once no caller is in the readers' connection nor has a transaction
  // open there; a statement the database refuses, or that the commit's failure undoes, is handed to
  // refused(index, exception) and the others still run. A batch that gives way to a fork runs again
  // after it, so each statement is written once; one that gives way to a caller while it waits for the
  // lock runs again after the caller.
  template <typename Batch, typename Refused>
  void ExecBatch(const Batch& batch, Refused refused);
  bool ExecQuery(const std::string& sql, RowCallback callback, void* context);
  // client_info_id of the t_client_info row with parent_id 0, through the writer's connection;
  // cached once found, "" while none.
  std::string GetClientInfoId();

  ConfigDbConnection(const ConfigDbConnection&) = delete;
  ConfigDbConnection& operator=(const ConfigDbConnection&) = delete;

 private:
  // Puts a call's bound in a connection's slot for as long as it runs (the outer call's back after).
  class BoundInSlot {
   public:
    BoundInSlot(const BusyBound** slot, const BusyBound* bound) : slot_(slot), outer_(*slot) { *slot = bound; }
    ~BoundInSlot() { *slot_ = outer_; }
    BoundInSlot(const BoundInSlot&) = delete;
    BoundInSlot& operator=(const BoundInSlot&) = delete;

   private:
    const BusyBound** slot_;
    const BusyBound* outer_;
  };

  // A caller's turn on the readers' connection: its lock, and its count among the callers there, which
  // keeps the writer's batches out until it is over.
  class ReadersTurn {
   public:
    ReadersTurn(ConfigDbConnection* connection, std::unique_lock<std::recursive_timed_mutex> lock)
        : connection_(connection), lock_(std::move(lock)) {}
    ~ReadersTurn() {
      lock_ = std::unique_lock<std::recursive_timed_mutex>();
      connection_->LeaveReaders();
    }
    ReadersTurn(const ReadersTurn&) = delete;
    ReadersTurn& operator=(const ReadersTurn&) = delete;

   private:
    ConfigDbConnection* connection_;
    std::unique_lock<std::recursive_timed_mutex> lock_;
  };

  // What a batch of the writer holds: nothing, the wait for the file's write lock, or the lock.
  enum BatchState { kNoBatch, kBatchWaits, kBatchHolds };

  // Marks a batch's state for as long as it runs (none after).
  class BatchTurn {
   public:
    explicit BatchTurn(ConfigDbConnection* connection) : connection_(connection) {}
    ~BatchTurn() { connection_->SetBatch(kNoBatch); }
    BatchTurn(const BatchTurn&) = delete;
    BatchTurn& operator=(const BatchTurn&) = delete;

   private:
    ConfigDbConnection* connection_;
  };

  ConfigDbConnection() = default;
  static void LockForFork();
  static void UnlockAfterFork();
  static void ForgetParentInChild();
  CppSQLite3DB* OpenOwn(const BusyBound** bound);
  CppSQLite3DB* OpenConnection(const std::string& path, const BusyBound** bound);
  // The busy handler of both connections (context: the connection's slot of its call's bound): waits
  // within the call's bound, given up when a fork is pending.
  static int WaitWhileBusy(void* bound, int count);
  // The statement failed because its busy wait gave way to a fork (true only under the lock it ran in).
  bool GaveWayToFork(int code) const;
  void WaitForForks();
  // Take the readers' lock once no other thread's transaction is open on their connection and no batch
  // holds the file, or the writer's lock; SQLITE_BUSY when the bound ends first.
  std::unique_ptr<ReadersTurn> Take(std::recursive_timed_mutex& lock, const BusyBound& bound);
  std::unique_lock<std::timed_mutex> Take(std::timed_mutex& lock, const BusyBound& bound);
  // Waits within bound until no other thread's transaction is open and no batch holds or waits for the
  // file (one that waits is asked to give way), and counts the caller in (no lock held).
  void EnterReaders(const BusyBound& bound);
  void LeaveReaders();
  // Waits within bound until no caller is in or waits for the readers' connection and none has a
  // transaction open there, and marks the batch as waiting for the file (no lock held).
  void EnterBatch(const BusyBound& bound);
  void SetBatch(BatchState state);
  // The busy wait of the connection whose slot is bound is a batch's wait for the file's write lock,
  // and a caller waits for the readers' connection meanwhile.
  bool BatchGivesWay(const void* bound) const;
  bool OwnedByOther();
  // Notes whether the calling thread leaves a transaction open on the readers' connection.
  void NoteOwner();
  // The end hook of a thread that had a transaction open: rolls it back if it is still open.
  static void ThreadEnded(uint64_t thread);
  void EndLeftTransaction();
  // Runs work under lock with its own bound in *slot; when it gives way to a fork, lets the lock go
  // until the fork is done and runs it again.
  template <typename Lock, typename Work>
  auto BetweenForks(Lock& lock, const BusyBound** slot, Work work) -> decltype(work());
  // As BetweenForks on the readers' connection; notes the transaction the call leaves open.
  template <typename Work>
  auto OnReaders(Work work) -> decltype(work());
  static void TryRollBack(CppSQLite3DB& database);
  // Runs batch from *next; false when it gave way to a fork, with its transaction rolled back and
  // *next at the first statement to run again.
  template <typename Batch, typename Refused>
  bool RunBatchFrom(const Batch& batch, size_t* next, const BusyBound& bound, Refused refused);
  bool SetBatchAside(bool transaction, size_t at, size_t* next);
  std::string LookUpClientInfoId();
  // Runs SQL on the writer's connection; SQLite's result code instead of an exception.
  int TryExec(const char* sql);
  static void RunStatement(CppSQLite3DB& database, const std::string& sql, const std::vector<std::string>& values);
  ~ConfigDbConnection();
  CppSQLite3DB& Database();
  CppSQLite3DB& WriterDatabase();

  std::recursive_timed_mutex lock_;  // the readers' connection
  CppSQLite3DB* database_ = nullptr;
  const BusyBound* readersBound_ = nullptr;  // the bound of the call that runs, under lock_
  // The thread whose transaction is open on the readers' connection (none while 0), the callers in and
  // waiting for that connection, and the state of the writer's batch.
  std::mutex ownerLock_;
  std::condition_variable ownerChanged_;
  uint64_t owner_ = 0;
  int readersIn_ = 0;
  std::atomic<int> readersWaiting_{0};
  std::atomic<int> batch_{kNoBatch};
  std::timed_mutex writerLock_;  // the writer's connection and the client id
  CppSQLite3DB* writerDatabase_ = nullptr;
  const BusyBound* writerBound_ = nullptr;  // under writerLock_
  std::atomic<bool> open_{false};
  std::atomic<const std::string*> path_{nullptr};  // set once, by the open
  std::string clientInfoId_;
  // Forks between their prepare and parent handlers, and their wake-up of busy waits.
  std::mutex forkLock_;
  std::condition_variable forkChanged_;
  std::atomic<int> forksPending_{0};
  // A parent's connections, left to it: neither used nor closed in the child.
  std::vector<CppSQLite3DB*> parentsDatabases_;
};

const int kBatchBusyCode = 5;  // SQLITE_BUSY, the low byte of its extended codes

template <typename Batch, typename Refused>
void ConfigDbConnection::ExecBatch(const Batch& batch, Refused refused) {
  const BusyBound bound;
  for (size_t next = 0; !RunBatchFrom(batch, &next, bound, refused);) WaitForForks();
}

template <typename Batch, typename Refused>
bool ConfigDbConnection::RunBatchFrom(const Batch& batch, size_t* next, const BusyBound& bound, Refused refused) {
  std::unique_lock<std::timed_mutex> guard;
  BatchTurn turn(this);
  int begun = 0;
  try {
    EnterBatch(bound);
    guard = Take(writerLock_, bound);
    BoundInSlot installed(&writerBound_, &bound);
    begun = TryExec("BEGIN IMMEDIATE;");
    // Given way to a fork or to a caller of the readers' connection: nothing ran, the batch runs again.
    if ((begun & 0xff) == kBatchBusyCode && (GaveWayToFork(begun) || readersWaiting_ > 0)) return false;
    if ((begun & 0xff) == kBatchBusyCode) throw CppSQLite3Exception(begun, "database is locked");
  } catch (const CppSQLite3Exception& e) {
    for (size_t i = *next; i < batch.size(); ++i) refused(i, e);
    return true;
  }
  SetBatch(kBatchHolds);
  BoundInSlot installed(&writerBound_, &bound);
  const bool transaction = begun == 0;
  // Handed over once they are final: a transaction set aside for a fork runs again whole.
  std::vector<std::pair<size_t, CppSQLite3Exception>> refusals;
  const auto handOver = [&refusals, &refused] {
    for (const auto& refusal : refusals) refused(refusal.first, refusal.second);
  };
  for (size_t i = *next; i < batch.size(); ++i) {
    try {
      RunStatement(WriterDatabase(), batch[i].sql, batch[i].values);
    } catch (const CppSQLite3Exception& e) {
      if (GaveWayToFork(e.errorCode())) {
        if (!transaction) handOver();
        return SetBatchAside(transaction, i, next);
      }
      refusals.emplace_back(i, e);
    }
  }
  const int committed = transaction ? TryExec("COMMIT;") : 0;
  if (committed != 0) {
    TryExec("ROLLBACK;");
    if (GaveWayToFork(committed)) return false;
    std::vector<bool> refusedAlready(batch.size(), false);
    for (const auto& refusal : refusals) refusedAlready[refusal.first] = true;
    const CppSQLite3Exception undone(committed, "batch not committed");
    for (size_t i = *next; i < batch.size(); ++i)
      if (!refusedAlready[i]) refusals.emplace_back(i, undone);
  }
  handOver();
  return true;
}

}  // namespace deridodazuv
