/*
 * Owns one compiled SQLite statement, binds its parameters and runs it. Values are bound first,
 * then execDML or execQuery steps the statement. execDML resets it afterwards, but a query from
 * execQuery borrows it in mid-run: finalize that query or call reset before binding again, since
 * SQLite refuses to bind a statement that was stepped and not reset. Bound values survive a reset.
 */
#include "deridodazuv/certdb/CppSQLite3Statement.h"

#include <sqlite3.h>

#include <utility>

#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/certdb/SqliteStep.h"

CppSQLite3Statement::CppSQLite3Statement() = default;

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement) : mpDB(db), mpVM(statement) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : mpDB(std::exchange(other.mpDB, nullptr)), mpVM(std::exchange(other.mpVM, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    if (mpVM) sqlite3_finalize(mpVM);
    mpDB = std::exchange(other.mpDB, nullptr);
    mpVM = std::exchange(other.mpVM, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  if (mpVM) sqlite3_finalize(mpVM);
}

void CppSQLite3Statement::CheckStatement() const {
  if (!mpVM) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Statement::CheckBind(int rc) {
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding parameter");
}

void CppSQLite3Statement::bind(int param, const char* value) {
  CheckStatement();
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may go away before
  // the statement runs.
  CheckBind(value ? sqlite3_bind_text(mpVM, param, value, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(mpVM, param));
}

void CppSQLite3Statement::bind(int param, const std::string& value) {
  CheckStatement();
  // The length is passed explicitly, so zeros inside the string are kept, and an empty string
  // binds empty text, not NULL.
  CheckBind(sqlite3_bind_text(mpVM, param, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void CppSQLite3Statement::bind(int param, int value) {
  CheckStatement();
  CheckBind(sqlite3_bind_int(mpVM, param, value));
}

void CppSQLite3Statement::bindNull(int param) {
  CheckStatement();
  CheckBind(sqlite3_bind_null(mpVM, param));
}

int CppSQLite3Statement::execDML() {
  CheckStatement();
  SqliteStepChecked(mpDB, mpVM, false);
  // SQLite keeps this count per connection for the last INSERT, UPDATE or DELETE, so a statement
  // of another kind returns the earlier count.
  int changes = sqlite3_changes(mpDB);
  sqlite3_reset(mpVM);
  return changes;
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  CheckStatement();
  int rc = SqliteStepChecked(mpDB, mpVM, false);
  return CppSQLite3Query(mpDB, mpVM, rc == SQLITE_DONE, false);
}

void CppSQLite3Statement::reset() {
  if (mpVM && sqlite3_reset(mpVM) != SQLITE_OK) throw CppSQLite3Exception(sqlite3_errcode(mpDB), sqlite3_errmsg(mpDB));
}

void CppSQLite3Statement::finalize() {
  if (mpVM) sqlite3_finalize(mpVM);
  mpVM = nullptr;
}
