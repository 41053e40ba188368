/*
 * Reads the rows of an SQLite statement forward, one at a time. The statement arrives already
 * stepped once, so the first row is read before any nextRow, and mbEof tells whether a row is
 * current. Field reads find the column by name and throw when there is no row. The ownership flag
 * decides who finalizes the statement: this object or the compiled statement that lent it.
 */
#include "deridodazuv/certdb/CppSQLite3Query.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/certdb/SqliteStep.h"

CppSQLite3Query::CppSQLite3Query() = default;

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownStatement)
    : mpDB(db), mpVM(statement), mbEof(eof), mbOwnVM(ownStatement) {}

// The source is left without a statement and owning nothing, so its destructor cannot finalize the
// moved one again.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : mpDB(std::exchange(other.mpDB, nullptr)),
      mpVM(std::exchange(other.mpVM, nullptr)),
      mbEof(std::exchange(other.mbEof, true)),
      mbOwnVM(std::exchange(other.mbOwnVM, false)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    if (mbOwnVM && mpVM) sqlite3_finalize(mpVM);
    mpDB = std::exchange(other.mpDB, nullptr);
    mpVM = std::exchange(other.mpVM, nullptr);
    mbEof = std::exchange(other.mbEof, true);
    mbOwnVM = std::exchange(other.mbOwnVM, false);
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  if (mbOwnVM && mpVM) sqlite3_finalize(mpVM);
}

void CppSQLite3Query::CheckStatement() const {
  if (!mpVM) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Query::nextRow() {
  CheckStatement();
  // Set before the step: if that throws, the query stays at its end and field reads throw too.
  mbEof = true;
  mbEof = SqliteStepChecked(mpDB, mpVM, false) == SQLITE_DONE;
}

void CppSQLite3Query::finalize() {
  // A borrowed statement is only reset, so that its owner can run it again.
  if (mpVM && mbOwnVM) sqlite3_finalize(mpVM);
  else if (mpVM) sqlite3_reset(mpVM);
  mpVM = nullptr;
  mbEof = true;
}

int CppSQLite3Query::numFields() const {
  CheckStatement();
  return sqlite3_column_count(mpVM);
}

int CppSQLite3Query::FieldIndex(const char* field) const {
  CheckStatement();
  if (field) {
    for (int i = 0; i < sqlite3_column_count(mpVM); ++i) {
      const char* name = sqlite3_column_name(mpVM, i);
      if (name && std::strcmp(name, field) == 0) return i;
    }
  }
  throw CppSQLite3Exception(CPPSQLITE_ERROR, std::string("Invalid field name requested: ") + (field ? field : ""));
}

std::string CppSQLite3Query::getStringField(const char* field, const char* nullValue) const {
  int index = FieldIndex(field);
  if (mbEof) throw CppSQLite3Exception(CPPSQLITE_ERROR, "No row");
  if (sqlite3_column_type(mpVM, index) == SQLITE_NULL) return nullValue ? nullValue : "";
  const unsigned char* text = sqlite3_column_text(mpVM, index);
  // Asked after sqlite3_column_text, which may convert the value: the size is then that of the
  // UTF-8 text, embedded zeros included.
  int size = sqlite3_column_bytes(mpVM, index);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

int CppSQLite3Query::getIntField(const char* field, int nullValue) const {
  int index = FieldIndex(field);
  if (mbEof) throw CppSQLite3Exception(CPPSQLITE_ERROR, "No row");
  if (sqlite3_column_type(mpVM, index) == SQLITE_NULL) return nullValue;
  return sqlite3_column_int(mpVM, index);
}
