// The process's one open configuration database, shared by the configuration readers and the
// logger's writer thread. One lock covers each statement, each query with its row callback, and the
// client-id cache.
#pragma once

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

  static ConfigDbConnection& Instance();

  // False when a database is held already. A wrapper failure is thrown as CppSQLite3Exception and
  // leaves nothing behind, so a later call may open another path.
  bool Open(const std::string& path);
  bool IsOpen();
  // Runs the host's SQL text. Before an open: CppSQLite3Exception with 1000.
  bool ExecDml(const std::string& sql);
  // Runs one statement with its values bound as texts, in order.
  bool ExecStatement(const std::string& sql, const std::vector<std::string>& values);
  // Runs each statement of a batch in one transaction; a statement the database refuses is handed
  // to refused and the others still run.
  template <typename Batch, typename Refused>
  void ExecBatch(const Batch& batch, Refused refused);
  bool ExecQuery(const std::string& sql, RowCallback callback, void* context);
  // client_info_id of the t_client_info row with parent_id 0; cached once found, "" while none.
  std::string GetClientInfoId();

  ConfigDbConnection(const ConfigDbConnection&) = delete;
  ConfigDbConnection& operator=(const ConfigDbConnection&) = delete;

 private:
  ConfigDbConnection() = default;
  // Runs SQL; false instead of an exception.
  bool TryExec(const char* sql);
  ~ConfigDbConnection();
  CppSQLite3DB& Database();

  std::recursive_mutex lock_;
  CppSQLite3DB* database_ = nullptr;
  bool open_ = false;
  std::string clientInfoId_;
};

template <typename Batch, typename Refused>
void ConfigDbConnection::ExecBatch(const Batch& batch, Refused refused) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  bool transaction = TryExec("BEGIN;");
  for (const auto& statement : batch) {
    try {
      ExecStatement(statement.sql, statement.values);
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
