/*
 * Builds, copies and destroys the database error, which keeps its own copy of the message,
 * independent of SQLite's buffer.
 */
#include "deridodazuv/certdb/CppSQLite3Exception.h"

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const std::string& message)
    : mnErrCode(errorCode), mpszErrMess(message) {}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other) = default;

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) = default;

CppSQLite3Exception::~CppSQLite3Exception() = default;
