// The process's one open configuration database, shared by the configuration readers and the
// logger's writer thread. The readers' statements and queries run on one connection under one lock;
// the writer's batches and the client-id lookup run on a second connection of the same file under a
// lock of their own, so that the writer's wait for a busy database holds no lock a caller takes.
// A forked child never uses its parent's connections: it opens its own on first use.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "deridodazuv/certdb/CppSQLite3Exception.h"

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
  // Runs the host's SQL text. Before an open: CppSQLite3Exception with 1000.
  bool ExecDml(const std::string& sql);
  // Runs one statement with its values bound as texts, in order.
  bool ExecStatement(const std::string& sql, const std::vector<std::string>& values);
  // Runs each statement of a batch in one transaction on the writer's connection; a statement the
  // database refuses is handed to refused and the others still run.
  template <typename Batch, typename Refused>
  void ExecBatch(const Batch& batch, Refused refused);
  bool ExecQuery(const std::string& sql, RowCallback callback, void* context);
  // client_info_id of the t_client_info row with parent_id 0, through the writer's connection;
  // cached once found, "" while none.
  std::string GetClientInfoId();

  ConfigDbConnection(const ConfigDbConnection&) = delete;
  ConfigDbConnection& operator=(const ConfigDbConnection&) = delete;

 private:
  ConfigDbConnection() = default;
  static void LockForFork();
  static void UnlockAfterFork();
  static void ForgetParentInChild();
  CppSQLite3DB* OpenOwn();
  // Runs SQL on the writer's connection; false instead of an exception.
  bool TryExec(const char* sql);
  static void RunStatement(CppSQLite3DB& database, const std::string& sql, const std::vector<std::string>& values);
  ~ConfigDbConnection();
  CppSQLite3DB& Database();
  CppSQLite3DB& WriterDatabase();

  std::recursive_mutex lock_;  // the readers' connection
  CppSQLite3DB* database_ = nullptr;
  std::mutex writerLock_;  // the writer's connection and the client id
  CppSQLite3DB* writerDatabase_ = nullptr;
  std::atomic<bool> open_{false};
  std::atomic<const std::string*> path_{nullptr};  // set once, by the open
  std::string clientInfoId_;
  // A parent's connections, left to it: neither used nor closed in the child.
  std::vector<CppSQLite3DB*> parentsDatabases_;
};

template <typename Batch, typename Refused>
void ConfigDbConnection::ExecBatch(const Batch& batch, Refused refused) {
  std::lock_guard<std::mutex> guard(writerLock_);
  bool transaction = TryExec("BEGIN;");
  for (const auto& statement : batch) {
    try {
      RunStatement(WriterDatabase(), statement.sql, statement.values);
    } catch (const CppSQLite3Exception& e) {
      refused(e);
    }
  }
  if (transaction && !TryExec("COMMIT;")) {
    TryExec("ROLLBACK;");
    refused(CppSQLite3Exception(CPPSQLITE_ERROR, "batch not committed"));
  }
}

}  // namespace deridodazuv
