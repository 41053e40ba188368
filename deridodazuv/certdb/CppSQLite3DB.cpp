#include "deridodazuv/certdb/CppSQLite3DB.h"

#include <pthread.h>
#include <sqlite3.h>

#include <string>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/certdb/SqliteStep.h"

namespace {

const int kBusyTimeoutMs = 60000;

// SQLite's process-wide locks that a new connection takes, in the order SQLite nests them. A fork
// waits for each, so that a child never finds one held by a thread that did not cross the fork.
const int kForkLocks[] = {SQLITE_MUTEX_STATIC_PRNG, SQLITE_MUTEX_STATIC_MAIN, SQLITE_MUTEX_STATIC_VFS1,
                          SQLITE_MUTEX_STATIC_MEM};

void LockForFork() {
  for (int id : kForkLocks) sqlite3_mutex_enter(sqlite3_mutex_alloc(id));
}

void UnlockAfterFork() {
  for (size_t i = sizeof(kForkLocks) / sizeof(kForkLocks[0]); i-- > 0;)
    sqlite3_mutex_leave(sqlite3_mutex_alloc(kForkLocks[i]));
}

// Registered at load, before any handler of the callers' locks: fork handlers registered earlier run
// later, so the fork takes SQLite's locks last, after the locks under which callers run statements.
__attribute__((constructor)) void WatchForks() {
  if (sqlite3_initialize() == SQLITE_OK) pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
}

}  // namespace

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB() {
  if (mpDB) sqlite3_close_v2(mpDB);
}

void CppSQLite3DB::open(const char* file) {
  if (!file || !*file) throw CppSQLite3Exception(SQLITE_CANTOPEN, "No database file");
  close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(deridodazuv::HostPathOfAnsi(file).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    throw CppSQLite3Exception(rc, message);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  mpDB = db;
}

void CppSQLite3DB::close() {
  if (mpDB) sqlite3_close_v2(mpDB);
  mpDB = nullptr;
}

sqlite3* CppSQLite3DB::CheckDB() const {
  if (!mpDB) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
  return mpDB;
}

sqlite3_stmt* CppSQLite3DB::Compile(const char* sql) {
  sqlite3* db = CheckDB();
  if (!sql) throw CppSQLite3Exception(CPPSQLITE_ERROR, "No statement");
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db));
  if (!statement) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Empty statement");
  return statement;
}

int CppSQLite3DB::execDML(const char* sql) {
  const char* unrun = nullptr;
  return execDML(sql, &unrun);
}

int CppSQLite3DB::execDML(const char* sql, const char** unrun) {
  sqlite3* db = CheckDB();
  if (!sql) throw CppSQLite3Exception(CPPSQLITE_ERROR, "No statement");
  const char* opened = nullptr;  // the statement that opened the transaction still open
  for (const char* next = sql; *next;) {
    const bool autocommit = sqlite3_get_autocommit(db) != 0;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, next, -1, &statement, &tail);
    while (rc == SQLITE_OK && statement && (rc = sqlite3_step(statement)) == SQLITE_ROW) rc = SQLITE_OK;
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    std::string message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    if (rc != SQLITE_OK) {
      *unrun = opened && !sqlite3_get_autocommit(db) ? opened : next;
      throw CppSQLite3Exception(rc, message);
    }
    if (sqlite3_get_autocommit(db)) {
      opened = nullptr;
    } else if (autocommit) {
      opened = next;
    }
    next = tail;
  }
  return sqlite3_changes(db);
}

bool CppSQLite3DB::inTransaction() const { return mpDB && !sqlite3_get_autocommit(mpDB); }

// SQLite counts the file locks of all the connections of a process to one file together: a lock the
// parent held at the fork would be counted in the child as its own for ever. The parent keeps its locks.
void CppSQLite3DB::forgetLocksInForkChild() {
  if (!mpDB) return;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(mpDB, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods)
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
}

void CppSQLite3DB::setBusyHandler(int (*handler)(void* context, int count), void* context) {
  sqlite3_busy_handler(CheckDB(), handler, context);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql) {
  sqlite3_stmt* statement = Compile(sql);
  int rc = SqliteStepChecked(mpDB, statement, true);
  return CppSQLite3Query(mpDB, statement, rc == SQLITE_DONE, true);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* sql) {
  return CppSQLite3Statement(mpDB ? mpDB : CheckDB(), Compile(sql));
}
