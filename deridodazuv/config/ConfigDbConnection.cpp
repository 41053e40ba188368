#include "deridodazuv/config/ConfigDbConnection.h"

#include <pthread.h>

#include <memory>
#include <new>

#include "deridodazuv/certdb/CppSQLite3DB.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/logger/Log.h"

namespace deridodazuv {

namespace {

const char kClientIdQuery[] = "SELECT client_info_id FROM t_client_info WHERE parent_id = 0";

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
// per process, and a child's own connection would find them held for ever.
void ConfigDbConnection::LockForFork() {
  ConfigDbConnection* connection = g_connection.load();
  connection->lock_.lock();
  connection->writerLock_.lock();
}

void ConfigDbConnection::UnlockAfterFork() {
  ConfigDbConnection* connection = g_connection.load();
  connection->writerLock_.unlock();
  connection->lock_.unlock();
}

// The child runs the forking thread alone. The parent's connections are set aside, neither used nor
// closed (the child opens its own on first use), and the locks are made anew (the forking thread took
// them under the parent's thread id).
void ConfigDbConnection::ForgetParentInChild() {
  ConfigDbConnection* connection = g_connection.load();
  new (&connection->writerLock_) std::mutex;
  new (&connection->lock_) std::recursive_mutex;
  for (CppSQLite3DB** database : {&connection->database_, &connection->writerDatabase_}) {
    if (*database) connection->parentsDatabases_.push_back(*database);
    *database = nullptr;
  }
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

// In a forked child: a connection of its own to the file its parent opened.
CppSQLite3DB* ConfigDbConnection::OpenOwn() {
  const std::string* path = path_.load();
  if (!open_ || !path) return nullptr;
  auto made = std::make_unique<CppSQLite3DB>();
  made->open(path->c_str());
  return made.release();
}

CppSQLite3DB& ConfigDbConnection::Database() {
  if (!database_) database_ = OpenOwn();
  return OpenOrThrow(database_);
}

CppSQLite3DB& ConfigDbConnection::WriterDatabase() {
  if (!writerDatabase_) writerDatabase_ = OpenOwn();
  return OpenOrThrow(writerDatabase_);
}

bool ConfigDbConnection::Open(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::lock_guard<std::mutex> writerGuard(writerLock_);
  if (open_) return false;
  auto made = std::make_unique<CppSQLite3DB>();
  made->open(path.c_str());
  auto writer = std::make_unique<CppSQLite3DB>();
  writer->open(path.c_str());
  database_ = made.release();
  writerDatabase_ = writer.release();
  path_ = new std::string(path);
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
