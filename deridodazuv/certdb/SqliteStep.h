// One step of a compiled statement: SQLITE_ROW or SQLITE_DONE, or the wrapper's exception (the
// statement is reset, or finalized when the caller hands it over).
#pragma once

#include <sqlite3.h>

#include <string>

#include "deridodazuv/certdb/CppSQLite3Exception.h"

inline int SqliteStepChecked(sqlite3* db, sqlite3_stmt* statement, bool finalizeOnError) {
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  std::string message = sqlite3_errmsg(db);
  if (finalizeOnError) {
    sqlite3_finalize(statement);
  } else {
    sqlite3_reset(statement);
  }
  throw CppSQLite3Exception(rc, message);
}
