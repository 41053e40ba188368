#include "deridodazuv/config/ConfigDbConnection.h"

#include <memory>

#include "deridodazuv/certdb/CppSQLite3DB.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"

namespace deridodazuv {

namespace {

const char kClientIdQuery[] = "SELECT client_info_id FROM t_client_info WHERE parent_id = 0";

}  // namespace

ConfigDbConnection& ConfigDbConnection::Instance() {
  static ConfigDbConnection* const connection = new ConfigDbConnection;
  return *connection;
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
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::lock_guard<std::mutex> writerGuard(writerLock_);
  open_ = false;
  CloseDatabase(&database_);
  CloseDatabase(&writerDatabase_);
}

CppSQLite3DB& ConfigDbConnection::Database() { return OpenOrThrow(database_); }
CppSQLite3DB& ConfigDbConnection::WriterDatabase() { return OpenOrThrow(writerDatabase_); }

bool ConfigDbConnection::Open(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::lock_guard<std::mutex> writerGuard(writerLock_);
  if (database_) return false;
  auto made = std::make_unique<CppSQLite3DB>();
  made->open(path.c_str());
  auto writer = std::make_unique<CppSQLite3DB>();
  writer->open(path.c_str());
  database_ = made.release();
  writerDatabase_ = writer.release();
  open_ = true;
  return true;
}

bool ConfigDbConnection::IsOpen() { return open_; }

bool ConfigDbConnection::ExecDml(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Database().execDML(sql.c_str());
  return true;
}

bool ConfigDbConnection::TryExec(const char* sql) {
  try {
    WriterDatabase().execDML(sql);
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

void ConfigDbConnection::RunStatement(CppSQLite3DB& database, const std::string& sql,
                                      const std::vector<std::string>& values) {
  CppSQLite3Statement statement = database.compileStatement(sql.c_str());
  for (size_t i = 0; i < values.size(); ++i) statement.bind(static_cast<int>(i + 1), values[i]);
  statement.execDML();
}

bool ConfigDbConnection::ExecStatement(const std::string& sql, const std::vector<std::string>& values) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  RunStatement(Database(), sql, values);
  return true;
}

bool ConfigDbConnection::ExecQuery(const std::string& sql, RowCallback callback, void* context) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CppSQLite3Query query = Database().execQuery(sql.c_str());
  return callback(context, query);
}

std::string ConfigDbConnection::GetClientInfoId() {
  std::lock_guard<std::mutex> guard(writerLock_);
  if (clientInfoId_.empty()) {
    try {
      CppSQLite3Statement statement = WriterDatabase().compileStatement(kClientIdQuery);
      CppSQLite3Query query = statement.execQuery();
      if (!query.eof()) clientInfoId_ = query.getStringField("client_info_id", "");
      query.finalize();
    } catch (const CppSQLite3Exception&) {
      return std::string();
    }
  }
  return clientInfoId_;
}

}  // namespace deridodazuv
