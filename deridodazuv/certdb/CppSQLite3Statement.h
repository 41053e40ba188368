// A compiled statement with bound parameters (numbered from 1).
#pragma once

#include <string>

#include "deridodazuv/certdb/CppSQLite3Query.h"
#include "platform/export.h"

// Holds one compiled statement and finalizes it when destroyed or assigned over, so it can be
// moved but not copied. Values are bound, then the statement is run; a query it returns borrows
// the statement and must not be used after it is gone.
class SUITE_EXPORT_CLASS CppSQLite3Statement {
 public:
  CppSQLite3Statement();
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement);
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
  virtual ~CppSQLite3Statement();

  void bind(int param, const char* value);  // null binds NULL
  void bind(int param, const std::string& value);
  void bind(int param, int value);
  void bindNull(int param);
  // Runs the statement; the changed rows.
  int execDML();
  CppSQLite3Query execQuery();
  void reset();
  void finalize();

 private:
  void CheckStatement() const;
  void CheckBind(int rc);

  // Not closed here; it supplies error texts and the changed-row count.
  sqlite3* mpDB = nullptr;
  sqlite3_stmt* mpVM = nullptr;
};
