// The rows of one query, read forward.
#pragma once

#include <string>

#include "platform/export.h"

struct sqlite3;
struct sqlite3_stmt;

class SUITE_EXPORT_CLASS CppSQLite3Query {
 public:
  CppSQLite3Query();
  // Takes the statement; eof tells whether its first step found no row.
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownStatement);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  bool eof() const { return mbEof; }
  void nextRow();
  void finalize();
  int numFields() const;
  // The column's text; nullValue for NULL. Unknown columns throw.
  std::string getStringField(const char* field, const char* nullValue = "") const;
  int getIntField(const char* field, int nullValue = 0) const;

 private:
  int FieldIndex(const char* field) const;
  void CheckStatement() const;

  sqlite3* mpDB = nullptr;
  sqlite3_stmt* mpVM = nullptr;
  bool mbEof = true;
  bool mbOwnVM = false;  // a query of a compiled statement leaves the statement to it
};
