// One SQLite database connection.
#pragma once

#include "deridodazuv/certdb/CppSQLite3Query.h"
#include "deridodazuv/certdb/CppSQLite3Statement.h"
#include "platform/export.h"

class SUITE_EXPORT_CLASS CppSQLite3DB {
 public:
  CppSQLite3DB();
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens an existing database file; the path is ANSI text in Windows form. A missing file is
  // SQLITE_CANTOPEN: nothing is created.
  void open(const char* file);
  void close();
  // Runs one or more statements; the changed rows. A statement that fails leaves the transaction as
  // SQLite leaves it: the statements before it ran, and nothing is rolled back.
  int execDML(const char* sql);
  // As execDML; when a statement fails, *unrun points in sql at the failed one, or at the statement of
  // this text that opened the transaction still open.
  int execDML(const char* sql, const char** unrun);
  // A transaction is open on the connection.
  bool inTransaction() const;
  // In a fork child, on a connection the parent opened (never used again): its file locks are the
  // parent's, not counted as the child's.
  void forgetLocksInForkChild();
  // Replaces the one-minute busy timeout with handler (SQLite's busy handler contract).
  void setBusyHandler(int (*handler)(void* context, int count), void* context);
  CppSQLite3Query execQuery(const char* sql);
  CppSQLite3Statement compileStatement(const char* sql);

 private:
  sqlite3* CheckDB() const;
  sqlite3_stmt* Compile(const char* sql);

  sqlite3* mpDB = nullptr;
};
