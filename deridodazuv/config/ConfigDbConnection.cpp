#include "deridodazuv/config/ConfigDbConnection.h"

#include <memory>

#include "deridodazuv/certdb/CppSQLite3DB.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"

namespace deridodazuv {

namespace {

const char kClientIdQuery[] = "SELECT client_info_id FROM t_client_info WHERE parent_id = 0";

}  // namespace

ConfigDbConnection& ConfigDbConnection::Instance() {
  static ConfigDbConnection connection;
  return connection;
}

ConfigDbConnection::~ConfigDbConnection() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  open_ = false;
  if (database_) {
    database_->close();
    delete database_;
  }
  database_ = nullptr;
}

CppSQLite3DB& ConfigDbConnection::Database() {
  if (!database_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
  return *database_;
}

bool ConfigDbConnection::Open(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (database_) return false;
  auto made = std::make_unique<CppSQLite3DB>();
  made->open(path.c_str());
  database_ = made.release();
  open_ = true;
  return true;
}

bool ConfigDbConnection::IsOpen() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return open_;
}

bool ConfigDbConnection::ExecDml(const std::string& sql) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Database().execDML(sql.c_str());
  return true;
}

bool ConfigDbConnection::TryExec(const char* sql) {
  try {
    Database().execDML(sql);
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

bool ConfigDbConnection::ExecStatement(const std::string& sql, const std::vector<std::string>& values) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CppSQLite3Statement statement = Database().compileStatement(sql.c_str());
  for (size_t i = 0; i < values.size(); ++i) statement.bind(static_cast<int>(i + 1), values[i]);
  statement.execDML();
  return true;
}

bool ConfigDbConnection::ExecQuery(const std::string& sql, RowCallback callback, void* context) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CppSQLite3Query query = Database().execQuery(sql.c_str());
  return callback(context, query);
}

std::string ConfigDbConnection::GetClientInfoId() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (clientInfoId_.empty()) {
    try {
      CppSQLite3Statement statement = Database().compileStatement(kClientIdQuery);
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
