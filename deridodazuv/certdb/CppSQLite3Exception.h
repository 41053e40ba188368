// The one error type of the database library: SQLite's result code, or 1000 for the library's own.
#pragma once

#include <string>

#include "platform/export.h"

#define CPPSQLITE_ERROR 1000

class SUITE_EXPORT_CLASS CppSQLite3Exception {
 public:
  CppSQLite3Exception(int errorCode, const std::string& message);
  CppSQLite3Exception(const CppSQLite3Exception& other);
  CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
  virtual ~CppSQLite3Exception();

  int errorCode() const { return mnErrCode; }
  const char* errorMessage() const { return mpszErrMess.c_str(); }

 private:
  int mnErrCode;  // first data member: callers read the code from here
  std::string mpszErrMess;
};
